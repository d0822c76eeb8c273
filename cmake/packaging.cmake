# Installation and the Debian package.
#
# The launcher finds its window icon and its game client (RUNTIME_DIR) beside its own
# executable, so everything it needs goes into one folder: <prefix>/bin. The package puts
# that folder under /opt/lorvonline.
include(GNUInstallDirs)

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
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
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
