# Fails when a thread_local of the program's sources is declared without PerThread<...>
# (base/per_thread.h), which lets only types without a destructor be thread_local: on Windows
# their destructors run after the thread's storage has been freed.
# Run as a test: cmake -DSOURCE_DIR=<project root> -P cmake/check_thread_locals.cmake
cmake_policy(SET CMP0009 NEW)
if(NOT SOURCE_DIR)
    set(SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/..)
endif()
get_filename_component(SOURCE_DIR ${SOURCE_DIR} ABSOLUTE)

set(globs "")
foreach(folder base platform app update launch news ui tools tests bench)
    list(APPEND globs ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
endforeach()
file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${globs})

set(problems 0)
foreach(file IN LISTS files)
    if(file STREQUAL "base/per_thread.h")
        continue()
    endif()
    file(STRINGS ${SOURCE_DIR}/${file} lines REGEX "thread_local")
    foreach(line IN LISTS lines)
        # Comments may name the word; declarations must wrap their type.
        if(line MATCHES "^[ \t]*//" OR line MATCHES "thread_local[ \t]+(static[ \t]+)?(const[ \t]+)?PerThread<")
            continue()
        endif()
        message("${file}: thread_local without PerThread<...>: ${line}")
        math(EXPR problems "${problems} + 1")
    endforeach()
endforeach()
if(problems GREATER 0)
    message(FATAL_ERROR "thread_locals: ${problems} declaration(s) without PerThread<...> (base/per_thread.h)")
endif()
list(LENGTH files checked)
if(checked EQUAL 0)
    message(FATAL_ERROR "thread_locals: no files found under ${SOURCE_DIR}")
endif()
message("thread_locals: ${checked} files, every thread_local without a destructor")
