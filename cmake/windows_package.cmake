# What players download: the installer (NSIS, from Debian's nsis package) and a zip of the
# launcher and its icon, beside LorvOnline.exe at the top of the Windows build folder. Both carry
# the licence and the notices of the libraries linked in, and both programs signed (the installer
# and the uninstaller inside it, as makensis makes them: cmake/windows_signing.cmake).
find_program(MAKENSIS makensis)  # scripts/bootstrap.sh installs nsis and zip
find_program(ZIP zip)
if(NOT MAKENSIS OR NOT ZIP)
    if(CMAKE_CROSSCOMPILING)
        message(FATAL_ERROR "makensis and zip are needed for the installer: run scripts/bootstrap.sh windows")
    endif()
    message(STATUS "No makensis or zip: LorvOnline.exe without its installer and zip")
    return()
endif()

set(setup ${CMAKE_BINARY_DIR}/LorvOnline-${PROJECT_VERSION}-setup.exe)
set(nsi ${CMAKE_SOURCE_DIR}/cmake/windows_installer.nsi)
# A double quote inside an NSIS text is written $\".
string(REPLACE "\"" "$\\\"" nsis_company "${LORV_COMPANY_NAME}")
string(REPLACE "\"" "$\\\"" nsis_copyright "${LORV_COPYRIGHT}")
set(signing)
set(signing_depends)
if(LORV_SIGNING_DIR)
    set(signing -DSIGN=${LORV_SIGN} -DSIGNING_DIR=${LORV_SIGNING_DIR} -DSIGN_URL=${LORV_SIGN_INFO_URL})
    set(signing_depends ${LORV_SIGN} ${LORV_SIGNING_DIR}/identity)
endif()
add_custom_command(OUTPUT ${setup}
    COMMAND ${MAKENSIS} -V2 -NOCD
        -DOUTFILE=${setup} -DVERSION=${PROJECT_VERSION}
        -DCOMPANY=${nsis_company} -DCOPYRIGHT=${nsis_copyright} ${signing}
        -DEXE=$<TARGET_FILE:LorvOnline> -DICON=${CMAKE_SOURCE_DIR}/resources/lorv.ico
        -DLICENSE=${CMAKE_SOURCE_DIR}/LICENSE -DNOTICES=${CMAKE_SOURCE_DIR}/THIRD_PARTY_NOTICES.txt
        ${nsi}
    DEPENDS LorvOnline ${nsi} ${CMAKE_SOURCE_DIR}/resources/lorv.ico ${CMAKE_SOURCE_DIR}/LICENSE
        ${CMAKE_SOURCE_DIR}/THIRD_PARTY_NOTICES.txt ${signing_depends}
    COMMENT "Building the installer ${setup}"
    VERBATIM)

set(zip_file ${CMAKE_BINARY_DIR}/LorvOnline-${PROJECT_VERSION}-windows.zip)
set(zip_dir ${CMAKE_BINARY_DIR}/zip/LorvOnline)
add_custom_command(OUTPUT ${zip_file}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/zip ${zip_file}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${zip_dir}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:LorvOnline> ${CMAKE_SOURCE_DIR}/resources/lorv.ico
        ${CMAKE_SOURCE_DIR}/THIRD_PARTY_NOTICES.txt ${zip_dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/LICENSE ${zip_dir}/LICENSE.txt
    COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/zip ${ZIP} -q -X -r ${zip_file} LorvOnline
    DEPENDS LorvOnline ${CMAKE_SOURCE_DIR}/resources/lorv.ico ${CMAKE_SOURCE_DIR}/LICENSE
        ${CMAKE_SOURCE_DIR}/THIRD_PARTY_NOTICES.txt
    COMMENT "Zipping the launcher into ${zip_file}"
    VERBATIM)

add_custom_target(windows_downloads ALL DEPENDS ${setup} ${zip_file})
