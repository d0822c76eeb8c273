#pragma once
#include <QWidget>

namespace lorv {

// A plain window that stands in for the main window until it exists.
class PlaceholderWindow : public QWidget {
    Q_OBJECT
public:
    PlaceholderWindow();
};

}  // namespace lorv
