#include "ui/window_status_sink.h"

#include "ui/circular_progress.h"
#include "ui/info_line.h"
#include "ui/theme.h"
#include "ui/wrapped_label.h"

namespace lorv {
namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The theme's colour for what a status means.
const char* status_color(StatusMeaning meaning) {
    switch (meaning) {
        case StatusMeaning::Progress:
            return Theme::GOLD;
        case StatusMeaning::Success:
            return Theme::GREEN;
        case StatusMeaning::Failure:
            return Theme::RED;
        case StatusMeaning::Plain:
            break;
    }
    return Theme::TEXT_MAIN;
}

// A caption that stresses nothing keeps the ring's colour (the empty colour).
QString caption_color(StatusMeaning meaning) {
    return meaning == StatusMeaning::Plain ? QString() : QString(status_color(meaning));
}

}  // namespace

WindowStatusSink::WindowStatusSink(QWidget& window, Parts parts)
    : window_(&window), parts_(std::move(parts)) {}

void WindowStatusSink::set_status(const std::string& text, StatusMeaning meaning) {
    post([status = parts_.status, text, meaning] {
        status->set_full_text(qs(text));
        Theme::set_label_color(*status, status_color(meaning));
    });
}

void WindowStatusSink::set_status_details(const std::string& text) {
    post([status = parts_.status, text] { status->set_details(qs(text)); });
}

void WindowStatusSink::set_info(const std::string& text) {
    post([info = parts_.info, text] { info->set_text(qs(text)); });
}

void WindowStatusSink::set_info_figures(const InfoFigures& figures) {
    post([info = parts_.info, figures] { info->set_figures(figures); });
}

void WindowStatusSink::set_progress(double ratio) {
    post([ring = parts_.ring, ratio] { ring->set_target(ratio); });
}

void WindowStatusSink::set_circle_label(const std::string& label, StatusMeaning meaning) {
    post([ring = parts_.ring, label, meaning] { ring->set_label(qs(label), caption_color(meaning)); });
}

void WindowStatusSink::enable_play() {
    post([ring = parts_.ring, enable_play_button = parts_.enable_play_button] {
        enable_play_button();
        ring->start_glow();
        ring->set_label(QStringLiteral("READY"), Theme::GOLD);
    });
}

}  // namespace lorv
