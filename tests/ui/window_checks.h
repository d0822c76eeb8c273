#pragma once
// Checks on the main window as the player sees it, shared by the off-screen tests and the
// tests of the real window on an X display.
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#include "news/news_client.h"

namespace lorv {
class LorvUpdaterApp;
class WrappedLabel;
}  // namespace lorv

namespace lorv::test {

// Long texts the program can put into its status line, in its own formats.
QStringList long_statuses();

// The left panel, by widget geometry: the ring, the status, the info line, the retry button
// when it shows, and Play lie inside the panel in that order, none overlaps another and each
// keeps its spacing; the ring is square, whole unless the panel is short of room; the status
// shows whole lines, ending with "…" and with its full text in the tooltip when they are not
// all there; the info line and Play are whole.
void expect_left_panel_sound(const LorvUpdaterApp& window);

// The news area: every card lies within the area's width, 4 px from either side, and its
// texts have all their lines, each within the card's inner width.
void expect_news_inside_area(const LorvUpdaterApp& window);

// Runs the event loop until the window has done what its last changes asked: every card
// built and reflowed, everything laid out.
void settle(const LorvUpdaterApp& window);

// News items with markup, entities, a local image, a link, long words and a long address.
std::vector<NewsItem> odd_news(const std::string& local_file);

// A label's shown lines: each within its wrap length; all of its text, or the whole lines that
// fit its height with the last one ending with "…" and the full text in the tooltip.
void expect_whole_or_ended(const WrappedLabel& label);

}  // namespace lorv::test
