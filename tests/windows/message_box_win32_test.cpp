// The message box on Windows: MessageBoxW with the caption, the text and the icon asked for,
// one OK button and no owner. A watcher finds the box on the screen, reads it and presses OK.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/paths.h"
#include "platform/platform.h"

namespace lorv::platform {
namespace {

struct ShownBox {
    bool found = false;
    std::wstring caption;
    std::vector<std::wstring> texts;
    std::vector<std::wstring> buttons;
    HICON icon = nullptr;
    HWND owner = nullptr;
};

std::wstring text_of(HWND window) {
    wchar_t buf[512];
    const int n = ::GetWindowTextW(window, buf, 512);
    return std::wstring(buf, n > 0 ? n : 0);
}

std::wstring class_of(HWND window) {
    wchar_t buf[64];
    const int n = ::GetClassNameW(window, buf, 64);
    return std::wstring(buf, n > 0 ? n : 0);
}

BOOL CALLBACK read_control(HWND control, LPARAM param) {
    auto& box = *reinterpret_cast<ShownBox*>(param);
    const auto kind = class_of(control);
    if (_wcsicmp(kind.c_str(), L"Button") == 0) {
        box.buttons.push_back(text_of(control));
    } else if (_wcsicmp(kind.c_str(), L"Static") == 0) {
        if ((::GetWindowLongW(control, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
            box.icon = reinterpret_cast<HICON>(::SendMessageW(control, STM_GETICON, 0, 0));
        else if (const auto text = text_of(control); !text.empty())
            box.texts.push_back(text);
    }
    return TRUE;
}

// Waits for a dialog with this caption, reads it, and presses its OK button.
ShownBox press_ok_on(const std::wstring& caption) {
    ShownBox box;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (HWND dialog = ::FindWindowW(L"#32770", caption.c_str())) {
            box.found = true;
            box.caption = text_of(dialog);
            box.owner = ::GetWindow(dialog, GW_OWNER);
            ::EnumChildWindows(dialog, read_control, reinterpret_cast<LPARAM>(&box));
            ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
            return box;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return box;
}

TEST(MessageBoxWin32, ShowsTheTextAndCaptionWithOneOkButtonAndTheIconAskedFor) {
    struct Case {
        std::string text;
        std::string caption;
        MessageIcon icon;
        LPCWSTR system_icon;  // a resource number, as the system's icons are named
    } const cases[] = {
        {"O LorvOnline ja esta em execucao.", "LorvOnline ação", MessageIcon::Information,
         reinterpret_cast<LPCWSTR>(IDI_INFORMATION)},
        {"Erro fatal: linha 1\nlinha 2", "LorvUpdater - Erro", MessageIcon::Error,
         reinterpret_cast<LPCWSTR>(IDI_ERROR)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption);
        ShownBox box;
        std::thread watcher([&] { box = press_ok_on(u8path(c.caption).wstring()); });
        message_box(c.text, c.caption, c.icon);  // returns once OK is pressed
        watcher.join();
        ASSERT_TRUE(box.found);
        EXPECT_EQ(box.caption, u8path(c.caption).wstring());
        EXPECT_EQ(box.texts, std::vector<std::wstring>{u8path(c.text).wstring()});
        EXPECT_EQ(box.buttons, std::vector<std::wstring>{L"OK"});
        EXPECT_EQ(box.icon, ::LoadIconW(nullptr, c.system_icon));
        EXPECT_EQ(box.owner, nullptr);
    }
}

}  // namespace
}  // namespace lorv::platform
