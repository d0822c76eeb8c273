# The tests of the whole Windows program under Wine, from the Windows build (`make test-windows`):
# the real LorvOnline.exe, its installer and its self-update in real windows on a private Xvfb,
# against the demo store served by nginx. They are driven from Linux by windows_program_tests,
# a test program of the Linux build (tests/e2e), which LORV_HOST_BUILD_DIR names.
set(LORV_HOST_BUILD_DIR "${CMAKE_SOURCE_DIR}/build" CACHE PATH "The Linux build that drives the Windows program's tests")
set(program_tests ${CMAKE_CURRENT_LIST_DIR})

# Posts WM_CLOSE to a window by its title: how the tests close the launcher as a player would.
add_executable(close_window ${program_tests}/close_window.cpp)
target_link_options(close_window PRIVATE -municode)
target_link_libraries(close_window PRIVATE lorv_warnings)

# The start benchmark's floor (bench/start.sh): the toolkit's own start to its first drawn window.
add_executable(empty_window ${CMAKE_SOURCE_DIR}/bench/empty_window.cpp)
set_target_properties(empty_window PROPERTIES WIN32_EXECUTABLE ON)
target_link_libraries(empty_window PRIVATE Qt6::Widgets lorv_warnings)

# Holds a file open without sharing it for a while: a virus scanner, or the game itself.
add_executable(hold_file ${program_tests}/hold_file.cpp)
target_link_options(hold_file PRIVATE -municode)
target_link_libraries(hold_file PRIVATE lorv_warnings)

# Writes the user's Internet settings (the proxy) in the prefix, as the Internet options do.
add_executable(internet_settings ${program_tests}/internet_settings.cpp)
target_link_libraries(internet_settings PRIVATE lorv_test_support lorv_warnings)

set(store_state ${CMAKE_BINARY_DIR}/tests/store)
add_test(NAME windows.store_start COMMAND ${program_tests}/windows_store.sh start ${store_state}
    ${LORV_HOST_BUILD_DIR} $<TARGET_FILE:lorv_demo_client>)
add_test(NAME windows.store_stop COMMAND ${program_tests}/windows_store.sh stop ${store_state})
set_tests_properties(windows.store_start PROPERTIES FIXTURES_SETUP windows_store LABELS windows TIMEOUT 300)
set_tests_properties(windows.store_stop PROPERTIES FIXTURES_CLEANUP windows_store LABELS windows TIMEOUT 60)

# A proxy in front of the store for a host only it knows (windows_proxy.sh).
set(proxy_state ${CMAKE_BINARY_DIR}/tests/proxy)
add_test(NAME windows.proxy_start COMMAND ${program_tests}/windows_proxy.sh start ${proxy_state} ${store_state})
add_test(NAME windows.proxy_stop COMMAND ${program_tests}/windows_proxy.sh stop ${proxy_state})
set_tests_properties(windows.proxy_start PROPERTIES FIXTURES_SETUP windows_proxy FIXTURES_REQUIRED windows_store
    LABELS windows TIMEOUT 60)
set_tests_properties(windows.proxy_stop PROPERTIES FIXTURES_CLEANUP windows_proxy LABELS windows TIMEOUT 60)

# A prefix of its own, whose windows go to the X display (the other tests' prefix has none).
set(gui_prefix ${CMAKE_BINARY_DIR}/wineprefix-x11)
add_test(NAME windows.wine_x11_prefix COMMAND env WINE_GRAPHICS=x11 ${CMAKE_SOURCE_DIR}/scripts/wine.sh prepare ${gui_prefix})
set_tests_properties(windows.wine_x11_prefix PROPERTIES FIXTURES_SETUP wine_x11 LABELS windows TIMEOUT 400)
# The programs run with Wine's heap checking (scripts/wine.sh run): a heap fault any of them met
# fails this test, also one in a program a test ended itself.
add_test(NAME windows.wine_x11_heap_check COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine.sh heap-check ${gui_prefix})
set_tests_properties(windows.wine_x11_heap_check PROPERTIES FIXTURES_CLEANUP wine_x11 LABELS windows TIMEOUT 60)

foreach(test_name
        ProgramsDeclareThemselvesToWindowsAndAreSigned
        UpdatesAnInstallOneUpdateBehindAndPlayStartsTheClient
        ReplacesItsOwnExecutableAndTheNextStartDeletesTheOldOne
        InstallerInstallsAStartingLauncherAndUninstallerRemovesIt
        FilesOtherProgramsHoldReadOnlyFilesAndLongPaths
        ListedSizesBeyondTheFreeSpaceStopTheRunAtOnce
        UpdatesALargeFileFromItsBlockMap
        AQuickStartTakesUnchangedFilesFromItsRecord
        UpdatesThroughTheProxySetInTheInternetSettings
        UpdatesThroughTheProxyTheInternetSettingsScriptNames
        InstallsIntoAFolderOfItsOwnAndUninstallsOnlyItsOwn
        AnInstallOrRemovalWaitsForTheRunningLauncher
        InstallerPagesAsAPlayerSeesThem)
    add_test(NAME windows.program.${test_name}
        COMMAND ${LORV_HOST_BUILD_DIR}/bin/windows_program_tests --gtest_filter=WindowsProgram.${test_name})
    set_tests_properties(windows.program.${test_name} PROPERTIES
        LABELS windows TIMEOUT 400
        FIXTURES_REQUIRED "windows_store;wine_x11"
        RESOURCE_LOCK wine_x11
        ENVIRONMENT "LORV_WINDOWS_BUILD_DIR=${CMAKE_BINARY_DIR};LORV_WINDOWS_STORE=${store_state};LORV_WINDOWS_PROXY=${proxy_state};LORV_WINEPREFIX=${gui_prefix};LORV_WINE_SH=${CMAKE_SOURCE_DIR}/scripts/wine.sh;LORV_COMPANY_NAME=${LORV_COMPANY_NAME};LORV_COPYRIGHT=${LORV_COPYRIGHT}")
endforeach()
foreach(test_name UpdatesThroughTheProxySetInTheInternetSettings UpdatesThroughTheProxyTheInternetSettingsScriptNames)
    set_tests_properties(windows.program.${test_name} PROPERTIES FIXTURES_REQUIRED "windows_store;windows_proxy;wine_x11")
endforeach()

# Signing with an operator's certificate (PEM, encrypted PEM, PKCS#12 and its password), which a
# build signed with the test certificate never takes.
add_test(NAME windows.signing_with_the_operators_certificate
    COMMAND ${program_tests}/signing_test.sh $<TARGET_FILE:close_window>)
set_tests_properties(windows.signing_with_the_operators_certificate PROPERTIES LABELS windows TIMEOUT 120)
