# The libraries of the Windows program, linked statically so that LorvOnline.exe runs with
# nothing beside it. Qt comes through its own toolchain file (it puts Qt's folder in the search
# path); libcurl and libcrypto from the folders named in LORV_WINDOWS_DEPS, all three built from
# Debian's source packages by scripts/windows_deps.sh; zlib is Debian's libz-mingw-w64-dev;
# nlohmann-json and {fmt} are header-only.
set(LORV_WINDOWS_DEPS "" CACHE STRING "Folders of the static libcurl and libcrypto (scripts/windows_deps.sh)")
list(APPEND CMAKE_FIND_ROOT_PATH ${LORV_WINDOWS_DEPS})

# The static zlib, not the DLL's import library CMake would take first.
set(ZLIB_INCLUDE_DIR /usr/x86_64-w64-mingw32/include CACHE PATH "")
set(ZLIB_LIBRARY /usr/x86_64-w64-mingw32/lib/libz.a CACHE FILEPATH "")
find_package(CURL REQUIRED CONFIG)

set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
# What the static libcrypto calls of Windows: sockets, the certificate store, the random source.
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32 bcrypt)

include(${CMAKE_CURRENT_LIST_DIR}/header_only_libs.cmake)

# Static programs: nothing but Windows' own DLLs beside them; no symbols, which would double
# the launcher's size.
string(APPEND CMAKE_EXE_LINKER_FLAGS_RELEASE " -s")
