# The Windows tests of `make test`, driven from this build: the parts of the program that need
# neither Qt nor libcurl, and their tests, cross compiled with mingw-w64
# (cmake/mingw-w64-x86_64.cmake) in build/windows-tests, from the project in tests/windows. Its
# tests join this build's CTest run and execute under Wine (scripts/wine.sh), labelled "windows".
# The whole Windows program is a build of its own (`make windows`, in build/windows).
option(LORV_WINDOWS_TESTS "Build the Windows parts with mingw-w64 and run their tests under Wine" ON)
if(NOT LORV_WINDOWS_TESTS)
    return()
endif()

include(ExternalProject)
set(LORV_WINDOWS_BUILD_DIR ${CMAKE_BINARY_DIR}/windows-tests)
cmake_host_system_information(RESULT lorv_cores QUERY NUMBER_OF_LOGICAL_CORES)
ExternalProject_Add(lorv_windows
    SOURCE_DIR ${CMAKE_SOURCE_DIR}/tests/windows
    BINARY_DIR ${LORV_WINDOWS_BUILD_DIR}
    CMAKE_GENERATOR Ninja
    CMAKE_ARGS
        -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
        # For tests: no debug information, which would make every static program huge, and
        # -O1, which builds in half the time of -O3 and spares GCC 12's false -Wrestrict and
        # -Warray-bounds alarms inside std::string.
        -DCMAKE_BUILD_TYPE=Release
        "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -DNDEBUG"
        -DLORV_WERROR=${LORV_WERROR}
        -DLORV_SERVER_HOST=${LORV_SERVER_HOST}
        -DLORV_SITE_NAME=${LORV_SITE_NAME}
        -DLORV_STORE_PUBLIC_KEY=${LORV_STORE_PUBLIC_KEY}
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> -j ${lorv_cores}
    BUILD_ALWAYS ON  # its own build decides what is out of date
    INSTALL_COMMAND "")

# CTest reads the Windows build's tests as those of a sub-folder of this build. Before that
# build exists, a failing test says so instead of the Windows tests going missing silently.
file(WRITE ${CMAKE_BINARY_DIR}/windows_tests.cmake "\
if(EXISTS \"${LORV_WINDOWS_BUILD_DIR}/CTestTestfile.cmake\")
    subdirs(\"${LORV_WINDOWS_BUILD_DIR}\")
else()
    add_test(windows.not_built sh -c \"echo 'The Windows build is missing: build first (cmake --build build)'; exit 1\")
endif()
")
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/windows_tests.cmake)
