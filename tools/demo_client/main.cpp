// The demo's game client. Started by Play, it checks the launch handshake as a real client
// would (the token on its command line equals the session file in its working folder, and
// its parent process is the launcher) and tells the verdict: always on standard output, and
// in a small window when there is a display. Exit code 0 when accepted, 1 when refused.
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "base/paths.h"
#include "platform/platform.h"
#include "tools/demo_client/handshake_check.h"

namespace {

namespace fs = std::filesystem;
using namespace lorv::tools;

// The base name of a process's executable, as the launcher itself names processes.
std::string executable_name(lorv::platform::Pid pid) {
    try {
        for (const auto& process : lorv::platform::list_processes())
            if (process.pid == pid) return process.name;
    } catch (const std::exception&) {
    }
    return {};
}

std::optional<std::string> read_session_file() {
    std::ifstream in(SESSION_FILE, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool has_display() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && std::string(platform) == "offscreen") return false;
    return lorv::platform::has_desktop();
}

// For tests: the facts and the verdict as JSON, in the file LORV_DEMO_CLIENT_REPORT names. A
// Windows client started by a GUI program has no standard output anybody reads.
void write_report(const HandshakeFacts& facts, const HandshakeVerdict& verdict) {
    const char* path = std::getenv("LORV_DEMO_CLIENT_REPORT");
    if (!path || !*path) return;
    const nlohmann::json report{
        {"args", facts.args},
        {"session", facts.session ? nlohmann::json(*facts.session) : nlohmann::json()},
        {"parent_pid", facts.parent_pid},
        {"parent_name", facts.parent_name},
        {"working_dir", lorv::to_utf8(fs::current_path())},
        {"accepted", verdict.accepted()},
        {"report", verdict.report()}};
    std::ofstream(lorv::u8path(path), std::ios::binary) << report.dump();
}

int show_window(int argc, char** argv, const HandshakeVerdict& verdict, std::int64_t pid) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("LorvOnline demo client"));
    window.setStyleSheet(
        QStringLiteral("QWidget { background: #14110c; color: #d8d0c0; font-size: 13px; }"
                       "QPushButton { border: 1px solid #c5a059; padding: 4px 18px; color: #c5a059; }"));
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(18, 14, 18, 14);
    auto* title = new QLabel(QStringLiteral("LorvOnline demo client  (pid %1)").arg(pid));
    title->setStyleSheet(QStringLiteral("color: #c5a059; font-size: 16px; font-weight: bold;"));
    layout->addWidget(title);
    auto* headline = new QLabel(QString::fromStdString(verdict.headline()));
    headline->setStyleSheet(verdict.accepted()
                                ? QStringLiteral("color: #4caf50; font-size: 15px; font-weight: bold;")
                                : QStringLiteral("color: #e05050; font-size: 15px; font-weight: bold;"));
    layout->addWidget(headline);
    for (const auto& check : verdict.checks) {
        auto* line =
            new QLabel(QString::fromStdString((check.passed ? "\u2714  " : "\u2718  ") + check.text));
        line->setStyleSheet(check.passed ? QStringLiteral("color: #b8d8b0;")
                                         : QStringLiteral("color: #f0a0a0;"));
        layout->addWidget(line);
    }
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* close = new QPushButton(QStringLiteral("Close"));
    QObject::connect(close, &QPushButton::clicked, &window, &QWidget::close);
    row->addWidget(close);
    layout->addLayout(row);
    window.show();
    app.exec();
    return verdict.accepted() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    lorv::platform::save_arguments(argc, argv);
    HandshakeFacts facts;
    facts.args = lorv::platform::saved_arguments();
    facts.session = read_session_file();
    facts.parent_pid = lorv::platform::parent_pid();
    facts.parent_name = executable_name(facts.parent_pid);
    const auto verdict = judge_handshake(facts);
    const auto pid = lorv::platform::current_pid();
    write_report(facts, verdict);

    std::printf("LorvOnline demo client (pid %lld) in %s\n%s", static_cast<long long>(pid),
                lorv::to_utf8(fs::current_path()).c_str(), verdict.report().c_str());
    std::fflush(stdout);
    if (has_display()) return show_window(argc, argv, verdict, pid);
    return verdict.accepted() ? 0 : 1;
}
