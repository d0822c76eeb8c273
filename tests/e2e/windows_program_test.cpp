// The whole Windows program as players get it (LorvOnline.exe, its installer), under Wine in
// real windows on a private Xvfb, against the demo store served by nginx. Run by the Windows
// build's CTest (`make test-windows`, tests/windows/program/tests.cmake), which names the
// Windows build, the store and the Wine prefix in the environment.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QString>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <thread>

#include "base/paths.h"
#include "launcher_screen.h"
#include "pe_image.h"
#include "support/block_maps.h"
#include "support/test_support.h"
#include "update/block_map.h"
#include "update/md5.h"
#include "x_display.h"

namespace lorv {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

std::string env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        throw std::runtime_error(std::string(name) +
                                 " is not set: run these tests from the Windows build's CTest");
    return value;
}

const fs::path windows_build = env("LORV_WINDOWS_BUILD_DIR");
const fs::path store_state = env("LORV_WINDOWS_STORE");
const std::string base_url = [] {
    std::string url = test::read_file(store_state / "base_url");
    while (!url.empty() && url.back() == '\n') url.pop_back();
    return url;
}();
const fs::path store = store_state / "store";

constexpr const char* WINDOW_TITLE = "LorvOnline - LorvOnline";
const QColor GOLD("#c5a059"), GREEN("#00cc44"), RED("#cc3333");
const QColor PROGRESS("#3096fa");  // the fill of a progress bar, in Wine's theme

// A path of this machine as Wine's programs see it: drive Z: is the root.
std::string windows_path(const fs::path& path) {
    std::string out = "Z:" + path.string();
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
}

std::string shot(const std::string& name) {
    return (windows_build / "screenshots" / ("windows_" + name + ".png")).string();
}

std::string log_of(const fs::path& install) {
    const auto log = install / "LorvOnline.log";
    return fs::exists(log) ? test::read_file(log) : std::string();
}

// A manifest's file list of one file holding `bytes`.
nlohmann::json one_entry(const std::string& path, const std::string& bytes) {
    return nlohmann::json::array({nlohmann::json::array({path, Md5::hex_of(bytes)})});
}

// Waits for `text` in the launcher's log; gives up at once when the run has failed.
bool log_shows(const fs::path& install, const std::string& text, int seconds = 120) {
    bool found = false;
    test::wait_until(
        [&] {
            const auto log = log_of(install);
            found = log.find(text) != std::string::npos;
            return found || log.find("Erro fatal") != std::string::npos ||
                   log.find("Erro de conexao") != std::string::npos;
        },
        seconds);
    return found;
}

// How many times `needle` occurs in `text`.
std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

// Windows programs of the test prefix, with their windows on `display`. Every program of the
// prefix is ended when the object goes, so a test never meets the previous one's.
class Wine {
public:
    explicit Wine(const test::XDisplay& display) : display_(display) { stop(); }
    ~Wine() { stop(); }
    Wine(const Wine&) = delete;
    Wine& operator=(const Wine&) = delete;

    std::unique_ptr<test::ChildProcess> start(
        const std::vector<std::string>& args, const fs::path& cwd,
        std::vector<std::pair<std::string, std::string>> extra = {}) const {
        std::vector<std::string> argv{env("LORV_WINE_SH"), "run", env("LORV_WINEPREFIX")};
        argv.insert(argv.end(), args.begin(), args.end());
        extra.emplace_back("WINE_GRAPHICS", "x11");
        extra.emplace_back("DISPLAY", display_.name());
        return std::make_unique<test::ChildProcess>(argv, cwd, extra);
    }

    // Runs a program to its end; its exit code.
    int run(const std::vector<std::string>& args, const fs::path& cwd, double seconds = 60) const {
        return start(args, cwd)->wait(seconds);
    }

    // Asks the launcher's window to close, as its close button does.
    void close_launcher_window() const {
        EXPECT_EQ(run({(windows_build / "bin" / "close_window.exe").string(), WINDOW_TITLE}, "/"), 0);
    }

private:
    static void stop() {
        (void)std::system(
            (env("LORV_WINE_SH") + " stop " + env("LORV_WINEPREFIX") + " >/dev/null 2>&1").c_str());
    }

    const test::XDisplay& display_;
};

test::LauncherWindow find_window(const test::XDisplay& display) {
    return test::find_launcher_window(display, shot("no_launcher_window"));
}

// Grabs the screen into the test's picture `name` once the launcher's status shows in the colour
// of a failed run (the status the picture is for).
void shoot_failed_status(const test::XDisplay& display, const test::LauncherWindow& window,
                         const std::string& name) {
    EXPECT_TRUE(test::wait_for_screen(
        display, shot(name),
        [&](const QImage& screen) { return test::shows_status_in(screen, window, RED); }))
        << "no failed run's status; the screen is in " << shot(name);
}

// Every file of a folder, by its path relative to the folder.
std::map<std::string, fs::path> files_under(const fs::path& root) {
    std::map<std::string, fs::path> out;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) out[fs::relative(entry.path(), root).generic_string()] = entry.path();
    return out;
}

// A picture of one colour, encoded as `format` (PNG, JPEG, WEBP).
std::string picture(int w, int h, const QColor& colour, const char* format) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format)) throw std::runtime_error(std::string("cannot encode ") + format);
    return bytes.toStdString();
}

// A news feed beside the demo store's with one picture of each format the cards show, each in
// a colour of its own, small enough that the three cards fit in the window.
const std::array<std::pair<const char*, QColor>, 3> FEED_PICTURES{
    {{"PNG", QColor("#d02020")}, {"JPEG", QColor("#20b040")}, {"WEBP", QColor("#2060e0")}}};

std::string publish_picture_feed() {
    const auto folder = store / "picture_feed";
    fs::create_directories(folder);
    nlohmann::json items = nlohmann::json::array();
    for (const auto& [format, colour] : FEED_PICTURES) {
        const std::string name = std::string("picture.") + format;
        test::write_file(folder / name, picture(800, 40, colour, format));
        items.push_back({{"title", std::string("Imagem ") + format},
                         {"body", "Uma imagem."},
                         {"date", "2026-12-14"},
                         {"type", "news"},
                         {"image", base_url + "/picture_feed/" + name}});
    }
    test::write_file(folder / "news.json", nlohmann::json{{"news", items}}.dump());
    return base_url + "/picture_feed/news.json";
}

std::string lock_holder(const fs::path& lock) { return fs::exists(lock) ? test::read_file(lock) : ""; }

// Publishes `files` (path, content) in a store folder of its own with an unsigned manifest that
// lists each size; returns the manifest's address. Both addresses begin with `store_url`, the
// store's own by default.
std::string publish(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files,
                    const std::string& store_url = base_url) {
    const auto folder = store / name;
    fs::remove_all(folder);
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& [path, content] : files) {
        test::write_file(folder / "client" / fs::path(path), content);
        entries.push_back({path, Md5::hex_of(content), content.size()});
    }
    test::write_file(folder / "index.json",
                     test::manifest_text(store_url + "/" + name + "/client/", entries));
    return store_url + "/" + name + "/index.json";
}

