# Sourced by run.sh and test.sh: installs the Debian packages that are missing.
# kv_install_missing PKG...: quiet when everything is there.
kv_install_missing() {
    local missing=()
    local p
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$p")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing missing packages: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

KV_BUILD_PACKAGES=(build-essential cmake pkg-config
    libwxgtk3.2-dev libjpeg62-turbo-dev
    libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev
    libasound2-dev libgtk-3-dev groff ghostscript librsvg2-common)
# The test packages include independent writers and readers (sox, GStreamer, mencoder, mpg123, libsndfile
# through Debian's python3, libquicktime's own MOV writer) that make fixtures the way
# other programs do, and FAT and exFAT tools for a stick that ignores letter case
# (mounted through FUSE where the kernel has no vfat). scripts/check_test_packages.sh
# fails when the tests run a program or a GStreamer element from a package not named
# here nor pulled in by one that is.
KV_TEST_PACKAGES=(clang libclang-rt-14-dev googletest libgtest-dev
    ffmpeg xvfb xauth xfonts-base imagemagick time locales
    sox libsox-fmt-all gstreamer1.0-tools gstreamer1.0-plugins-base
    gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-libav
    python3-soundfile python3-numpy libquicktime-dev mpg123 mencoder
    libx11-dev dosfstools fusefat exfat-fuse exfatprogs openbox)
