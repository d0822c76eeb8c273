// A stand-in for the game client. At start it writes what it was given into a JSON report,
// then stays alive until it is told to stop, so tests can check the launch handshake.
//
// Environment:
//   LORV_FAKE_CLIENT_REPORT       where to write the report; "{pid}" in it becomes the PID.
//                                 Without it, nothing is written.
//   LORV_FAKE_CLIENT_SESSION      the session file to read (relative to the working folder);
//                                 default ".lorv_session" in the working folder.
//   LORV_FAKE_CLIENT_STOP_FILE    the client ends (exit code 0) once this file exists.
//   LORV_FAKE_CLIENT_LIFETIME_MS  the client ends after this long at the latest;
//                                 default 120000, 0 ends it right after the report.
// SIGTERM and SIGKILL end it as well.
//
// Report: {"pid": 1234, "ppid": 1200, "argv": ["/x/runtime/LorvClient.exe", "--lorv-token=..",
//   "--updated"], "cwd": "/x/runtime", "exe": "/x/runtime/LorvClient.exe",
//   "session_path": "/x/runtime/.lorv_session", "session": "<content>" or null when missing,
//   "fds": [0, 1, 2]} (the descriptors open at start). It is written to a temporary name and
// renamed into place, so a reader never sees half of it.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string env(const char* name, std::string fallback = {}) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : fallback;
}

// "Pid:" and "PPid:" of /proc/self/status.
long status_field(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
    return -1;
}

nlohmann::json open_descriptors() {
    auto fds = nlohmann::json::array();
    std::vector<int> found;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        // The listing holds a descriptor of its own while it runs; it is gone right after.
        std::error_code ec;
        const auto target = fs::read_symlink(entry.path(), ec);
        if (!ec && target.string().find("/proc/") != std::string::npos && target.string().ends_with("/fd"))
            continue;
        found.push_back(std::stoi(entry.path().filename().string()));
    }
    std::sort(found.begin(), found.end());
    for (int fd : found) fds.push_back(fd);
    return fds;
}

void write_report(std::string path, const nlohmann::json& report) {
    const auto pid = std::to_string(report["pid"].get<long>());
    for (auto at = path.find("{pid}"); at != std::string::npos; at = path.find("{pid}"))
        path.replace(at, 5, pid);
    const fs::path target(path);
    const fs::path temp = target.string() + ".tmp." + pid;
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << report.dump(2);
    }
    fs::rename(temp, target);
}

}  // namespace

int main(int argc, char** argv) {
    const auto started = std::chrono::steady_clock::now();
    nlohmann::json report;
    report["pid"] = status_field("Pid");
    report["ppid"] = status_field("PPid");
    report["argv"] = std::vector<std::string>(argv, argv + argc);
    report["cwd"] = fs::current_path().string();
    std::error_code ec;
    report["exe"] = fs::read_symlink("/proc/self/exe", ec).string();
    report["fds"] = open_descriptors();

    const fs::path session = fs::absolute(env("LORV_FAKE_CLIENT_SESSION", ".lorv_session"));
    report["session_path"] = session.string();
    std::ifstream in(session, std::ios::binary);
    report["session"] =
        in ? nlohmann::json(std::string(std::istreambuf_iterator<char>(in), {})) : nlohmann::json();

    const auto report_path = env("LORV_FAKE_CLIENT_REPORT");
    if (!report_path.empty()) write_report(report_path, report);

    const auto stop_file = env("LORV_FAKE_CLIENT_STOP_FILE");
    const auto lifetime =
        std::chrono::milliseconds(std::stoll(env("LORV_FAKE_CLIENT_LIFETIME_MS", "120000")));
    while (std::chrono::steady_clock::now() - started < lifetime) {
        if (!stop_file.empty() && fs::exists(stop_file)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}