// The settings of a launcher that updates from `manifest_url`.
std::string settings_for(const std::string& manifest_url) {
    return nlohmann::json{{"MANIFEST_URL", manifest_url}, {"NEWS_URL", base_url + "/api/updater/news.json"}}
        .dump();
}

// The launcher's list of the game's files it installed, as text (it is UTF-16LE on disk).
std::string installed_list(const fs::path& install) {
    const auto file = install / ".lorv_installed_files.txt";
    const auto bytes = fs::exists(file) ? test::read_file(file) : std::string();
    std::u16string text;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
        text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                      static_cast<unsigned char>(bytes[i + 1]) << 8);
    return QString::fromStdU16String(text).toStdString();
}

// The CA that signed this build's programs: the build's own test CA, unless the operator's
// certificate signed them (then the system's CAs).
std::optional<fs::path> test_ca() {
    const auto identity = test::read_file(windows_build / "signing" / "identity");
    if (!identity.starts_with("test")) return std::nullopt;
    return windows_build / "signing" / "test-ca.pem";
}

// Whether osslsigncode finds a valid Authenticode signature on `file`, issued by `ca` (by default
// the CA that signed the build).
bool signed_by(const fs::path& file, std::optional<fs::path> ca = test_ca()) {
    const auto command = fmt::format("osslsigncode verify {} -in '{}' >/dev/null 2>&1",
                                     ca ? "-CAfile '" + ca->string() + "'" : std::string(), file.string());
    return std::system(command.c_str()) == 0;
}

// Ends the launcher's window and its process, as a player closing it.
void close_launcher(const Wine& wine, test::ChildProcess& launcher, const fs::path& install) {
    wine.close_launcher_window();
    EXPECT_EQ(launcher.wait(30), 0) << log_of(install);
}

// A player's first session with the Windows program: an install one update behind the demo
// store, updated in place; the window at READY with news whose PNG, JPEG and WebP pictures
// show; Play starts the Windows demo client, whose handshake check passes; closing the window
// ends the launcher with exit code 0 and removes the session file.
TEST(WindowsProgram, UpdatesAnInstallOneUpdateBehindAndPlayStartsTheClient) {
    test::XDisplay display("1280x800x24");
    Wine wine(display);
    test::TempDir temp;
    const auto install = temp / "install";
    const auto lock = temp / "lorvonline.lock";
    const auto report = temp / "client.json";
    ASSERT_EQ(std::system(fmt::format("'{}/scripts/demo_install.sh' '{}' '{}' '{}' '{}' '{}' '{}'",
                                      LORV_SOURCE_DIR, store.string(), install.string(), base_url,
                                      windows_path(lock), (windows_build / "LorvOnline.exe").string(),
                                      (windows_build / "lorv.ico").string())
                              .c_str()),
              0);

    auto config = nlohmann::json::parse(test::read_file(install / "updater_config.json"));
    config["NEWS_URL"] = publish_picture_feed();
    // The demo store is signed: the manifest's signature is checked as on Linux.
    auto key = test::read_file(store_state / "store_public_key");
    key.erase(key.find_last_not_of('\n') + 1);
    config["STORE_PUBLIC_KEY"] = key;
    test::write_file(install / "updater_config.json", config.dump());

    auto launcher = wine.start({(install / "LorvOnline.exe").string()}, install,
                               {{"LORV_DEMO_CLIENT_REPORT", windows_path(report)}});
    std::size_t outdated = 0;
    ASSERT_TRUE(test::wait_until(
        [&] {
            const auto log = log_of(install);
            const auto at = log.find("Integridade: ");
            if (at != std::string::npos) outdated = std::stoul(log.substr(at + 13));
            return outdated > 0 && count_of(log, "] OK: ") >= outdated &&
                   log.find("News OK: 3") != std::string::npos;
        },
        240))
        << log_of(install);
    const auto log = log_of(install);
    EXPECT_THAT(log, Not(HasSubstr("Falha em")));
    EXPECT_THAT(log, Not(HasSubstr("News image falhou")));
    EXPECT_THAT(log, HasSubstr("Icone da janela: "));
    EXPECT_THAT(log, HasSubstr("Manifest assinado: versao "));
    EXPECT_TRUE(fs::exists(install / ".lorv_manifest_state.json"));
    for (const auto& [path, file] : files_under(store / "client")) {
        ASSERT_TRUE(fs::exists(install / path)) << path;
        EXPECT_EQ(Md5::hex_of(test::read_file(install / path)), Md5::hex_of(test::read_file(file))) << path;
    }

    // READY: the window at its size, the ring full and gold, the status in the success colour,
    // and the three pictures in their cards. Waited for on the screen: the ring eases to 100%,
    // and Play, clicked below, is enabled by a post to the window.
    const auto window = find_window(display);
    EXPECT_EQ(window.width, 780);
    EXPECT_EQ(window.height, 500);
    const auto pictures_shown = [&](const QImage& screen) {
        return std::all_of(FEED_PICTURES.begin(), FEED_PICTURES.end(), [&](const auto& picture) {
            return test::pixels_near(screen, window.news(), picture.second, 30) > 2000;
        });
    };
    (void)test::wait_for_screen(display, shot("ready"), [&](const QImage& screen) {
        return test::shows_ring_in(screen, window, GOLD) && test::shows_status_in(screen, window, GREEN) &&
               test::shows_play_enabled(screen, window) && pictures_shown(screen);
    });  // what the grab lacks, the checks below name
    QImage screen(QString::fromStdString(shot("ready")));
    ASSERT_FALSE(screen.isNull());
    EXPECT_TRUE(test::shows_play_enabled(screen, window));
    EXPECT_GT(test::pixels_near(screen, window.ring(), GOLD, 20), 3000);
    EXPECT_GT(test::pixels_near(screen, window.status(), GREEN, 20), 50);
    for (const auto& [format, colour] : FEED_PICTURES)
        EXPECT_GT(test::pixels_near(screen, window.news(), colour, 30), 2000) << format << " picture";

    // A second copy in the same account refuses to start, with its message box.
    auto second = wine.start({(install / "LorvOnline.exe").string()}, install);
    EXPECT_TRUE(test::wait_until(
        [&] { return !display.run("xdotool search --onlyvisible --name '^LorvOnline$'").empty(); }, 60));
    display.screenshot(shot("second_copy"));
    EXPECT_EQ(wine.run({(windows_build / "bin" / "close_window.exe").string(), "LorvOnline"}, "/"), 0);
    EXPECT_EQ(second->wait(30), 0);

    test::click_play(display, window);
    // The client may still be writing its report: read once it is whole JSON.
    nlohmann::json got;
    ASSERT_TRUE(test::wait_until(
        [&] {
            if (!fs::exists(report)) return false;
            got = nlohmann::json::parse(test::read_file(report), nullptr, false);
            return !got.is_discarded();
        },
        60))
        << log_of(install);
    const auto session_file = install / "runtime" / ".lorv_session";
    const auto token = test::read_file(session_file);
    EXPECT_TRUE(test::is_session_token(token)) << token;
    EXPECT_TRUE(got["accepted"].get<bool>()) << got["report"].get<std::string>();
    EXPECT_EQ(got["args"], nlohmann::json::array({"--lorv-token=" + token, "--updated"}));
    EXPECT_EQ(got["session"], token);
    EXPECT_EQ(std::to_string(got["parent_pid"].get<long long>()), lock_holder(lock));
    EXPECT_EQ(got["parent_name"], "LorvOnline.exe");
    EXPECT_EQ(got["working_dir"], windows_path(install / "runtime"));
    // The demo client's window opens over the launcher's ring: moved aside first.
    std::string client_window;
    EXPECT_TRUE(test::wait_until(
        [&] {
            const auto ids = display.run("xdotool search --onlyvisible --name '^LorvOnline demo client$'");
            client_window = ids.substr(0, ids.find('\n'));
            return !client_window.empty();
        },
        30));
    if (!client_window.empty())
        display.run(
            fmt::format("xdotool windowmove {} {} {}", client_window, window.x + window.width, window.y));
    (void)test::wait_for_screen(display, shot("playing"), [&](const QImage& grab) {
        return test::shows_ring_in(grab, window, GREEN);
    });  // the check below names what the grab lacks
    screen.load(QString::fromStdString(shot("playing")));
    EXPECT_GT(test::pixels_near(screen, window.ring(), GREEN, 20), 3000) << "the ring at RUNNING";

    wine.close_launcher_window();
    EXPECT_EQ(launcher->wait(30), 0) << log_of(install);
    EXPECT_FALSE(fs::exists(session_file));
    EXPECT_FALSE(fs::exists(lock));
    EXPECT_THAT(log_of(install), HasSubstr("Encerrado."));
    EXPECT_THAT(log_of(install), Not(HasSubstr(token)));
}

