#!/usr/bin/env bash
# Installs, from Debian's archive only, what one purpose needs, and nothing else: each make
# target asks for its own. Says in one line what it is about to install and why; says nothing
# when everything is there.
#   bootstrap.sh PURPOSE...            install what is missing
#   bootstrap.sh --check PURPOSE...    list what is missing (one a line); fails if anything is
#   bootstrap.sh --list PURPOSE...     the packages the purposes ask for (one a line)
#   bootstrap.sh --plan PURPOSE...     what apt would install here for them, with its size
# PURPOSE: demo (make demo), test (make test), windows (make windows), lint (make lint),
# sanitizers (make test-sanitize), bench (make bench).
set -euo pipefail

# What every build of the program on Linux needs: the toolchain, the libraries, and help2man
# for lorv-manifest's manual page (configuring asks for it).
build=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libfmt-dev
    help2man
)

# make demo: the program, a private nginx serving the demo store, the store's key (openssl),
# its news images and the screenshots (ImageMagick), a virtual display without a real one
# (Xvfb, xdpyinfo, xdotool to press Play); the news images' WebP reader; stand-ins for the
# Windows fonts the window is designed with.
demo=(
    "${build[@]}"
    qt6-image-formats-plugins nginx openssl imagemagick xvfb x11-utils xdotool
    fonts-noto-core fonts-open-sans fonts-inconsolata fonts-dejavu-core
)

# The Windows parts that make test cross builds with mingw-w64 (POSIX threads, for std::thread
# and std::mutex) against GoogleTest's sources, and runs under Wine.
windows_tests=(g++-mingw-w64-x86-64-posix googletest wine wine64)

# make test: the demo's packages, and the suite's libraries (GoogleTest, cpp-httplib, zlib)
# and tools: clang-format for the format check, curl beside the launcher's own requests, a
# window manager for focus and keys as players have them, the accessibility bus and an AT-SPI
# client that reads the window as a screen reader does, tmux for lorv-manifest on an 80-column
# terminal, rsync for the README's publishing example, and what builds and checks the Debian
# package (dpkg-shlibdeps, lintian, man, desktop-file-validate for its menu entry).
test_only=(
    libgtest-dev libgmock-dev libcpp-httplib-dev zlib1g-dev
    clang-format curl openbox dbus at-spi2-core python3-pyatspi tmux rsync
    dpkg-dev lintian man-db desktop-file-utils
)
test=("${demo[@]}" "${test_only[@]}" "${windows_tests[@]}")

# make windows: the players' program cross built with mingw-w64 (Qt, libcurl and OpenSSL built
# from Debian's source packages, fetched and unpacked with dpkg-dev's tools, by
# scripts/windows_deps.sh), zlib for mingw-w64, the installer (NSIS), the zip, the Authenticode
# signatures (osslsigncode, with openssl's test certificate), and GoogleTest's sources for the
# test programs of make test-windows, which adds the test purpose: the tests are driven from the
# Linux build, under Wine.
windows=(
    "${build[@]}"
    g++-mingw-w64-x86-64-posix libz-mingw-w64-dev dpkg-dev nsis zip unzip osslsigncode openssl
    googletest
)

# make lint: clang-tidy over the program's sources in a configured build; clang-format for
# scripts/format.sh.
lint=("${build[@]}" clang-tidy clang-format)

# make test-sanitize: the suite again, built by clang with its sanitizer and libFuzzer runtimes,
# llvm-symbolizer for readable reports. Instrumented builds cross build nothing for Windows.
sanitizers=("${demo[@]}" "${test_only[@]}" clang libclang-rt-14-dev llvm)

# make bench: the demo's packages, Google Benchmark, and the contenders the engine is timed
# against (curl, aria2c; zsync and zstd for the delta downloads); hyperfine for timing whole programs.
bench=("${demo[@]}" libbenchmark-dev curl aria2 hyperfine zsync zstd)

target_of() {
    case $1 in
    sanitizers) echo "make test-sanitize" ;;
    *) echo "make $1" ;;
    esac
}

usage() {
    echo "usage: bootstrap.sh [--check|--list|--plan] PURPOSE... (demo test windows lint sanitizers bench)" >&2
    exit 2
}

