#pragma once
class QApplication;

namespace lorv {

// Sets the toolkit, once and before any window exists, to its dark appearance: the Fusion
// style with a dark palette. Every colour a widget does not set itself comes from here.
void apply_dark_appearance(QApplication& app);

}  // namespace lorv
