// Two accounts that share one game folder, each starting the real program on a real display
// (Xvfb): the second starts while the first downloads a big file from a slow store. Each account
// has a single-instance lock of its own, which cannot see the other's launcher; the folder's lock
// does. Every file ends old or new, never mixed, and exactly one launcher ran the update: the
// other one showed the refusal and ended with exit code 0, having taken nothing.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <map>

#include "process_support.h"
#include "support/test_support.h"
#include "test_server.h"
#include "update/md5.h"
#include "x_display.h"

namespace lorv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t BIG_SIZE = 8 * 1024 * 1024, SLICE = 64 * 1024;

const std::vector<std::string> NAMES = {"data/big.pak", "data/small.dat", "readme.txt"};
std::string new_content(const std::string& name) {
    return name == "data/big.pak" ? test::random_bytes(BIG_SIZE, 7) : "new " + name;
}
std::string old_content(const std::string& name) { return "old " + name; }

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A user's own folder: the single-instance lock of that account lies there (TMPDIR).
struct Account {
    std::string name;
    uid_t uid;
    test::TempDir temp;
};

class SharedFolder : public ::testing::Test {
protected:
    SharedFolder() {
        for (const auto& name : NAMES) contents[name] = new_content(name);
        nlohmann::json files = nlohmann::json::array();
        for (const auto& name : NAMES) files.push_back({name, Md5::hex_of(contents[name])});
        server.script(
            "/index.json",
            {test::Reply(200, nlohmann::json{{"url", server.url("/files/")}, {"files", files}}.dump())});
        server.script("/news", {test::Reply(200, R"([{"title": "Pasta compartilhada"}])")});
        // Small files at once; the big one a slice at a time while `slow` holds.
        server.server().Get(R"(/files/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            const auto it = contents.find(req.matches[1]);
            if (it == contents.end()) return void(res.status = 404);
            const std::string* body = &it->second;
            res.set_content_provider(body->size(), "application/octet-stream",
                                     [this, body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         if (slow && offset > 0 && !server.pause(50ms)) return false;
                                         sink.write(body->data() + offset,
                                                    std::min(SLICE, body->size() - offset));
                                         return true;
                                     });
        });
        server.start();

