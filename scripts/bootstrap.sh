#!/usr/bin/env bash
# Installs, from Debian's archive only, whatever the build, the tests, the demo and the
# benchmarks need. Quiet and quick when everything is already there.
set -euo pipefail

packages=(
    # toolchain
    build-essential cmake ninja-build pkg-config
    # libraries
    qt6-base-dev qt6-qpa-plugins qt6-image-formats-plugins libcurl4-openssl-dev libssl-dev
    nlohmann-json3-dev libfmt-dev
    # sanitizer and fuzz builds (make test-sanitize): clang, its sanitizer and libFuzzer
    # runtimes, llvm-symbolizer for readable reports
    clang libclang-rt-14-dev llvm
    # the source checks: clang-tidy (make lint) and clang-format (scripts/format.sh)
    clang-tidy clang-format
    # tests and benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev zlib1g-dev
    nginx openssl curl aria2 hyperfine
    # the Windows build and its tests under Wine: mingw-w64 with POSIX threads (std::thread,
    # std::mutex), GoogleTest's sources, Wine
    g++-mingw-w64-x86-64-posix googletest wine wine64
    # the players' program (make windows): zlib for mingw-w64, the installer and the zip, the
    # Authenticode signatures; Qt, libcurl and OpenSSL are built from Debian's source packages
    # (scripts/windows_deps.sh)
    libz-mingw-w64-dev nsis zip unzip osslsigncode
    # real windows and screenshots; a window manager for focus and keys as players have them;
    # the accessibility bus and an AT-SPI client that reads the window as a screen reader does
    xvfb xauth xdotool x11-apps x11-utils imagemagick openbox
    dbus dbus-daemon at-spi2-core python3-pyatspi
    # lorv-manifest on an 80-column terminal; rsync, as README.md's publishing example uses it
    tmux rsync
    # the Debian package: cpack's dependency scan, the man page, Debian's package checker
    dpkg-dev help2man lintian man-db desktop-file-utils
    # stand-ins for the Windows fonts the window is designed with
    fonts-noto-core fonts-open-sans fonts-inconsolata fonts-dejavu-core
)

# Debian's source packages, for the Windows libraries Debian builds no mingw-w64 package of.
# The deb-src entries mirror the system's own Debian entries.
add_source_entries() {
    local sources=/etc/apt/sources.list.d/debian.sources
    local ours=/etc/apt/sources.list.d/lorvonline-deb-src.sources
    if grep -rqsE '^[[:space:]]*(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
        return 1
    fi
    echo "bootstrap: adding deb-src entries for Debian's source packages ($ours)"
    if [ -f "$sources" ]; then
        sed 's/^Types:.*/Types: deb-src/' "$sources" | $SUDO tee "$ours" >/dev/null
    else
        printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm bookworm-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' |
            $SUDO tee "$ours" >/dev/null
    fi
}

if [ "$(id -u)" -ne 0 ]; then
    SUDO=sudo
else
    SUDO=
fi
export DEBIAN_FRONTEND=noninteractive
if add_source_entries; then
    $SUDO apt-get update -qq
fi

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
    [ "$status" = "installed" ] || missing+=("$p")
done

[ ${#missing[@]} -eq 0 ] && exit 0

echo "bootstrap: installing ${missing[*]}"
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
# nginx's package starts a system service; the tests run their own instances.
if command -v systemctl >/dev/null 2>&1 && systemctl is-active --quiet nginx 2>/dev/null; then
    $SUDO systemctl stop nginx || true
fi
echo "bootstrap: done"
