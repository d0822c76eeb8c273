# What Windows reads from the programs players and operators get (LorvOnline.exe,
# lorv-manifest.exe): the icon, the version information Explorer shows, the application manifest
# (resources/lorv.manifest.in) and the PE header's declarations, and the signature
# (cmake/windows_signing.cmake).

# Who the programs come from, as the version information and the installer name them: by
# default the copyright holder of LICENSE.
file(STRINGS ${CMAKE_SOURCE_DIR}/LICENSE lorv_license_copyright REGEX "^Copyright " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright ([(][cC][)] )?[0-9, -]+ " "" lorv_license_holder "${lorv_license_copyright}")
set(LORV_COMPANY_NAME "${lorv_license_holder}" CACHE STRING
    "CompanyName of the Windows programs' version information and Publisher of the installer")
set(LORV_COPYRIGHT "${lorv_license_copyright}" CACHE STRING
    "LegalCopyright of the Windows programs' version information and of the installer")

include(${CMAKE_CURRENT_LIST_DIR}/windows_signing.cmake)

# Gives `target` (a program named `target`.exe) its icon, version information and manifest,
# declares it for Windows 10 in its PE header, and signs it after every link.
function(lorv_windows_program target description)
    set(LORV_RC_NAME ${target})
    set(LORV_RC_FILE ${target}.exe)
    set(LORV_RC_ASSEMBLY LorvOnline.${target})
    set(LORV_RC_DESCRIPTION "${description}")
    set(LORV_ICON ${CMAKE_SOURCE_DIR}/resources/lorv.ico)
    set(LORV_VERSION_DOTS "${PROJECT_VERSION}.0")
    string(REPLACE "." "," LORV_VERSION_COMMAS "${LORV_VERSION_DOTS}")
    # A double quote inside a resource text is written twice.
    string(REPLACE "\"" "\"\"" LORV_RC_COMPANY "${LORV_COMPANY_NAME}")
    string(REPLACE "\"" "\"\"" LORV_RC_COPYRIGHT "${LORV_COPYRIGHT}")
    set(generated ${CMAKE_BINARY_DIR}/generated/windows)
    set(LORV_RC_MANIFEST ${generated}/${target}.manifest)
    configure_file(${CMAKE_SOURCE_DIR}/resources/lorv.manifest.in ${LORV_RC_MANIFEST} @ONLY)
    configure_file(${CMAKE_SOURCE_DIR}/resources/lorv.rc.in ${generated}/${target}.rc @ONLY)
    target_sources(${target} PRIVATE ${generated}/${target}.rc)
    # windres names no dependencies: the files the resource script takes in.
    set_source_files_properties(${generated}/${target}.rc PROPERTIES
        OBJECT_DEPENDS "${LORV_ICON};${LORV_RC_MANIFEST}")
    # Windows 10 as the least system (Qt 6 needs it); the terminal server's per-session
    # compatibility tricks not needed; address layout randomisation over the whole 64-bit space
    # and no code run from data pages (the linker's defaults, said here so they stay).
    target_link_options(${target} PRIVATE
        -Wl,--major-subsystem-version,10 -Wl,--minor-subsystem-version,0
        -Wl,--major-os-version,10 -Wl,--minor-os-version,0
        -Wl,--tsaware -Wl,--dynamicbase -Wl,--nxcompat -Wl,--high-entropy-va)
    lorv_sign_program(${target} "${description}")
endfunction()
