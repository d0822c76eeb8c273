#!/usr/bin/env bash
# Cross compiles, from Debian's source packages, the libraries the Windows launcher links
# statically and Debian does not ship for mingw-w64: Qt 6 base (Core, Gui, Widgets and the
# Windows platform plugin), Qt's WebP image plugin, libcurl with Schannel, and OpenSSL's
# libcrypto (MD5 and Ed25519). Each library goes into a cache folder of its own, named after
# its source version and a digest of how it is built, so a machine pays for a build once and
# a new curl rebuilds curl alone.
#
#   scripts/windows_deps.sh           build what is missing, then print the prefix list
#   scripts/windows_deps.sh --print   print the prefixes (";"-separated) without building
#
# LORV_WINDOWS_DEPS_CACHE  the cache (default /var/cache/lorvonline/windows-deps)
# JOBS                     parallel compile jobs (default: the number of cores)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
cache=${LORV_WINDOWS_DEPS_CACHE:-/var/cache/lorvonline/windows-deps}
jobs=${JOBS:-$(nproc)}
toolchain=$root/cmake/mingw-w64-x86_64.cmake
triple=x86_64-w64-mingw32

say() { echo "windows_deps: $*" >&2; }

# ---- sources -------------------------------------------------------------------------------

# Debian serves a source package's versions from several suites, and a mirror may list a
# version whose files it no longer has: take the newest version that can be fetched. Fetched
# sources stay in the cache, so a later build needs no network.
fetch_source() {
    local package=$1 store=$cache/sources/$1 version
    mkdir -p "$store"
    for version in $(apt-cache showsrc --only-source "$package" 2>/dev/null |
        sed -n 's/^Version: //p' | sort -V -r -u); do
        if [ -f "$store/$version.ok" ]; then
            echo "$version"
            return
        fi
        if (cd "$store" && apt-get source --download-only -qq "$package=$version" >/dev/null 2>&1); then
            touch "$store/$version.ok"
            echo "$version"
            return
        fi
    done
    say "no source of $package can be fetched: is a deb-src line set? (scripts/bootstrap.sh windows adds one)"
    exit 1
}

# Unpacks a fetched source with Debian's patches applied into a fresh folder.
unpack_source() {
    local package=$1 version=$2 into=$3 dsc
    dsc=$(ls "$cache/sources/$package/${package}_${version#*:}.dsc")
    rm -rf "$into"
    dpkg-source --no-check -x "$dsc" "$into" >/dev/null
}

# ---- recipes -------------------------------------------------------------------------------
# Each recipe builds into $prefix from an unpacked source in $src, in the work folder $work.

