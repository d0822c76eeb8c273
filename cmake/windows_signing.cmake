# Every program players and operators get is signed (Authenticode, with Debian's osslsigncode):
# with the operator's certificate when the build's environment names one, otherwise with a
# throwaway test certificate made in the build folder, so that every build is signed the same
# way. scripts/windows_sign.sh reads the environment (README "Windows" lists the variables).
find_program(OSSLSIGNCODE osslsigncode)  # scripts/bootstrap.sh installs it
find_program(OPENSSL openssl)
if(NOT OSSLSIGNCODE OR NOT OPENSSL)
    if(CMAKE_CROSSCOMPILING)
        message(FATAL_ERROR "osslsigncode and openssl sign the Windows programs: run scripts/bootstrap.sh windows")
    endif()
    message(STATUS "No osslsigncode or openssl: the Windows programs are not signed")
    function(lorv_sign_program)
    endfunction()
    return()
endif()

set(LORV_SIGN ${CMAKE_SOURCE_DIR}/scripts/windows_sign.sh)
set(LORV_SIGNING_DIR ${CMAKE_BINARY_DIR}/signing)
set(LORV_SIGN_INFO_URL "https://${LORV_SITE_NAME}/")
# Which certificate signs, settled before anything is signed. Its file changes only when the
# certificate does, and then every program is linked and signed again.
add_custom_target(lorv_signing_identity
    COMMAND ${LORV_SIGN} identity ${LORV_SIGNING_DIR}
    BYPRODUCTS ${LORV_SIGNING_DIR}/identity
    VERBATIM)

# Signs `target` in place after every link: whatever takes the program (the installer, the
# zip, the tests) takes it signed.
function(lorv_sign_program target description)
    add_dependencies(${target} lorv_signing_identity)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${LORV_SIGNING_DIR}/identity)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${LORV_SIGN} sign ${LORV_SIGNING_DIR} $<TARGET_FILE:${target}> "${description}"
            ${LORV_SIGN_INFO_URL}
        VERBATIM)
endfunction()
