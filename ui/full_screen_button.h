#pragma once
#include <QPushButton>

namespace lorv {

// The header's full-screen button. Its symbol is drawn here, in the theme's gold, rather than
// taken from a font: the glyphs for it are missing from many fonts, which then show an empty
// box. Screen readers get its name, "Tela cheia". UI thread only.
class FullScreenButton : public QPushButton {
    Q_OBJECT
public:
    enum class Symbol {
        Enter,  // the four corners of a frame, as U+26F6 shows them
        Leave,  // a diagonal arrow with a head at each end, as U+2922 shows it
    };

    explicit FullScreenButton(QWidget* parent);

    void set_symbol(Symbol symbol);
    Symbol symbol() const { return symbol_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Symbol symbol_ = Symbol::Enter;
};

}  // namespace lorv
