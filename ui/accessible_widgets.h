#pragma once

namespace lorv {

// What screen readers are told about the widgets that draw themselves: the progress ring is a
// progress bar whose value is the percentage it shows and whose description is its caption;
// the animated title is a text with its words as its name. Registers once with the toolkit;
// every such widget calls it when made. UI thread only.
void install_accessible_widgets();

}  // namespace lorv
