// The floor of the start benchmark (bench/start.sh): the toolkit's own start, to its first drawn
// window, with nothing of the launcher. A widget of the launcher's size, filled with the colour
// the benchmark looks for (#484848, the Play button's), under the title it is given.
//   empty_window TITLE
#include <QApplication>
#include <QPalette>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QString::fromLocal8Bit(argc > 1 ? argv[1] : "empty_window"));
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(0x48, 0x48, 0x48));
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    window.resize(780, 500);
    window.show();
    return QApplication::exec();
}
