#pragma once
#include <thread>

namespace lorv {

// The system's font configuration read on a thread of its own while the toolkit's trial start
// runs in its copy of the process: the window's first text would wait for it otherwise (on
// Linux, fontconfig parses its configuration files, some 3 ms, before the toolkit lists the
// fonts), and the program only waits for the copy then. The toolkit takes the configuration
// already read. Linux: font_config_ahead_fontconfig.cpp. Windows: nothing to read ahead, the
// system holds its fonts (font_config_ahead_win32.cpp).
class FontConfigAhead {
public:
    FontConfigAhead();
    ~FontConfigAhead();  // waits for the reading: the toolkit starts after it
    FontConfigAhead(const FontConfigAhead&) = delete;
    FontConfigAhead& operator=(const FontConfigAhead&) = delete;

private:
    std::thread reader_;
};

}  // namespace lorv
