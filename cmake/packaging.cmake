# Installation and the Debian package.
#
# The launcher finds its window icon and its game client (RUNTIME_DIR) beside its own
# executable, so everything it needs goes into one folder: <prefix>/bin. The package puts
# that folder under /opt/lorvonline, and adds what Debian's conventions ask for beside it
# (cmake/debian_package.cmake): both programs on the PATH with their manual pages, the
# launcher's menu entry and icons, the copyright file and the changelog. Started through the
# PATH, the launcher keeps its game in the player's own folder, since /opt is not the player's.
include(GNUInstallDirs)

# lorv-manifest's manual page, from its --help and --version.
set(LORV_MANPAGE ${CMAKE_BINARY_DIR}/man/lorv-manifest.1.gz)
if(NOT CMAKE_CROSSCOMPILING AND TARGET lorv-manifest)
    find_program(HELP2MAN help2man REQUIRED)  # scripts/bootstrap.sh installs it
    add_custom_command(OUTPUT ${LORV_MANPAGE}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
        COMMAND ${HELP2MAN} --no-info --section 1 --source "LorvOnline ${PROJECT_VERSION}"
            --name "write and check the manifest of a LorvOnline game client"
            --output ${CMAKE_BINARY_DIR}/man/lorv-manifest.1 $<TARGET_FILE:lorv-manifest>
        COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/man/lorv-manifest.1
        DEPENDS lorv-manifest
        COMMENT "lorv-manifest.1 from its --help"
        VERBATIM)
    add_custom_target(lorv_manifest_manual ALL DEPENDS ${LORV_MANPAGE})
endif()

install(TARGETS LorvOnline lorv-manifest RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/resources/lorv.ico DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lorvonline)
set(CPACK_PACKAGE_VENDOR "LorvOnline")
set(CPACK_PACKAGE_CONTACT "LorvOnline <suporte@lorvonline.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Updater and launcher of the LorvOnline game client")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Checks the game client's files against the server's manifest, downloads
what is missing or changed, shows the server's news and starts the client.
Includes lorv-manifest, which writes the manifest of a client folder.")
set(CPACK_PACKAGING_INSTALL_PREFIX /opt/lorvonline)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/debian_package.cmake)
set(CPACK_LORV_SOURCE_DIR ${CMAKE_SOURCE_DIR})
set(CPACK_LORV_MANPAGE ${LORV_MANPAGE})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# "net": it fetches and checks files from a server; "games" would promise a game in the package
# (lintian: package-section-games-but-contains-no-game), and the game comes through the launcher.
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Libraries the binaries link come from dpkg-shlibdeps. Qt's plugins are loaded at run time
# and have to be named: the X11 platform plugin and the JPEG reader come with libqt6gui6, the
# WebP reader for news images does not. The fonts stand in for the window's Windows fonts.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-image-formats-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-core, fonts-open-sans, fonts-inconsolata, fonts-dejavu-core")
# Fast to build and still small once stripped.
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
include(CPack)