// The launcher listed in the manifest: the running LorvOnline.exe is moved aside and the new one
// takes its place; the next start runs the new one, which deletes the old one.
TEST(WindowsProgram, ReplacesItsOwnExecutableAndTheNextStartDeletesTheOldOne) {
    test::XDisplay display;
    Wine wine(display);
    test::TempDir temp;
    const auto install = temp / "install";
    const auto lock = temp / "lorvonline.lock";
    fs::create_directories(install);
    const auto current = test::read_file(windows_build / "LorvOnline.exe");
    // A program still, with other bytes: data after the image's end.
    const auto next = current + std::string("\0next launcher", 14);

    const auto folder = store / "self_update";
    fs::create_directories(folder / "client");
    test::write_file(folder / "client" / "LorvOnline.exe", next);
    test::write_file(folder / "index.json", test::manifest_text(base_url + "/self_update/client/",
                                                                one_entry("LorvOnline.exe", next)));
    test::write_file(install / "LorvOnline.exe", current);
    test::write_file(install / "updater_config.json",
                     nlohmann::json{{"MANIFEST_URL", base_url + "/self_update/index.json"},
                                    {"NEWS_URL", base_url + "/api/updater/news.json"},
                                    {"LOCK_FILE", windows_path(lock)}}
                         .dump());

    auto first = wine.start({(install / "LorvOnline.exe").string()}, install);
    ASSERT_TRUE(log_shows(install, "OK: LorvOnline.exe")) << log_of(install);
    EXPECT_THAT(log_of(install), HasSubstr("LorvOnline.exe esta em execucao"));
    EXPECT_EQ(test::read_file(install / "LorvOnline.exe"), next);
    EXPECT_EQ(test::read_file(install / "LorvOnline.exe.old"), current);
    find_window(display);
    wine.close_launcher_window();
    EXPECT_EQ(first->wait(30), 0) << log_of(install);

    auto second = wine.start({(install / "LorvOnline.exe").string()}, install);
    ASSERT_TRUE(log_shows(install, "Integridade: 0 de 1 desatualizado(s)")) << log_of(install);
    EXPECT_FALSE(fs::exists(install / "LorvOnline.exe.old"));
    find_window(display);
    wine.close_launcher_window();
    EXPECT_EQ(second->wait(30), 0) << log_of(install);
}

