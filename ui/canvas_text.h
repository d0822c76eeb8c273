#pragma once
class QColor;
class QFont;
class QPainter;
class QPointF;
class QString;

namespace lorv {

// Draws one line of text whose box (advance width by ascent plus descent) is centred on a
// point, as the ring and the title place their texts.
void draw_text_centred(QPainter& painter, const QPointF& centre, const QString& text, const QFont& font,
                       const QColor& color);

}  // namespace lorv
