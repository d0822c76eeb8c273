#include "ui/info_line.h"

#include "ui/wrapped_label.h"

namespace lorv {

InfoLine::InfoLine(WrappedLabel* label, QObject* parent) : QObject(parent), label_(label) {
    frame_.setSingleShot(true);
    frame_.setInterval(FRAME_MS);
    connect(&frame_, &QTimer::timeout, this, &InfoLine::flush);
}

void InfoLine::set_text(const QString& text) {
    pending_.reset();
    shown_.reset();
    frame_.stop();
    label_->set_full_text(text);
}

void InfoLine::set_figures(const InfoFigures& figures) {
    pending_ = figures;
    if (!frame_.isActive()) frame_.start();
}

void InfoLine::flush() {
    frame_.stop();
    if (!pending_) return;
    // The same figures draw the same pixels: no text is written and no repaint asked for.
    if (pending_ != shown_) label_->set_full_text(QString::fromStdString(pending_->text()));
    shown_ = pending_;
    pending_.reset();
}

}  // namespace lorv
