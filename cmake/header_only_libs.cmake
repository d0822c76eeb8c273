# nlohmann-json and {fmt} for the Windows builds: header-only, from the build machine's Debian
# packages, as the targets the Linux build gets from their CMake packages. Only their own
# folders are made visible: the machine's C library headers must stay out of the way.
if(TARGET nlohmann_json::nlohmann_json)
    return()
endif()
find_path(LORV_NLOHMANN_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_path(LORV_FMT_INCLUDE fmt/format.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(lorv_header_only_dir ${CMAKE_BINARY_DIR}/header_only)
file(MAKE_DIRECTORY ${lorv_header_only_dir})
file(CREATE_LINK ${LORV_NLOHMANN_INCLUDE}/nlohmann ${lorv_header_only_dir}/nlohmann SYMBOLIC)
file(CREATE_LINK ${LORV_FMT_INCLUDE}/fmt ${lorv_header_only_dir}/fmt SYMBOLIC)

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${lorv_header_only_dir})
add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt SYSTEM INTERFACE ${lorv_header_only_dir})
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)
