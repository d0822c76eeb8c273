// Asks a top-level window to close, as its close button would: posts WM_CLOSE to every window
// with exactly this title. For the tests of the Windows program, which drive it from outside.
// Usage: close_window "LorvOnline - LorvOnline". Exit code 0 when a window was found.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    int found = 0;
    for (HWND w = ::FindWindowW(nullptr, argv[1]); w != nullptr;
         w = ::FindWindowExW(nullptr, w, nullptr, argv[1])) {
        ::PostMessageW(w, WM_CLOSE, 0, 0);
        ++found;
    }
    return found > 0 ? 0 : 1;
}
