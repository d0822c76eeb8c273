# Instrumented builds of the whole project (see scripts/sanitize.sh, `make test-sanitize`):
#   LORV_SANITIZE=address  AddressSanitizer with UndefinedBehaviorSanitizer
#   LORV_SANITIZE=thread   ThreadSanitizer
#   LORV_SANITIZE=fuzzer   libFuzzer targets (clang only) over ASan and UBSan
# Every finding stops the program: UBSan does not recover, and the runtime options that
# scripts/sanitize.sh sets make ASan and TSan halt at their first report.
set(LORV_SANITIZE "" CACHE STRING "Sanitizer build: address, thread, fuzzer, or empty for none")
set_property(CACHE LORV_SANITIZE PROPERTY STRINGS "" address thread fuzzer)

if(LORV_SANITIZE STREQUAL "")
    return()
endif()

# Frames stay readable in reports, and -O1 keeps the instrumented suite quick to build.
set(lorv_sanitize_common -fno-omit-frame-pointer -O1 -g)
if(LORV_SANITIZE STREQUAL "address")
    set(lorv_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=all)
    set(lorv_sanitize_link -fsanitize=address,undefined)
elseif(LORV_SANITIZE STREQUAL "thread")
    set(lorv_sanitize_flags -fsanitize=thread)
    set(lorv_sanitize_link -fsanitize=thread)
elseif(LORV_SANITIZE STREQUAL "fuzzer")
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "LORV_SANITIZE=fuzzer needs clang++ (libFuzzer)")
    endif()
    # Coverage feedback for every object of ours; only the fuzz targets link libFuzzer's main.
    set(lorv_sanitize_flags -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all)
    set(lorv_sanitize_link -fsanitize=address,undefined)
else()
    message(FATAL_ERROR "LORV_SANITIZE must be address, thread or fuzzer, not '${LORV_SANITIZE}'")
endif()

if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 15)
    # std::source_location for clang 14 with libstdc++ (see the header).
    add_compile_options(-include ${CMAKE_CURRENT_LIST_DIR}/clang14_source_location.h)
endif()
add_compile_options(${lorv_sanitize_common} ${lorv_sanitize_flags})
add_link_options(${lorv_sanitize_link})
# The instrumented code is checked for faults, not for warnings: the plain build does that.
set(LORV_WERROR OFF)
message(STATUS "LorvOnline: ${LORV_SANITIZE} sanitizer build with ${CMAKE_CXX_COMPILER_ID}")