// What Windows reads from the programs before it runs them: the manifest (run as the player,
// Windows 10 and 11, long paths, per-monitor DPI, Common Controls 6, UTF-8 as the ANSI code
// page), a PE header for Windows 10, the version information with the publisher's real names,
// and the Authenticode signature, which only the build's CA verifies.
TEST(WindowsProgram, ProgramsDeclareThemselvesToWindowsAndAreSigned) {
    const auto setup = windows_build / "LorvOnline-2.1.0-setup.exe";
    const std::string company = env("LORV_COMPANY_NAME");
    const std::string copyright = env("LORV_COPYRIGHT");
    EXPECT_NE(company, "LorvOnline");
    EXPECT_NE(copyright, "MIT License");
    const struct {
        const char* file;
        std::uint16_t subsystem;  // 2: a window program; 3: a console program
    } programs[] = {{"LorvOnline.exe", 2}, {"lorv-manifest.exe", 3}};
    for (const auto& program : programs) {
        SCOPED_TRACE(program.file);
        const test::PeImage image(windows_build / program.file);
        EXPECT_EQ(image.subsystem(), program.subsystem);
        EXPECT_EQ(image.subsystem_version_major(), 10);
        EXPECT_EQ(image.subsystem_version_minor(), 0);
        EXPECT_EQ(image.os_version_major(), 10);
        EXPECT_EQ(image.os_version_minor(), 0);
        // HIGH_ENTROPY_VA, DYNAMIC_BASE, NX_COMPAT, TERMINAL_SERVER_AWARE.
        for (const std::uint16_t flag : {0x0020, 0x0040, 0x0100, 0x8000})
            EXPECT_TRUE(image.dll_characteristics() & flag) << std::hex << flag;

        // The manifest: resource 1 of type RT_MANIFEST (24), the one the loader reads.
        const auto manifest = image.resource(24, 1);
        ASSERT_TRUE(manifest);
        const auto has = [&](const std::string& pattern) {
            return std::regex_search(*manifest, std::regex(pattern));
        };
        EXPECT_TRUE(has(R"(<requestedExecutionLevel\s+level="asInvoker"\s+uiAccess="false"\s*/>)"));
        EXPECT_TRUE(has(R"(<supportedOS\s+Id="\{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a\}"\s*/>)"));
        EXPECT_TRUE(has(
            R"(<longPathAware\s+xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>)"));
        EXPECT_TRUE(has(
            R"(<dpiAwareness\s+xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2</dpiAwareness>)"));
        EXPECT_TRUE(has(
            R"(<dpiAware\s+xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true/pm</dpiAware>)"));
        EXPECT_TRUE(has(
            R"(<activeCodePage\s+xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8</activeCodePage>)"));
        EXPECT_TRUE(has(
            R"(<assemblyIdentity\s+type="win32"\s+name="Microsoft.Windows.Common-Controls"\s+version="6.0.0.0"\s+processorArchitecture="\*"\s+publicKeyToken="6595b64144ccf1df")"));
        EXPECT_TRUE(has(R"(<dependency>\s*<dependentAssembly>\s*<assemblyIdentity[^>]*Common-Controls)"));

        EXPECT_TRUE(image.has_resource_type(14)) << "an icon (RT_GROUP_ICON)";
        const auto version = image.version_strings();
        EXPECT_EQ(version.at("CompanyName"), company);
        EXPECT_EQ(version.at("LegalCopyright"), copyright);
        EXPECT_EQ(version.at("OriginalFilename"), program.file);
        EXPECT_EQ(version.at("FileVersion"), "2.1.0");
        EXPECT_EQ(version.at("ProductName"), "LorvOnline");

        EXPECT_GT(image.signature_size(), 0u);
        EXPECT_TRUE(signed_by(windows_build / program.file));
    }
    const test::PeImage installer(setup);
    const auto version = installer.version_strings();
    EXPECT_EQ(version.at("CompanyName"), company);
    EXPECT_EQ(version.at("LegalCopyright"), copyright);
    EXPECT_EQ(version.at("FileVersion"), "2.1.0");
    EXPECT_TRUE(signed_by(setup));
    // Not a signature anybody could verify: only the CA that issued its certificate does.
    if (test_ca()) {
        EXPECT_FALSE(signed_by(setup, fs::path("/etc/ssl/certs/ca-certificates.crt")));
    }
    // The zip holds the very launcher the installer installs: the signed one.
    EXPECT_EQ(std::system(fmt::format("unzip -p '{}' LorvOnline/LorvOnline.exe | cmp -s - '{}'",
                                      (windows_build / "LorvOnline-2.1.0-windows.zip").string(),
                                      (windows_build / "LorvOnline.exe").string())
                              .c_str()),
              0);
}

// The installer as a player runs it silently: the files in the chosen folder with a Start menu
// shortcut; the installed launcher starts there and updates; the uninstaller (signed, as the
// installer wrote it) removes what was installed, and the game's files too unless asked to keep
// them.
TEST(WindowsProgram, InstallerInstallsAStartingLauncherAndUninstallerRemovesIt) {
    test::XDisplay display;
    Wine wine(display);
    const fs::path prefix = env("LORV_WINEPREFIX");
    const fs::path drive_c = prefix / "drive_c";
    const auto start_menu = [&] {
        for (const auto& user : fs::directory_iterator(drive_c / "users")) {
            const auto link =
                user.path() / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/LorvOnline.lnk";
            if (fs::exists(link)) return link;
        }
        return fs::path();
    };
    const auto setup = windows_build / "LorvOnline-2.1.0-setup.exe";
    // The settings come with the game: the manifest lists them, so they are the game's files.
    const auto manifest_url = base_url + "/installer/index.json";
    const auto settings = settings_for(manifest_url);
    publish("installer", {{"leia-me.txt", "bem-vindo\n"}, {"updater_config.json", settings}});

    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "keeping the game's files" : "removing everything");
        const auto install = drive_c / "Jogos" / "LorvOnline";
        fs::remove_all(drive_c / "Jogos");
        ASSERT_EQ(wine.run({setup.string(), "/S", "/D=C:\\Jogos\\LorvOnline"}, "/", 120), 0);
        for (const char* name :
             {"LorvOnline.exe", "lorv.ico", "LICENSE.txt", "THIRD_PARTY_NOTICES.txt", "Uninstall.exe"})
            EXPECT_TRUE(fs::exists(install / name)) << name;
        EXPECT_EQ(test::read_file(install / "LorvOnline.exe"),
                  test::read_file(windows_build / "LorvOnline.exe"));
        EXPECT_TRUE(signed_by(install / "Uninstall.exe"));
        EXPECT_FALSE(start_menu().empty());

        // Started from its folder, as the shortcut starts it.
        test::write_file(install / "updater_config.json", settings);
        auto launcher = wine.start({"C:\\Jogos\\LorvOnline\\LorvOnline.exe"}, install);
        ASSERT_TRUE(log_shows(install, "OK: leia-me.txt")) << log_of(install);
        EXPECT_EQ(test::read_file(install / "leia-me.txt"), "bem-vindo\n");
        // Written once the downloads have ended, after their log lines.
        EXPECT_TRUE(test::wait_until(
            [&] { return installed_list(install) == "updater_config.json\r\nleia-me.txt\r\n"; }, 30))
            << installed_list(install);
        find_window(display);
        close_launcher(wine, *launcher, install);
        // The folder's lock file stays between runs; the uninstaller removes it with the launcher's own.
        EXPECT_TRUE(fs::exists(install / ".lorv_install.lock"));
        // A download the launcher would continue goes with the game's files, or stays with them.
        test::write_file(install / ".lorv_downloads.json", R"({"leia-me.txt": "\"v1\""})");

        std::vector<std::string> uninstall{"C:\\Jogos\\LorvOnline\\Uninstall.exe", "/S"};
        if (keep) uninstall.emplace_back("/KEEP");
        EXPECT_EQ(wine.run(uninstall, "/", 60), 0);
        // The uninstaller runs on from a copy of itself in the temp folder.
        EXPECT_TRUE(test::wait_until([&] { return !fs::exists(install / "Uninstall.exe"); }, 60));
        EXPECT_TRUE(test::wait_until([&] { return !fs::exists(install / "LorvOnline.exe"); }, 10));
        EXPECT_TRUE(test::wait_until([&] { return start_menu().empty(); }, 10));
        if (keep) {
            EXPECT_EQ(test::read_file(install / "leia-me.txt"), "bem-vindo\n");
            EXPECT_TRUE(fs::exists(install / ".lorv_downloads.json"));
            EXPECT_TRUE(test::wait_until([&] { return !fs::exists(install / "LorvOnline.log"); }, 10));
            // Removed a few files after the log, by the uninstaller still running on.
            EXPECT_TRUE(test::wait_until([&] { return !fs::exists(install / ".lorv_install.lock"); }, 10));
        } else {
            EXPECT_TRUE(test::wait_until([&] { return !fs::exists(install); }, 10))
                << testing::PrintToString(files_under(install));
        }
    }
}

