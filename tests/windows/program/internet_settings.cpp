// Writes the user's Internet settings as Windows' Internet options do, for the tests of the
// Windows program, which drive it from outside.
// Usage: internet_settings [--auto-detect] [--script URL] [--proxy LIST] [--bypass LIST]
// Exit code 0 once written, 1 when the registry refused, 2 for a wrong command line.
#include <exception>
#include <iostream>
#include <string>

#include "windows_support.h"

int main(int argc, char** argv) {
    lorv::test::InternetSettings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--auto-detect") {
            settings.auto_detect = true;
            continue;
        }
        if (i + 1 == argc) return 2;
        const std::string value = argv[++i];
        if (option == "--script") {
            settings.script_url = value;
        } else if (option == "--proxy") {
            settings.proxy = value;
        } else if (option == "--bypass") {
            settings.bypass = value;
        } else {
            return 2;
        }
    }
    try {
        lorv::test::write_internet_settings(settings);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
}
