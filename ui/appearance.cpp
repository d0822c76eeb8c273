/*
 * Replaces the platform's look with one fixed style and palette for the whole application, so
 * colours do not depend on the desktop's theme.
 */
#include "ui/appearance.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

namespace lorv {

void apply_dark_appearance(QApplication& app) {
    app.setStyle(QStyleFactory::create("Fusion"));
    QPalette p;
    const QColor window(0x24, 0x24, 0x24), base(0x1d, 0x1d, 0x1d), text(0xdc, 0xe4, 0xee);
    const QColor button(0x3a, 0x3a, 0x3a), highlight(0x1f, 0x6a, 0xa5), disabled_text(0x7f, 0x7f, 0x7f);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    // Raises the brightness by 1.4, from 165 to 231, which keeps the highlight's hue.
    p.setColor(QPalette::Link, highlight.lighter(140));
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::PlaceholderText, disabled_text);
    // Must follow the calls above: setColor without a group writes every group, so a later one
    // would undo these disabled colours.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled_text);
    app.setPalette(p);
}

}  // namespace lorv
