#!/usr/bin/env bash
# Fails when a program, a GStreamer element or a Python module that the tests use comes
# from a Debian package that scripts/deps.sh neither names nor pulls in (Depends and
# Pre-Depends, first alternatives, as apt installs them with --no-install-recommends; the
# Essential packages count as there), or is not installed at all: on a fresh machine
# such a test fails or skips, whatever this machine had installed by hand.
# What the tests use: the PROGRAMS list below, which the sources (tests/, fuzz/, the
# scripts and add_test commands CTest runs) are held against: a word at a command's
# place that /bin/sh finds as a program, or one given to haveProgram, KV_NEED_PROGRAM or
# runProgram, must be in it. The elements: words at an element's place in the sources'
# gst-launch-1.0 pipelines (next to "!", before a property, after gst-inspect-1.0),
# and any installed element's name in a file that runs GStreamer. A program or element
# that is not installed and never stands where one must be goes unseen.
#   scripts/check_test_packages.sh [DEPS_FILE]   (default scripts/deps.sh)
# KV_CHECK_VERBOSE=1 prints each program, element and module with its file and package.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
deps="$(readlink -f "${1:-$root/scripts/deps.sh}")"
cd "$root"
[ -x /usr/bin/python3 ] || { echo "check_test_packages: needs /usr/bin/python3 (python3-numpy in deps.sh brings it)" >&2; exit 2; }
mapfile -t named < <(bash -c '. "$1"; printf "%s\n" "${KV_BUILD_PACKAGES[@]}" "${KV_TEST_PACKAGES[@]}"' _ "$deps")
[ ${#named[@]} -gt 0 ] || { echo "check_test_packages: no packages in $deps" >&2; exit 2; }
exec /usr/bin/python3 - "$deps" "${named[@]}" <<'EOF'
import glob, os, re, subprocess, sys

# The programs the tests, the scripts CTest runs and test.sh's xvfb-run start. An
# absolute path where a test starts it by its path.
PROGRAMS = """
    ffmpeg ffprobe sox gst-launch-1.0 gst-inspect-1.0 mencoder mpg123 /usr/bin/python3
    /bin/sh sh bash sed cat cp cut md5sum awk dirname mkdir rm tr wc head grep readlink mktemp sleep
    localedef mkfs.vfat mkfs.exfat fusefat mount.exfat-fuse mount umount losetup
    xvfb-run Xvfb xauth import openbox gs
""".split()
# Words at a command's place in the sources that are not programs the tests start: RIFF
# chunk names; desktop files' Exec lines that test_associations.cpp parses.
NOT_PROGRAMS = set("""
    fmt rec
    env /usr/bin/env /bin/bash dash
""".split())
# Words where the sources' pipelines hold elements that are not elements.
NOT_ELEMENTS = set("""
    stereo
""".split())

deps, named = sys.argv[1], sys.argv[2:]
deps = os.path.relpath(deps) if deps.startswith(os.getcwd() + "/") else deps
failures = []


def fail(text):
    failures.append(text)


TOKENS = re.compile(r'//[^\n]*|/\*.*?\*/|#\s*include[^\n]*|"((?:\\.|[^"\\\n])*)"|\'(?:\\.|[^\'\\\n])*\'', re.S)
ESCAPES = {"n": "\n", "t": "\t", "r": "\r"}


def literals(path):
    """The string literals of a C++ file with their lines; adjacent ones joined."""
    text = open(path, encoding="utf-8", errors="replace").read()
    out, last_end, line, counted = [], None, 1, 0
    for m in TOKENS.finditer(text):
        if m.group(1) is None:
            last_end = None
            continue
        lit = re.sub(r"\\(.)", lambda e: ESCAPES.get(e.group(1), e.group(1)), m.group(1))
        if last_end is not None and text[last_end:m.start()].strip() == "":
            out[-1] = (out[-1][0], out[-1][1] + lit)
        else:
            line += text.count("\n", counted, m.start())
            counted = m.start()
            out.append((line, lit))
        last_end = m.end()
    return out, text


def shell_lines(path):
    out = []
    for k, l in enumerate(open(path, encoding="utf-8", errors="replace"), 1):
        l = re.sub(r"(^|\s)#.*", "", l)
        out.append((k, l))
    return out


SEP = re.compile(r"\|\||&&|[|;`]|\$\(|\bthen\b|\bdo\b|\belse\b|-c '|-c \"")
WORD = re.compile(r"[A-Za-z0-9_][A-Za-z0-9_.+-]*|/[A-Za-z0-9_./+-]+")
SKIP = {"if", "then", "do", "else", "while", "until", "!", "exec", "time", "for", "in", "case"}
# What a command line holds and a sentence or a name does not.
SHELLISH = re.compile(r"(^|\s)(-\S|['\"])|['\"](\s|$)|[<>|]|&&|%s")


def command_words(s, whole_line):
    """Words at a command's place in a shell command line. A literal of C++ source may
    be a part of one, or a message or a name: its first word counts when the literal
    reads as a command line (options, quotes, redirections) or ends after the word, to
    be continued."""
    words = []
    for k, seg in enumerate(SEP.split(s)):
        toks = seg.split()
        while toks and (re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", toks[0]) or toks[0] in SKIP):
            toks.pop(0)
        if len(toks) >= 3 and toks[0] == "command" and toks[1] == "-v":
            toks = toks[2:]
        if not toks or (len(toks) > 1 and toks[1].startswith("=")):
            continue
        if k == 0 and not whole_line and not (SHELLISH.search(s) or (len(toks) == 1 and seg[-1:].isspace())):
            continue
        w = toks[0].strip("'\"")
        if WORD.fullmatch(w):
            words.append(w)
    return words


sources = sorted(set(glob.glob("tests/**/*.cpp", recursive=True) + glob.glob("tests/**/*.h", recursive=True)
                     + glob.glob("fuzz/*.cpp") + glob.glob("fuzz/*.h")))
scripts = sorted(glob.glob("tests/**/*.sh", recursive=True))
cmake_lists = sorted(glob.glob("tests/**/CMakeLists.txt", recursive=True) + glob.glob("fuzz/CMakeLists.txt"))

candidates = {}  # word -> first place
definite = {}    # programs the sources name as programs (haveProgram, runProgram, ...)
elements = {}    # element -> first place
gst_words = {}   # bare words of gst-using files -> first place, matched against installed elements
modules = {}     # Python modules the tests' /usr/bin/python3 scripts import -> first place


def note(d, w, where):
    d.setdefault(w, where)


for path in sources:
    lits, text = literals(path)
    for pat in (r'haveProgram\("([^"]+)"', r'KV_NEED_PROGRAM\("([^"]+)"', r'runProgram\(\{"([^"]+)"',
                r'access\("(/[^"]+)",\s*X_OK'):
        for m in re.finditer(pat, text):
            note(definite, m.group(1), "%s:%d" % (path, text.count("\n", 0, m.start()) + 1))
    for line, s in lits:
        for w in command_words(s, False):
            note(candidates, w, "%s:%d" % (path, line))
    if "python3" in text:
        for line, s in lits:
            for m in re.finditer(r"(?:^|[\s;])(?:import\s+([\w.]+(?:\s*,\s*[\w.]+)*)|from\s+([\w.]+)\s+import\b)", s):
                for mod in re.split(r"\s*,\s*", m.group(1) or m.group(2)):
                    note(modules, mod.split(".")[0], "%s:%d" % (path, line))
    if "gst-launch-1.0" not in text and "gst-inspect-1.0" not in text:
        continue
    for line, s in lits:
        where = "%s:%d" % (path, line)
        toks = s.split()
        for k, t in enumerate(toks):
            if not re.fullmatch(r"[a-z][a-z0-9_-]*", t):
                continue
            prev = toks[k - 1] if k > 0 else ""
            nxt = toks[k + 1] if k + 1 < len(toks) else ""
            if prev in ("!", "gst-inspect-1.0") or nxt == "!" or re.match(r"^[a-z][a-z0-9-]*=", nxt) \
                    or (prev.endswith(".") and re.fullmatch(r"[a-z][a-z0-9_]*\.", prev)):
                if t not in NOT_ELEMENTS and t not in ("gst-launch-1.0", "gst-inspect-1.0"):
                    note(elements, t, where)
        for m in re.finditer(r"(?:^|(?<=[\s'\":!;]))([a-z][a-z0-9_]*)(?=$|[\s'\":!;])", s):
            note(gst_words, m.group(1), where)
for path in scripts:
    for line, l in shell_lines(path):
        for w in command_words(l, True):
            note(candidates, w, "%s:%d" % (path, line))
# The commands of add_test() and add_custom_command().
for path in cmake_lists:
    for line, l in shell_lines(path):
        if "COMMAND " in l:
            for w in command_words(l.split("COMMAND ", 1)[1].replace('\\"', '"'), True):
                note(candidates, w, "%s:%d" % (path, line))


def sh_resolve(words):
    """How /bin/sh (which runs the tests' command lines) resolves each word."""
    script = 'for w in "$@"; do printf "%s\\t%s\\n" "$w" "$(command -v "$w" 2>/dev/null)"; done'
    out = subprocess.run(["/bin/sh", "-c", script, "sh"] + list(words), capture_output=True, text=True).stdout
    return dict(l.split("\t", 1) for l in out.splitlines() if "\t" in l)


listed = set(PROGRAMS)
words = sorted(set(candidates) - listed - NOT_PROGRAMS)
resolved = sh_resolve([w for w in words if not w.startswith("/")])
for w in words:
    r = w if w.startswith("/") and os.path.isfile(w) and os.access(w, os.X_OK) else resolved.get(w, "")
    if "/" in r or w in definite:
        fail("%s (%s) runs %s: add it to PROGRAMS in scripts/check_test_packages.sh "
             "(or to NOT_PROGRAMS if it is no program)" % (candidates.get(w) or definite[w], r or "not installed", w))
for w in sorted(set(definite) - listed - set(candidates)):
    fail("%s runs %s: add it to PROGRAMS in scripts/check_test_packages.sh" % (definite[w], w))

# Installed elements, so that an element a pipeline names without pipeline syntax around
# it (a table's encoder name) is found too.
listing = subprocess.run(["gst-inspect-1.0"], capture_output=True, text=True).stdout \
    if subprocess.run(["sh", "-c", "command -v gst-inspect-1.0"], capture_output=True).returncode == 0 else ""
installed_elements = set(m.group(1) for m in re.finditer(r"^[^:\s][^:]*:\s+([a-z0-9_-]+):", listing, re.M))
for w, where in gst_words.items():
    if w in installed_elements and w not in NOT_ELEMENTS:
        note(elements, w, where)


def owner_paths(path):
    """The path as dpkg may have it recorded: as given, resolved, with and without /usr."""
    out = []
    for p in (path, os.path.realpath(path)):
        for q in (p, p[4:] if p.startswith("/usr/") else "/usr" + p):
            if q not in out:
                out.append(q)
    return out


def owners(files):
    """File -> Debian package, for the files dpkg knows."""
    asked = sorted(set(q for f in files for q in owner_paths(f)))
    out = subprocess.run(["dpkg-query", "-S"] + asked, capture_output=True, text=True).stdout
    by_path = {}
    for l in out.splitlines():
        if l.startswith("diversion ") or ": " not in l:
            continue
        pkgs, p = l.split(": ", 1)
        by_path[p.strip()] = pkgs.split(",")[0].strip().split(":")[0]
    return {f: next((by_path[q] for q in owner_paths(f) if q in by_path), None) for f in files}


def closure(roots):
    """The packages installing roots brings: Depends and Pre-Depends, first alternative."""
    cmd = ["apt-cache", "depends", "--recurse", "--no-recommends", "--no-suggests", "--no-conflicts",
           "--no-breaks", "--no-replaces", "--no-enhances"] + roots
    out = subprocess.run(cmd, capture_output=True, text=True).stdout
    graph, pkg, groups, alt_open = {}, None, None, False
    for l in out.splitlines():
        if not l.startswith(" "):
            pkg = l.strip()
            groups = graph.setdefault(pkg, [])
            alt_open = False
            continue
        m = re.match(r"^ (\|| )(Pre)?Depends: (\S+)", l)
        if m:
            if alt_open:
                groups[-1].append([m.group(3), []])
            else:
                groups.append([[m.group(3), []]])
            alt_open = m.group(1) == "|"
        elif l.startswith("    ") and groups:
            groups[-1][-1][1].append(l.strip())

    def choose(group):
        for name, providers in group:
            if not name.startswith("<"):
                return [name]
            if providers:
                return providers
        return []

    seen, todo = set(), list(roots)
    while todo:
        p = todo.pop()
        if p in seen:
            continue
        seen.add(p)
        for g in graph.get(p, []):
            todo.extend(choose(g))
    return seen


essential = subprocess.run(["dpkg-query", "-W", "-f", "${Package} ${Essential}\\n"],
                           capture_output=True, text=True).stdout
roots = sorted(set(named) | set(l.split()[0] for l in essential.splitlines() if l.endswith(" yes")))
pulled = closure(roots)

checks = []  # (what, where, file or None)
found = sh_resolve([p for p in PROGRAMS if not p.startswith("/")])
for p in PROGRAMS:
    f = p if p.startswith("/") else found.get(p, "")
    checks.append(("program " + p, candidates.get(p) or definite.get(p, "PROGRAMS"),
                   f if f.startswith("/") and os.path.exists(f) else None))
for e in sorted(elements):
    out = subprocess.run(["gst-inspect-1.0", e], capture_output=True, text=True).stdout if listing else ""
    m = re.search(r"^\s+Filename\s+(\S+)", out, re.M)
    checks.append(("GStreamer element " + e, elements[e], m.group(1) if m else None))
if modules:
    # Where Debian's Python finds each module; one built into the interpreter is python3's.
    script = ("import importlib.util, sys\n"
              "for m in sys.argv[1:]:\n"
              "    try: s = importlib.util.find_spec(m)\n"
              "    except Exception: s = None\n"
              "    print(m, s.origin if s and s.origin else '-')\n")
    out = subprocess.run(["/usr/bin/python3", "-c", script] + sorted(modules), capture_output=True, text=True).stdout
    for l in out.splitlines():
        m, origin = l.split(" ", 1)
        if origin in ("built-in", "frozen"):
            continue
        checks.append(("Python module " + m, modules[m], origin if origin.startswith("/") else None))
pkg_of = owners([f for _, _, f in checks if f])
for what, where, f in checks:
    if f is None:
        fail("%s (%s) is not installed: add the Debian package that ships it to %s" % (what, where, deps))
    elif pkg_of[f] is None:
        fail("%s (%s) is %s, which no Debian package ships: add the package that ships it to %s"
             % (what, where, f, deps))
    elif pkg_of[f] not in pulled:
        fail("%s (%s) comes from %s (%s), which %s neither names nor pulls in: add %s to it"
             % (what, where, pkg_of[f], f, deps, pkg_of[f]))

if os.environ.get("KV_CHECK_VERBOSE"):
    for what, where, f in checks:
        print("%s: %s %s" % (what, f, pkg_of.get(f)))
for t in failures:
    print("check_test_packages: " + t)
sys.exit(1 if failures else 0)
EOF
