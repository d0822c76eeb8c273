/*
 * Fills a parentless window, titled and sized from Config, with one centred line of text.
 */
#include "ui/placeholder_window.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/config.h"

namespace lorv {

PlaceholderWindow::PlaceholderWindow() {
    setWindowTitle(QString::fromStdString(Config::display_text("APP_NAME")));
    resize(static_cast<int>(Config::WINDOW_W()), static_cast<int>(Config::WINDOW_H()));
    // The window owns both layout and label as their parent, so neither needs a delete.
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("LORV  ONLINE"), this);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
}

}  // namespace lorv