# Only Core, Gui, Widgets and what the window draws with: everything else is left out, which
# halves the build. OpenGL stays configured (the Windows platform plugin does not compile
# without it in this version; opengl32.dll is only loaded when asked for), and DirectWrite
# stays (the static plugin needs its font database).
qtbase_flags=(
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DFEATURE_static_runtime=ON
    # -O1 instead of Qt's -O3: a third less build time; Qt only draws a small window here.
    -DQT_USE_DEFAULT_CMAKE_OPTIMIZATION_FLAGS=ON "-DCMAKE_C_FLAGS_RELEASE=-O1 -DNDEBUG"
    "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -DNDEBUG"
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF -DQT_BUILD_TOOLS_WHEN_CROSSCOMPILING=OFF
    -DINPUT_opengl=no -DFEATURE_vulkan=OFF -DFEATURE_direct2d=OFF -DFEATURE_directwrite3=OFF
    -DFEATURE_dbus=OFF -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_xml=OFF -DFEATURE_testlib=OFF
    -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_opengl_widgets=OFF
    -DFEATURE_zstd=OFF -DFEATURE_icu=OFF -DFEATURE_freetype=OFF -DFEATURE_fontconfig=OFF
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF
    -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF -DFEATURE_png=ON -DFEATURE_jpeg=ON
    -DFEATURE_gif=OFF -DFEATURE_ico=ON
    # Gui: no documents, no movies, no tablet or touch devices
    -DFEATURE_pdf=OFF -DFEATURE_textodfwriter=OFF -DFEATURE_textmarkdownreader=OFF
    -DFEATURE_textmarkdownwriter=OFF -DFEATURE_movie=OFF -DFEATURE_tabletevent=OFF -DFEATURE_tuiotouch=OFF
    -DFEATURE_imageformat_ppm=OFF -DFEATURE_imageformat_xbm=OFF
    -DFEATURE_sessionmanager=OFF -DFEATURE_systemtrayicon=OFF -DFEATURE_undocommand=OFF
    -DFEATURE_whatsthis=OFF -DFEATURE_filesystemmodel=OFF
    # Core
    -DFEATURE_sharedmemory=OFF -DFEATURE_systemsemaphore=OFF -DFEATURE_xmlstream=OFF
    -DFEATURE_jalalicalendar=OFF -DFEATURE_islamiccivilcalendar=OFF
    -DFEATURE_transposeproxymodel=OFF -DFEATURE_concatenatetablesproxymodel=OFF
    -DFEATURE_filesystemwatcher=OFF
    # Widgets the launcher never shows
    -DFEATURE_style_windowsvista=OFF -DFEATURE_mdiarea=OFF
    -DFEATURE_dockwidget=OFF -DFEATURE_calendarwidget=OFF -DFEATURE_datetimeedit=OFF
    -DFEATURE_fontcombobox=OFF -DFEATURE_fontdialog=OFF -DFEATURE_colordialog=OFF
    -DFEATURE_filedialog=OFF -DFEATURE_fscompleter=OFF -DFEATURE_wizard=OFF -DFEATURE_toolbox=OFF
    -DFEATURE_lcdnumber=OFF -DFEATURE_dial=OFF -DFEATURE_splashscreen=OFF -DFEATURE_undoview=OFF
    -DFEATURE_keysequenceedit=OFF -DFEATURE_columnview=OFF -DFEATURE_datawidgetmapper=OFF
    -DFEATURE_syntaxhighlighter=OFF -DFEATURE_textbrowser=OFF -DFEATURE_commandlinkbutton=OFF
    -DFEATURE_errormessage=OFF -DFEATURE_inputdialog=OFF -DFEATURE_progressdialog=OFF
    -DFEATURE_tablewidget=OFF -DFEATURE_treewidget=OFF
)
build_qt() {
    cmake -S "$work/qt6-base" -B "$work/qtbase-build" -G Ninja -Wno-dev \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        "${qtbase_flags[@]}" >"$work/qtbase-configure.log"
    cmake --build "$work/qtbase-build" -j "$jobs" >"$work/qtbase-build.log"
    cmake --install "$work/qtbase-build" >"$work/qtbase-install.log"
    # The WebP plugin (news images), with the libwebp the source carries, into the same
    # prefix so that Qt finds it as one of its own. The TGA, WBMP and ICNS plugins are always
    # built with it; the program does not link them.
    cmake -S "$work/qt6-imageformats" -B "$work/imageformats-build" -G Ninja -Wno-dev \
        -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/Qt6/qt.toolchain.cmake" \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DQT_USE_DEFAULT_CMAKE_OPTIMIZATION_FLAGS=ON \
        "-DCMAKE_C_FLAGS_RELEASE=-O1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -DNDEBUG" \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
        -DFEATURE_webp=ON -DFEATURE_system_webp=OFF -DFEATURE_tiff=OFF -DFEATURE_jasper=OFF -DFEATURE_mng=OFF \
        >"$work/imageformats-configure.log"
    cmake --build "$work/imageformats-build" -j "$jobs" >"$work/imageformats-build.log"
    cmake --install "$work/imageformats-build" >"$work/imageformats-install.log"
}

# HTTP and HTTPS only, TLS through Windows' own Schannel and certificate store; zlib from
# Debian's mingw-w64 package for gzip bodies.
build_curl() {
    cmake -S "$work/curl" -B "$work/build" -G Ninja -Wno-dev \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release \
        -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DHTTP_ONLY=ON \
        -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_WINDOWS_SSPI=ON -DENABLE_UNICODE=ON \
        -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DUSE_LIBIDN2=OFF \
        -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_USE_GSSAPI=OFF -DENABLE_ARES=OFF \
        -DCURL_ZLIB=ON -DZLIB_INCLUDE_DIR=/usr/$triple/include -DZLIB_LIBRARY=/usr/$triple/lib/libz.a \
        >"$work/configure.log"
    cmake --build "$work/build" -j "$jobs" >"$work/build.log"
    cmake --install "$work/build" >"$work/install.log"
}

