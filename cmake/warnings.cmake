# lorv_warnings: the strict warnings every target of ours gets, in the main build and in the
# Windows build alike. LORV_WERROR makes them errors.
add_library(lorv_warnings INTERFACE)
target_compile_options(lorv_warnings INTERFACE -Wall -Wextra -Wpedantic -Wnon-virtual-dtor
    $<$<BOOL:${LORV_WERROR}>:-Werror>)
