#pragma once
#include <QObject>
#include <QString>
#include <QTimer>
#include <optional>

#include "update/format.h"

namespace lorv {

class WrappedLabel;

// The info line under the ring. Progress figures arrive for every hashed file and every
// downloaded chunk, far more often than the screen shows a frame, so the latest figures are
// kept and written into the label at most once per frame; a plain text is shown at once and
// drops figures that came before it. UI thread only.
class InfoLine : public QObject {
    Q_OBJECT
public:
    static constexpr int FRAME_MS = 16;

    InfoLine(WrappedLabel* label, QObject* parent);

    void set_text(const QString& text);
    void set_figures(const InfoFigures& figures);
    // Writes figures still waiting for their frame now.
    void flush();

    bool pending() const { return pending_.has_value(); }

private:
    WrappedLabel* label_;
    std::optional<InfoFigures> pending_;
    std::optional<InfoFigures> shown_;  // the figures whose text the label has now, if any
    QTimer frame_;
};

}  // namespace lorv
