#!/usr/bin/env bash
# The guide next to the program is a PDF that an independent reader (Ghostscript) opens,
# holding its sections: check_guide.sh PDF
set -euo pipefail
pdf="$1"
[ -s "$pdf" ] || { echo "no guide at $pdf"; exit 1; }
[ "$(head -c 5 "$pdf")" = "%PDF-" ] || { echo "not a PDF: $pdf"; exit 1; }
# Text extraction drops some blanks and ligatures: compare without blanks, avoiding "fi".
text="$(gs -q -dSAFER -sDEVICE=txtwrite -o - "$pdf" | tr -d ' \t\n')"
for heading in "WhatKelvoreconverts" "Themainwindow" "Menus" "Settingsand" "Limits" \
               "www.kelvore.example" "klvre.cfg"; do
    grep -qF "$heading" <<<"$text" || { echo "missing: $heading"; exit 1; }
done
echo "guide ok: $pdf"