// An install whose launcher reads `manifest_url`, with its lock in `lock`.
void prepare_install(const fs::path& install, const std::string& manifest_url, const fs::path& lock) {
    fs::create_directories(install);
    fs::copy_file(windows_build / "LorvOnline.exe", install / "LorvOnline.exe",
                  fs::copy_options::overwrite_existing);
    test::write_file(install / "updater_config.json",
                     nlohmann::json{{"MANIFEST_URL", manifest_url},
                                    {"NEWS_URL", base_url + "/api/updater/news.json"},
                                    {"LOCK_FILE", windows_path(lock)}}
                         .dump());
}

// What Windows refuses and Wine lets pass, met by a player's run: two files held by another
// program without sharing (a scanner done after 3 s, and one that keeps its file), a read-only
// outdated file, and a file whose path passes MAX_PATH. The first is waited for and installed,
// the read-only one loses the attribute and is replaced, the long path installs, and the kept
// file fails after the launcher's patience, with "em uso" in the status.
TEST(WindowsProgram, FilesOtherProgramsHoldReadOnlyFilesAndLongPaths) {
    test::XDisplay display;
    Wine wine(display);
    test::TempDir temp;
    const auto install = temp / "install";
    const auto lock = temp / "lorvonline.lock";
    std::string deep;
    for (int i = 0; i < 10; ++i) deep += "pasta de texturas numero " + std::to_string(i) + "/";
    deep += "arvore.dds";
    const std::vector<std::pair<std::string, std::string>> files{{"scanned.pak", "new scanned"},
                                                                 {"kept.pak", "new kept"},
                                                                 {"readonly.pak", "new readonly"},
                                                                 {deep, "deep"}};
    prepare_install(install, publish("held", files), lock);
    for (const auto& [path, content] : files) test::write_file(install / fs::path(path), "old " + path);
    ASSERT_GT(windows_path(install / fs::path(deep)).size(), 260u);
    ASSERT_EQ(::chmod((install / "readonly.pak").c_str(), 0444), 0);  // Wine's read-only attribute

    const auto hold = [&](const std::string& name, int ms) {
        const auto ready = temp / (name + ".held");
        auto holder = wine.start({(windows_build / "bin" / "hold_file.exe").string(),
                                  windows_path(install / name), std::to_string(ms), windows_path(ready)},
                                 "/");
        EXPECT_TRUE(test::wait_until([&] { return fs::exists(ready); }, 30)) << name;
        return holder;
    };
    auto scanner = hold("scanned.pak", 3000);
    auto keeper = hold("kept.pak", 120000);

    auto launcher = wine.start({(install / "LorvOnline.exe").string()}, install);
    ASSERT_TRUE(
        test::wait_until([&] { return log_of(install).find("Falha em kept.pak") != std::string::npos; }, 120))
        << log_of(install);
    const auto log = log_of(install);
    for (const auto& [path, content] : files) {
        if (path == "kept.pak") continue;
        EXPECT_THAT(log, HasSubstr("OK: " + path));
        EXPECT_EQ(test::read_file(install / fs::path(path)), content) << path;
    }
    EXPECT_EQ(test::read_file(install / "kept.pak"), "old kept.pak");
    EXPECT_THAT(log, HasSubstr("Falha em kept.pak: nao foi possivel mover kept.pak.part para o lugar: "));
    shoot_failed_status(display, find_window(display), "held_file");  // "Arquivo em uso: kept.pak"
    wine.close_launcher_window();
    EXPECT_EQ(launcher->wait(30), 0) << log_of(install);
}

// A large file whose entry names a block map: the Windows program copies the blocks its old copy
// holds (one rewritten in place, bytes inserted elsewhere) and fetches the rest with Range
// requests, and the result verifies.
TEST(WindowsProgram, UpdatesALargeFileFromItsBlockMap) {
    test::XDisplay display;
    Wine wine(display);
    test::TempDir temp;
    const auto install = temp / "install";
    const auto lock = temp / "lorvonline.lock";
    const auto old_pak = test::random_bytes(6 << 20, 1);
    auto new_pak = old_pak;
    new_pak.replace(1 << 20, 4096, test::random_bytes(4096, 2));
    new_pak.insert(4 << 20, test::random_bytes(3000, 3));
    const auto map = test::block_map_of(new_pak, BlockMap::block_size_for(new_pak.size()));
    const auto folder = store / "blocks";
    fs::remove_all(folder);
    test::write_file(folder / "client" / "data" / "world.pak", new_pak);
    test::write_file(folder / "client" / "data" / "world.pak.lorvblocks", map);
    const auto entry = nlohmann::json::array(
        {"data/world.pak", Md5::hex_of(new_pak), new_pak.size(),
         nlohmann::json{{"blocks", {{"size", map.size()}, {"md5", Md5::hex_of(map)}}}}});
    test::write_file(folder / "index.json",
                     test::manifest_text(base_url + "/blocks/client/", nlohmann::json::array({entry})));
    prepare_install(install, base_url + "/blocks/index.json", lock);
    test::write_file(install / "data" / "world.pak", old_pak);

    auto launcher = wine.start({(install / "LorvOnline.exe").string()}, install);
    ASSERT_TRUE(log_shows(install, "OK: data/world.pak")) << log_of(install);
    EXPECT_THAT(log_of(install), HasSubstr("Delta de data/world.pak: "));
    EXPECT_THAT(log_of(install), testing::Not(HasSubstr("nao usado")));
    EXPECT_EQ(test::read_file(install / "data" / "world.pak"), new_pak);
    EXPECT_FALSE(fs::exists(install / "data" / "world.pak.part"));
    close_launcher(wine, *launcher, install);
}

// The sizes the manifest lists do not fit on the disk: the run stops before the first byte,
// with the status and a log line, and nothing is written.
TEST(WindowsProgram, ListedSizesBeyondTheFreeSpaceStopTheRunAtOnce) {
    test::XDisplay display;
    Wine wine(display);
    test::TempDir temp;
    const auto install = temp / "install";
    const auto lock = temp / "lorvonline.lock";
    const auto folder = store / "no_room";
    fs::create_directories(folder);
    const std::uint64_t petabyte = std::uint64_t{1} << 50;
    test::write_file(
        folder / "index.json",
        test::manifest_text(
            base_url + "/no_room/client/",
            nlohmann::json::array({nlohmann::json::array({"huge.pak", Md5::hex_of("x"), petabyte})})));
    prepare_install(install, base_url + "/no_room/index.json", lock);

    auto launcher = wine.start({(install / "LorvOnline.exe").string()}, install);
    ASSERT_TRUE(log_shows(install, "Espaco insuficiente em ")) << log_of(install);
    EXPECT_FALSE(fs::exists(install / "huge.pak.part"));
    EXPECT_FALSE(fs::exists(install / "huge.pak"));
    shoot_failed_status(display, find_window(display), "no_room");  // "Espaco insuficiente em disco: ..."
    wine.close_launcher_window();
    EXPECT_EQ(launcher->wait(30), 0) << log_of(install);
}