        // A folder both accounts may write, as a shared game folder is.
        for (const auto& name : NAMES) test::write_file(install / name, old_content(name));
        test::write_file(install / "updater_config.json",
                         nlohmann::json{{"MANIFEST_URL", server.url("/index.json")},
                                        {"NEWS_URL", server.url("/news")},
                                        {"RUNTIME_DIR", (install / "no-client").string()}}
                             .dump());
        test::write_file(install / "LorvOnline.log", "");
        for (const auto& entry : fs::recursive_directory_iterator(install.path()))
            fs::permissions(entry.path(), entry.is_directory() ? fs::perms::all : OPEN_FILE);
        fs::permissions(install.path(), fs::perms::all);
        for (auto* account : {&first_account, &second_account})
            fs::permissions(account->temp.path(), fs::perms::all);
    }

    static constexpr auto OPEN_FILE = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                      fs::perms::group_write | fs::perms::others_read |
                                      fs::perms::others_write;

    // The program as `account`, on the display, its single-instance lock in the account's folder.
    std::unique_ptr<test::ChildProcess> start(const Account& account) {
        std::vector<std::string> argv{program.string()};
        if (account.uid != ::geteuid()) {
            const auto id = std::to_string(account.uid);
            argv.insert(argv.begin(),
                        {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"});
        }
        return std::make_unique<test::ChildProcess>(argv, install.path(),
                                                    std::vector<std::pair<std::string, std::string>>{
                                                        {"DISPLAY", display.name()},
                                                        {"QT_QPA_PLATFORM", "xcb"},
                                                        {"TMPDIR", account.temp.path().string()},
                                                        {"XDG_RUNTIME_DIR", ""},
                                                        {"HOME", account.temp.path().string()},
                                                    });
    }

    // The lock file the program makes for `account` (per_user_path of the platform layer).
    static fs::path user_lock(const Account& account) {
        return account.temp / ("lorvonline-" + std::to_string(account.uid) + ".lock");
    }

    std::uintmax_t part_size() const {
        std::error_code ec;
        const auto size = fs::file_size(install / "data/big.pak.part", ec);
        return ec ? 0 : size;
    }
    std::string log_text() const { return test::read_file(install / "LorvOnline.log"); }
    // The downloads of `path` the store served (size probes aside).
    std::size_t gets(const std::string& path) const {
        std::size_t n = 0;
        for (const auto& hit : server.hits()) n += hit.method == "GET" && hit.path == path;
        return n;
    }

    std::map<std::string, std::string> contents;  // what the store serves, by path
    std::atomic<bool> slow{true};                 // before the server: its handlers read it until it stops
    test::TestServer server;
    test::XDisplay display;
    test::TempDir install;
    // Two accounts where this process may become another user; else two lock folders of one.
    Account first_account{"primeira", ::geteuid(), {}};
    Account second_account{"segunda", test::is_root() ? uid_t{65534} : ::geteuid(), {}};
    fs::path program = fs::canonical(test::bin_path("LorvOnline"));
};

TEST_F(SharedFolder, ASecondAccountsLauncherIsRefusedWhileTheFirstDownloads) {
    if (!test::is_root()) std::cerr << "not root: the two accounts are two lock folders of one user\n";
    auto first = start(first_account);
    ASSERT_TRUE(test::wait_until([&] { return part_size() > 4 * SLICE; }, 60)) << first->stderr_text();

    auto second = start(second_account);
    // Its box, on the display, over the first one's window: the player presses OK.
    std::string box;
    ASSERT_TRUE(test::wait_until([&] {
        box = display.run("xdotool search --onlyvisible --pid " + std::to_string(second->pid()));
        return !box.empty();
    })) << second->stderr_text();
    box = box.substr(0, box.find('\n'));
    // The refusal's box, captioned with the product's name (the window would add " - LorvOnline").
    EXPECT_EQ(display.run("xdotool getwindowname " + box), "LorvOnline\n");
    display.run("xdotool windowfocus --sync " + box + " key Return");
    EXPECT_EQ(second->wait(), 0) << second->stderr_text();
    // It was started while the first downloads, and touched nothing: not the download, not a
    // lock of its own account.
    EXPECT_FALSE(first->ended());
    EXPECT_GT(part_size(), 0u);
    EXPECT_EQ(test::read_file(install / "data/big.pak"), old_content("data/big.pak"));
    EXPECT_FALSE(fs::exists(user_lock(second_account)));
    EXPECT_TRUE(fs::exists(user_lock(first_account)));

    slow = false;
    ASSERT_TRUE(test::wait_until(
        [&] {
            for (const auto& name : NAMES)
                if (test::read_file(install / name) != contents[name]) return false;
            return !fs::exists(install / "data/big.pak.part");
        },
        60))
        << first->stderr_text();
    first->signal(SIGTERM);
    EXPECT_EQ(first->wait(), 0) << first->stderr_text();

    // Every file new and whole; one launcher fetched the manifest and each file, once.
    for (const auto& name : NAMES) EXPECT_TRUE(test::read_file(install / name) == contents[name]) << name;
    EXPECT_EQ(gets("/index.json"), 1u);
    for (const auto& name : NAMES) EXPECT_EQ(gets("/files/" + name), 1u) << name;
    const auto log = log_text();
    for (const auto& name : NAMES)
        EXPECT_EQ(count(log, "[INFO] OK: " + name + "\r\n"), 1u) << name << "\n" << log;
    EXPECT_EQ(count(log, "[INFO] ==== LorvOnline v2.1.0 ===="), 2u) << log;
    EXPECT_EQ(count(log, "[WARNING] Outra instancia em execucao nesta pasta: trava " +
                             (install / ".lorv_install.lock").string()),
              1u)
        << log;
    EXPECT_EQ(count(log, "Encerrado."), 1u) << log;
    // The folder's lock file stays for the next start; the first account's own lock is gone.
    EXPECT_TRUE(fs::exists(install / ".lorv_install.lock"));
    EXPECT_FALSE(fs::exists(user_lock(first_account)));
}

}  // namespace
}  // namespace lorv