mode=install
case ${1:-} in
--check | --list | --plan) mode=${1#--}; shift ;;
-*) usage ;;
esac
[ $# -gt 0 ] || usage

purposes=()
wanted=()
for purpose in "$@"; do
    case $purpose in
    demo | test | windows | lint | sanitizers | bench) ;;
    *) echo "bootstrap: unknown purpose '$purpose'" >&2; usage ;;
    esac
    purposes+=("$(target_of "$purpose")")
    declare -n list=$purpose
    wanted+=("${list[@]}")
    unset -n list
done
mapfile -t wanted < <(printf '%s\n' "${wanted[@]}" | sort -u)
why=$(printf '%s, ' "${purposes[@]}")
why=${why%, }

if [ "$mode" = list ]; then
    printf '%s\n' "${wanted[@]}"
    exit 0
fi

packages() { [ "$1" -eq 1 ] && echo "1 package" || echo "$1 packages"; }

installed() {
    [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null || true)" = installed ]
}
missing=()
for p in "${wanted[@]}"; do
    installed "$p" || missing+=("$p")
done

if [ "$mode" = check ]; then
    [ ${#missing[@]} -eq 0 ] && exit 0
    printf '%s\n' "${missing[@]}"
    echo "bootstrap: $why needs $(packages ${#missing[@]}) that are not installed: ${missing[*]}" >&2
    exit 1
fi

if [ "$mode" = plan ]; then
    # What apt would add to this system, dependencies included (no recommends, as the install).
    mapfile -t adds < <(apt-get -s install --no-install-recommends "${wanted[@]}" 2>/dev/null |
        sed -n 's/^Inst \([^ ]*\) .*/\1/p')
    kib=0 download=0
    if [ ${#adds[@]} -gt 0 ]; then
        kib=$(apt-cache show --no-all-versions "${adds[@]}" | awk '/^Installed-Size:/ { s += $2 } END { print s + 0 }')
        download=$(apt-get install -qq --print-uris --no-install-recommends "${wanted[@]}" 2>/dev/null |
            awk '{ s += $3 } END { print s + 0 }')
    fi
    printf '%s: %d packages, %d MB to download, %d MB installed\n' "$why" "${#adds[@]}" \
        $((download / 1000000)) $((kib * 1024 / 1000000))
    exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
    SUDO=
elif command -v sudo >/dev/null 2>&1; then
    SUDO=sudo
else
    SUDO=none
fi

# Debian's source packages, for the Windows libraries Debian builds no mingw-w64 package of:
# only the Windows build asks for them. Ours mirror the system's own Debian entries.
apt_etc=${LORV_APT_ETC:-/etc/apt}  # another folder only for the bootstrap's own test
has_source_entries() {
    grep -rqsE '^[[:space:]]*(deb-src|Types:.*deb-src)' "$apt_etc/sources.list" "$apt_etc/sources.list.d/"
}
add_source_entries() {
    local sources=$apt_etc/sources.list.d/debian.sources
    local ours=$apt_etc/sources.list.d/lorvonline-deb-src.sources
    echo "bootstrap: adding deb-src entries ($ours) for Debian's source packages, which make windows builds from"
    if [ -f "$sources" ]; then
        sed 's/^Types:.*/Types: deb-src/' "$sources" | $SUDO tee "$ours" >/dev/null
    else
        printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm bookworm-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' |
            $SUDO tee "$ours" >/dev/null
    fi
}
sources_added=
if [[ " $* " == *" windows "* ]] && ! has_source_entries; then
    if [ "$SUDO" = none ]; then
        echo "bootstrap: make windows needs deb-src entries in apt's sources, and only root adds them: run scripts/bootstrap.sh windows as root" >&2
        exit 1
    fi
    add_source_entries
    sources_added=1
fi

if [ ${#missing[@]} -eq 0 ]; then
    [ -z "$sources_added" ] || $SUDO apt-get update -qq
    exit 0
fi

if [ "$SUDO" = none ]; then
    echo "bootstrap: $why needs $(packages ${#missing[@]}) that are not installed, and only root installs them: apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
fi
echo "bootstrap: installing $(packages ${#missing[@]}) for $why: ${missing[*]}"
$SUDO apt-get update -qq
# Through env: sudo would drop it from the environment.
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