// QUICK_CHECK on Windows: the first start records each file it installed with the identity and
// change time the Win32 layer reads; a later start takes those files from the record unread,
// and still reads the client's folder.
TEST(WindowsProgram, AQuickStartTakesUnchangedFilesFromItsRecord) {
    test::XDisplay display;
    Wine wine(display);
    test::TempDir temp;
    const auto install = temp / "install";
    const auto url = publish("quick", {{"a.txt", "aaa"}, {"data/b.bin", "bbb"}, {"runtime/leia.txt", "c"}});
    prepare_install(install, url, temp / "lorvonline.lock");
    auto settings = nlohmann::json::parse(test::read_file(install / "updater_config.json"));
    settings["QUICK_CHECK"] = true;
    test::write_file(install / "updater_config.json", settings.dump());

    auto first = wine.start({(install / "LorvOnline.exe").string()}, install);
    const auto state_file = install / ".lorv_manifest_state.json";
    ASSERT_TRUE(test::wait_until(
        [&] {
            return count_of(log_of(install), "] OK: ") >= 3 && fs::exists(state_file) &&
                   test::read_file(state_file).find("verified") != std::string::npos;
        },
        120))
        << log_of(install);
    wine.close_launcher_window();
    EXPECT_EQ(first->wait(30), 0) << log_of(install);

    // The record as a later start finds it: taken long after its files were written.
    auto state = nlohmann::json::parse(test::read_file(state_file));
    auto& verified = state.at("verified");
    std::vector<std::string> recorded;
    for (const auto& row : verified.at("files")) {
        recorded.push_back(row.at(0));
        EXPECT_NE(row.at(6).get<std::uint64_t>(), 0u) << "a file index";
        EXPECT_GE(row.at(4).get<std::int64_t>(), row.at(3).get<std::int64_t>())
            << "changed no earlier than written";
    }
    std::sort(recorded.begin(), recorded.end());
    EXPECT_EQ(recorded, (std::vector<std::string>{"a.txt", "data/b.bin"}));
    verified["taken"] = verified["taken"].get<std::int64_t>() + 10'000'000'000;
    test::write_file(state_file, state.dump());

    auto second = wine.start({(install / "LorvOnline.exe").string()}, install);
    EXPECT_TRUE(log_shows(install, "Verificacao rapida: 2 de 3 arquivo(s) confirmados pelo registro"))
        << log_of(install);
    wine.close_launcher_window();
    EXPECT_EQ(second->wait(30), 0) << log_of(install);
}

// A folder chosen for the install that holds another game's files gets a folder of our own; the
// launcher lists the game's files it installs (names with blanks and accents among them), and
// the uninstaller removes those and its own, the folders they leave empty, and nothing else: not
// the other game, not a file the player put in the install folder, not what a list changed by
// hand names outside it.
TEST(WindowsProgram, InstallsIntoAFolderOfItsOwnAndUninstallsOnlyItsOwn) {
    test::XDisplay display;
    Wine wine(display);
    const fs::path drive_c = fs::path(env("LORV_WINEPREFIX")) / "drive_c";
    const auto jogos = drive_c / "Jogos";
    const auto install = jogos / "LorvOnline";
    fs::remove_all(jogos);
    test::write_file(jogos / "OutroJogo" / "save.dat", "o outro jogo");
    const std::vector<std::pair<std::string, std::string>> game{
        {"Texturas Novas/\xC3\xA1rvore 01.dds", "textura"},
        {"dados/mapas/mapa da ilha.dat", "mapa"},
        {"dados/s\xC3\xB3 um.txt", "um"},
        {"runtime/Cliente Lorv.exe", "cliente"},
    };
    const auto settings = settings_for(publish("own_folder", game));

    ASSERT_EQ(
        wine.run({(windows_build / "LorvOnline-2.1.0-setup.exe").string(), "/S", "/D=C:\\Jogos"}, "/", 120),
        0);
    EXPECT_TRUE(fs::exists(install / "LorvOnline.exe"));
    EXPECT_FALSE(fs::exists(jogos / "LorvOnline.exe"));
    EXPECT_EQ(test::read_file(jogos / "OutroJogo" / "save.dat"), "o outro jogo");

    test::write_file(install / "updater_config.json", settings);
    test::write_file(install / "capturas" / "foto.png", "a foto do jogador");
    test::write_file(install / "dados" / "meu mapa.dat", "do jogador");
    auto launcher = wine.start({"C:\\Jogos\\LorvOnline\\LorvOnline.exe"}, install);
    // Every file in place and listed, with "\\" between names as the uninstaller reads them.
    std::vector<std::string> lines;
    for (const auto& [path, bytes] : game) {
        auto line = path;
        std::replace(line.begin(), line.end(), '/', '\\');
        lines.push_back(line + "\r\n");
    }
    const auto all_listed = [&] {
        if (!fs::exists(install / ".lorv_installed_files.txt")) return false;
        const auto list = installed_list(install);
        return std::all_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return list.find(line) != std::string::npos; });
    };
    ASSERT_TRUE(test::wait_until(all_listed, 120)) << log_of(install);
    for (const auto& [path, bytes] : game) EXPECT_EQ(test::read_file(install / u8path(path)), bytes) << path;
    find_window(display);
    close_launcher(wine, *launcher, install);
    // Lines that lead outside the folder, as a list edited by someone else might hold, and one
    // through a link to another folder (Wine shows a link as Windows shows a junction): refused.
    fs::create_directory_symlink(jogos / "OutroJogo", install / "atalho");
    auto bytes = test::read_file(install / ".lorv_installed_files.txt");
    for (const char16_t* line : {u"..\\OutroJogo\\save.dat\r\n", u"C:\\Jogos\\OutroJogo\\save.dat\r\n",
                                 u"\\Jogos\\OutroJogo\\save.dat\r\n",
                                 u"dados\\..\\..\\OutroJogo\\save.dat\r\n", u"atalho\\save.dat\r\n"})
        for (const char16_t* c = line; *c; ++c) {
            bytes += static_cast<char>(*c & 0xFF);
            bytes += static_cast<char>(*c >> 8);
        }
    test::write_file(install / ".lorv_installed_files.txt", bytes);
    test::write_file(install / "Texturas Novas" / "\xC3\xA1rvore 01.dds.part", "meio download");
    test::write_file(install / "news_cache.json.part", "{\"news\": [");  // a launcher killed midway

    EXPECT_EQ(wine.run({"C:\\Jogos\\LorvOnline\\Uninstall.exe", "/S"}, "/", 60), 0);
    EXPECT_TRUE(test::wait_until([&] { return !fs::exists(install / "Uninstall.exe"); }, 60));
    // The list goes right after the files it names.
    EXPECT_TRUE(test::wait_until([&] { return !fs::exists(install / ".lorv_installed_files.txt"); }, 30));
    const std::map<std::string, std::string> left{
        {"LorvOnline/capturas/foto.png", "a foto do jogador"},
        {"LorvOnline/dados/meu mapa.dat", "do jogador"},
        {"LorvOnline/updater_config.json", settings},
        {"OutroJogo/save.dat", "o outro jogo"},
    };
    std::map<std::string, std::string> found;
    for (const auto& [path, file] : files_under(jogos)) found[path] = test::read_file(file);
    EXPECT_EQ(found, left);
    // The game's folders went once empty; the ones still holding the player's files stay.
    EXPECT_FALSE(fs::exists(install / "Texturas Novas"));
    EXPECT_FALSE(fs::exists(install / "runtime"));
    EXPECT_FALSE(fs::exists(install / "dados" / "mapas"));
}

