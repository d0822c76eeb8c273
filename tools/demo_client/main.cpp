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
#include <string>

#include "tools/demo_client/handshake_check.h"

namespace {

namespace fs = std::filesystem;
using namespace lorv::tools;

// A field of /proc/self/status ("PPid", "Pid"), or -1.
std::int64_t status_field(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(field + ":")) return std::stoll(line.substr(field.size() + 1));
    return -1;
}

// The base name of a process's executable, as the launcher itself names processes.
std::string executable_name(std::int64_t pid) {
    std::error_code ec;
    auto name = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename().string();
    if (ec) return {};
    // A program whose file was replaced while it runs.
    if (name.ends_with(" (deleted)")) name.resize(name.size() - 10);
    return name;
}

std::optional<std::string> read_session_file() {
    std::ifstream in(SESSION_FILE, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool has_display() {
    const auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && std::string(platform) == "offscreen") return false;
    return set("DISPLAY") || set("WAYLAND_DISPLAY");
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
    HandshakeFacts facts;
    for (int i = 1; i < argc; ++i) facts.args.emplace_back(argv[i]);
    facts.session = read_session_file();
    facts.parent_pid = status_field("PPid");
    facts.parent_name = executable_name(facts.parent_pid);
    const auto verdict = judge_handshake(facts);
    const auto pid = status_field("Pid");

    std::printf("LorvOnline demo client (pid %lld) in %s\n%s", static_cast<long long>(pid),
                fs::current_path().string().c_str(), verdict.report().c_str());
    std::fflush(stdout);
    if (has_display()) return show_window(argc, argv, verdict, pid);
    return verdict.accepted() ? 0 : 1;
}