# libcrypto alone: MD5 for the files, Ed25519 for the manifest's signature.
build_openssl() {
    (cd "$work/openssl" &&
        { [ -f Makefile ] || ./Configure mingw64 no-shared no-tests no-module no-legacy \
            --cross-compile-prefix=$triple- --prefix="$prefix" --libdir=lib >"$work/configure.log" 2>&1; } &&
        # Two goals of one parallel make race: objects compile while the headers they
        # include are still being generated.
        make -j "$jobs" build_generated >"$work/build.log" 2>&1 &&
        make -j "$jobs" libcrypto.a >>"$work/build.log" 2>&1)
    mkdir -p "$prefix/lib" "$prefix/include"
    cp "$work/openssl/libcrypto.a" "$prefix/lib/"
    cp -r "$work/openssl/include/openssl" "$prefix/include/"
}

# ---- the cache -----------------------------------------------------------------------------

compiler_id() { "$triple-g++-posix" --version | head -n 1; }

# The folder of a library: its Debian source versions and a digest of its recipe, the flags,
# the compiler and the toolchain file.
key_of() {
    local name=$1 recipe=$2 versions=$3 digest
    digest=$({
        declare -f "$recipe"
        [ "$recipe" = build_qt ] && declare -p qtbase_flags
        compiler_id
        cat "$toolchain"
    } | sha256sum | cut -c1-12)
    echo "$cache/$name-${versions//[:~+ ]/_}-$digest"
}

# Builds a library into its cache folder unless that folder is complete. The libraries are
# installed where they stay (Qt's and curl's CMake files name their folder), and only a
# folder holding ".complete" is used; an interrupted build resumes in its work folder.
build_into_cache() {
    local prefix=$1 recipe=$2
    shift 2
    [ -f "$prefix/.complete" ] && return
    local work=$prefix.work started=$SECONDS package version old
    say "building $(basename "$prefix") (once on this machine; logs in $work)"
    # An interrupted build of another version or recipe of the same library is of no use now.
    local name
    name=$(basename "$prefix")
    for old in "$cache/${name%%-*}"-*.work; do
        [ "$old" = "$work" ] || rm -rf "$old"
    done
    mkdir -p "$work"
    while [ $# -gt 0 ]; do
        package=$1 version=$2
        shift 2
        [ -f "$work/$package.unpacked" ] || {
            unpack_source "$package" "$version" "$work/$package"
            touch "$work/$package.unpacked"
        }
    done
    # Called plainly, not as a condition, so that the recipe stops at its first failure.
    trap "say '$(basename "$prefix") failed; its logs are in $work'" EXIT
    "$recipe"
    trap - EXIT
    touch "$prefix/.complete"
    rm -rf "$work"
    say "$(basename "$prefix") done in $((SECONDS - started)) s"
}

print_only=false
[ "${1:-}" = "--print" ] && print_only=true

mkdir -p "$cache" 2>/dev/null || {
    say "cannot make $cache (set LORV_WINDOWS_DEPS_CACHE to a folder you can write)"
    exit 1
}
# One build at a time per cache; a second caller waits, then finds the libraries made.
exec 8>"$cache/.lock"
flock 8

openssl_version=$(fetch_source openssl)
curl_version=$(fetch_source curl)
qtbase_version=$(fetch_source qt6-base)
imageformats_version=$(fetch_source qt6-imageformats)

openssl_prefix=$(key_of openssl build_openssl "$openssl_version")
curl_prefix=$(key_of curl build_curl "$curl_version")
qt_prefix=$(key_of qt build_qt "$qtbase_version $imageformats_version")

if ! $print_only; then
    build_into_cache "$openssl_prefix" build_openssl openssl "$openssl_version"
    build_into_cache "$curl_prefix" build_curl curl "$curl_version"
    build_into_cache "$qt_prefix" build_qt qt6-base "$qtbase_version" qt6-imageformats "$imageformats_version"
fi
echo "$qt_prefix;$curl_prefix;$openssl_prefix"