// An install or a removal while the launcher of that folder runs: silently, each waits for it
// (up to 30 s) and then fails with exit code 2, the launcher's file as it was; the install
// goes on once the player closes the launcher.
TEST(WindowsProgram, AnInstallOrRemovalWaitsForTheRunningLauncher) {
    test::XDisplay display;
    Wine wine(display);
    const fs::path drive_c = fs::path(env("LORV_WINEPREFIX")) / "drive_c";
    const auto install = drive_c / "Jogos" / "LorvOnline";
    const auto setup = windows_build / "LorvOnline-2.1.0-setup.exe";
    fs::remove_all(drive_c / "Jogos");
    ASSERT_EQ(wine.run({setup.string(), "/S", "/D=C:\\Jogos\\LorvOnline"}, "/", 120), 0);
    // An older launcher: a program still, with other bytes.
    const auto older = test::read_file(windows_build / "LorvOnline.exe") + std::string("\0older", 6);
    test::write_file(install / "LorvOnline.exe", older);
    test::write_file(install / "updater_config.json", settings_for(publish("running", {{"a.txt", "a"}})));

    auto launcher = wine.start({"C:\\Jogos\\LorvOnline\\LorvOnline.exe"}, install);
    ASSERT_TRUE(log_shows(install, "OK: a.txt")) << log_of(install);
    find_window(display);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(wine.run({setup.string(), "/S", "/D=C:\\Jogos\\LorvOnline"}, "/", 120), 2);
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::seconds(25));
    EXPECT_EQ(test::read_file(install / "LorvOnline.exe"), older);
    // The uninstaller run in place ("_?="), so its exit code is its own, not its copy's.
    EXPECT_EQ(wine.run({"C:\\Jogos\\LorvOnline\\Uninstall.exe", "/S", "_?=C:\\Jogos\\LorvOnline"}, "/", 120),
              2);
    for (const char* name : {"LorvOnline.exe", "lorv.ico", "LICENSE.txt", "Uninstall.exe", "a.txt"})
        EXPECT_TRUE(fs::exists(install / name)) << name;

    auto installer = wine.start({setup.string(), "/S", "/D=C:\\Jogos\\LorvOnline"}, "/");
    std::this_thread::sleep_for(std::chrono::seconds(3));  // time passes: it must not end meanwhile
    EXPECT_FALSE(installer->ended()) << "the installer waits for the launcher";
    close_launcher(wine, *launcher, install);
    EXPECT_EQ(installer->wait(60), 0);
    EXPECT_EQ(test::read_file(install / "LorvOnline.exe"), test::read_file(windows_build / "LorvOnline.exe"));
}

// The installer's and the uninstaller's pages as a player goes through them, saved as
// screenshots: the folder page (a folder holding another game), the progress page naming the
// folder of our own, the finish page, and the uninstaller's page about the game's files.
TEST(WindowsProgram, InstallerPagesAsAPlayerSeesThem) {
    test::XDisplay display;
    display.start_window_manager();
    Wine wine(display);
    const fs::path drive_c = fs::path(env("LORV_WINEPREFIX")) / "drive_c";
    const auto install = drive_c / "Jogos" / "LorvOnline";
    fs::remove_all(drive_c / "Jogos");
    test::write_file(drive_c / "Jogos" / "OutroJogo" / "save.dat", "o outro jogo");
    // The window of that title, once it shows: its place on the screen.
    const auto shown = [&](const std::string& title) {
        std::string id;
        test::wait_until(
            [&] {
                const auto ids = display.run("xdotool search --onlyvisible --name '" + title + "'");
                id = ids.substr(0, ids.find('\n'));
                return !id.empty();
            },
            60);
        return id.empty() ? std::optional<QRect>() : test::window_geometry(display, id);
    };
    test::TempDir grabs;
    const auto scratch = (grabs / "screen.png").string();
    const auto grab = [&] {
        display.screenshot(scratch);
        return QImage(QString::fromStdString(scratch));
    };
    // A page drawn whole: the screen changes from `before`, then holds still from one grab to
    // the next. The last grab stays in `png`.
    const auto settles = [&](const QImage& before, const std::string& png) {
        QImage previous;
        EXPECT_TRUE(test::wait_for_screen(display, png,
                                          [&](const QImage& screen) {
                                              const bool still = screen == previous;
                                              previous = screen;
                                              return still && screen != before;
                                          }))
            << "the screen did not settle; it is in " << png;
    };
    const auto key = [&](const char* name, const std::string& png) {
        const auto before = grab();
        display.run(std::string("xdotool key ") + name);
        settles(before, png);
    };
    // A progress page's bar full to its right end: the work behind it has ended, and the next
    // button is enabled.
    const auto progress_done = [&](const QRect& window, const std::string& png) {
        const QRect bar_end(window.x() + 464, window.y() + 113, 1, 1);
        EXPECT_TRUE(test::wait_for_screen(
            display, png,
            [&](const QImage& screen) { return test::pixels_near(screen, bar_end, PROGRESS) == 1; }, 60))
            << "the progress bar is not full; the screen is in " << png;
    };

    auto before = grab();
    auto setup = wine.start({(windows_build / "LorvOnline-2.1.0-setup.exe").string(), "/D=C:\\Jogos"}, "/");
    const auto installer = shown("LorvOnline");
    ASSERT_TRUE(installer) << "no installer window";
    settles(before, shot("installer_directory"));
    key("Return", scratch);  // Instalar
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(install / "Uninstall.exe"); }, 60));
    progress_done(*installer, shot("installer_progress"));
    key("Return", shot("installer_finish"));  // Proximo
    key("space", scratch);                    // no launcher started this time
    key("Return", scratch);                   // Concluir
    EXPECT_EQ(setup->wait(30), 0);
    EXPECT_TRUE(fs::exists(install / "LorvOnline.exe"));

    before = grab();
    auto uninstall = wine.start({"C:\\Jogos\\LorvOnline\\Uninstall.exe"}, "/");
    const auto uninstaller = shown("LorvOnline");
    ASSERT_TRUE(uninstaller) << "no uninstaller window";
    settles(before, scratch);
    key("Return", shot("uninstaller_game_files"));  // past the confirmation
    key("Return", scratch);                         // Desinstalar
    EXPECT_TRUE(test::wait_until([&] { return !fs::exists(install / "LorvOnline.exe"); }, 60));
    progress_done(*uninstaller, scratch);
    key("Return", scratch);  // Fechar
    EXPECT_TRUE(test::wait_until([&] { return !fs::exists(install); }, 30));
    EXPECT_EQ(test::read_file(drive_c / "Jogos" / "OutroJogo" / "save.dat"), "o outro jogo");
    for (const char* name :
         {"installer_directory", "installer_progress", "installer_finish", "uninstaller_game_files"})
        EXPECT_FALSE(QImage(QString::fromStdString(shot(name))).isNull()) << name;
}

