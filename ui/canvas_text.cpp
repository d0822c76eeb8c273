/*
 * Centres text by its font metrics, so the height does not shift with the letters drawn.
 */
#include "ui/canvas_text.h"

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPointF>
#include <QString>

namespace lorv {

void draw_text_centred(QPainter& painter, const QPointF& centre, const QString& text, const QFont& font,
                       const QColor& color) {
    const QFontMetricsF fm(font);
    const double width = fm.horizontalAdvance(text);
    // With ascent 12, descent 4 and centre 50, the box spans 42 to 58 and the baseline is 54.
    const double baseline = centre.y() - (fm.ascent() + fm.descent()) / 2 + fm.ascent();
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(QPointF(centre.x() - width / 2, baseline), text);
}

}  // namespace lorv