// The user's Internet settings of the test prefix for the life of the object, written as Windows'
// Internet options write them (internet_settings.exe); the key comes back as it was at the end.
class PrefixInternetSettings {
public:
    PrefixInternetSettings(const Wine& wine, const std::vector<std::string>& options) : wine_(wine) {
        EXPECT_EQ(
            wine_.run({"reg", "export", KEY, windows_path(saved_ / "internet_settings.reg"), "/y"}, "/"), 0);
        std::vector<std::string> args{(windows_build / "bin" / "internet_settings.exe").string()};
        args.insert(args.end(), options.begin(), options.end());
        EXPECT_EQ(wine_.run(args, "/"), 0);
    }
    ~PrefixInternetSettings() {
        EXPECT_EQ(wine_.run({"reg", "delete", KEY, "/f"}, "/"), 0);
        EXPECT_EQ(wine_.run({"reg", "import", windows_path(saved_ / "internet_settings.reg")}, "/"), 0);
    }
    PrefixInternetSettings(const PrefixInternetSettings&) = delete;
    PrefixInternetSettings& operator=(const PrefixInternetSettings&) = delete;

private:
    static constexpr const char* KEY = R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings)";
    const Wine& wine_;
    test::TempDir saved_;
};

// The proxy of the tests (windows_proxy.sh): forwards requests for store.lorv.invalid, a host no
// name server knows, to the store, and refuses every other host.
constexpr const char* PROXIED_STORE = "http://store.lorv.invalid";

std::string proxy_address() {
    auto port = test::read_file(fs::path(env("LORV_WINDOWS_PROXY")) / "port");
    port.erase(port.find_last_not_of('\n') + 1);
    return "127.0.0.1:" + port;
}

std::string proxy_access_log() {
    const auto log = fs::path(env("LORV_WINDOWS_PROXY")) / "logs" / "access.log";
    return fs::exists(log) ? test::read_file(log) : std::string();
}

// A player behind a proxy that Windows' Internet settings name (`settings`, the options of
// internet_settings.exe): the store's host resolves through the proxy alone, so the update
// passes through it or fails; the news, on this machine's own address, go direct. `launcher_env`
// goes to the launcher's start.
void updates_through_the_proxy(const std::string& name,
                               const std::function<std::vector<std::string>()>& settings,
                               std::vector<std::pair<std::string, std::string>> launcher_env = {}) {
    test::XDisplay display;
    Wine wine(display);
    test::TempDir temp;
    const auto install = temp / "install";
    const std::vector<std::pair<std::string, std::string>> files{
        {"leia-me.txt", "bem-vindo\n"},
        {"data/mapa.bin", test::random_bytes(300 * 1024, 28)},
        {"data/sons/vento.ogg", test::pattern(40 * 1024, 3)},
    };
    prepare_install(install, publish(name, files, PROXIED_STORE), temp / "lorvonline.lock");

    PrefixInternetSettings internet_settings(wine, settings());
    auto launcher = wine.start({(install / "LorvOnline.exe").string()}, install, std::move(launcher_env));
    ASSERT_TRUE(test::wait_until(
        [&] {
            const auto log = log_of(install);
            return (count_of(log, "] OK: ") >= files.size() && log.find("News OK: ") != std::string::npos) ||
                   log.find("Erro de conexao") != std::string::npos;
        },
        120))
        << log_of(install);
    const auto log = log_of(install);
    EXPECT_EQ(count_of(log, "] OK: "), files.size()) << log;
    for (const auto& [path, bytes] : files) EXPECT_EQ(test::read_file(install / path), bytes) << path;
    EXPECT_THAT(log, HasSubstr(std::string("Proxy para ") + PROXIED_STORE + ": http://" + proxy_address()));
    EXPECT_THAT(log, HasSubstr("Proxy para " + base_url + ": conexao direta"));
    EXPECT_THAT(log, Not(HasSubstr("[WARNING]")));

    const auto proxied = proxy_access_log();
    const auto request = [&](const std::string& path) {
        return fmt::format("store.lorv.invalid \"GET {}/{}/{} HTTP/1.1\" 200", PROXIED_STORE, name, path);
    };
    EXPECT_THAT(proxied, HasSubstr(request("index.json")));
    for (const auto& [path, bytes] : files)
        EXPECT_THAT(proxied, HasSubstr(request("client/" + path))) << path;
    EXPECT_THAT(proxied, Not(HasSubstr(base_url))) << "the news went through the proxy";

    find_window(display);
    wine.close_launcher_window();
    EXPECT_EQ(launcher->wait(30), 0) << log_of(install);
}

// "Use a proxy server" with one proxy for both schemes and "<local>" as its exception.
TEST(WindowsProgram, UpdatesThroughTheProxySetInTheInternetSettings) {
    updates_through_the_proxy("proxy_by_hand", [] {
        const auto proxy = proxy_address();
        return std::vector<std::string>{"--proxy", "http=" + proxy + ";https=" + proxy, "--bypass",
                                        "<local>"};
    });
}

// "Use setup script": a PAC script, served by the store, that sends the store's host to the proxy
// and everything else direct. Without Wine's heap checking: Wine 8's WinHttpGetProxyForUrl frees
// the result of every script it runs with another heap's free than the one jsproxy.dll allocated
// it from (dlls/winhttp/session.c, run_script), a fault of Wine's own that no caller can avoid.
TEST(WindowsProgram, UpdatesThroughTheProxyTheInternetSettingsScriptNames) {
    updates_through_the_proxy(
        "proxy_script",
        [] {
            test::write_file(store / "proxy_script" / "proxy.pac",
                             "function FindProxyForURL(url, host) {\n"
                             "    if (host == \"store.lorv.invalid\") return \"PROXY " +
                                 proxy_address() +
                                 "\";\n"
                                 "    return \"DIRECT\";\n"
                                 "}\n");
            return std::vector<std::string>{"--script", base_url + "/proxy_script/proxy.pac"};
        },
        {{"LORV_WINE_HEAP_CHECK", "0"}});
}

}  // namespace
}  // namespace lorv
