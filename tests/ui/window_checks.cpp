#include "window_checks.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QPushButton>
#include <QScrollArea>
#include <string>

#include "qt_test.h"
#include "ui/circular_progress.h"
#include "ui/main_window.h"
#include "ui/news/news_card.h"
#include "ui/news/news_panel.h"
#include "ui/wrapped_label.h"
#include "widget_peers.h"

namespace lorv::test {

QStringList long_statuses() {
    // 120 letters without a space leave the label no word break to use, so a line made from this
    // name has to be cut in mid-word. The address below does the same with its long run of one
    // letter.
    const std::string name(120, 'L');
    const std::string address =
        "https://www.lorvonline.com/lorv/live/" + std::string(64, 'f') + "/updater/index.json";
    const std::string texts[] = {
        "Erro de conexao:\nHTTP 404 em " + address,
        "Erro de conexao:\nTentativas esgotadas em " + address +
            ": Failed to connect to www.lorvonline.com port 443 after 21045 ms: Couldn't connect to server",
        "Erro: Manifest invalido: o campo 'files' deve ser uma lista de pares [caminho, md5] em " + address,
        "Erro: 123456 arquivo(s) falharam.\nTente novamente.",
        "Nao foi possivel iniciar\n" + name + ".exe",
        name + ".exe em execucao.\nO updater pode ser fechado.",
        "Baixando atualizacao\n(123456 arquivos)",
    };
    QStringList out;
    for (const auto& t : texts) out << QString::fromStdString(t);
    return out;
}

void expect_whole_or_ended(const WrappedLabel& label) {
    const auto& lines = label.lines();
    const auto& shown = label.shown_lines();
    const int line = label.fontMetrics().lineSpacing();
    // An ASSERT in a helper returns from this helper alone, so the caller goes on. Here it also
    // guards the last() calls below, which need at least one shown line.
    ASSERT_FALSE(shown.isEmpty());
    for (const auto& s : shown)
        EXPECT_LE(label.fontMetrics().horizontalAdvance(s), label.wrap_length()) << s.toStdString();
    EXPECT_GE(label.contentsRect().height(), shown.size() * line) << "a shown line is cut";
    if (!label.elided()) {
        EXPECT_TRUE(label.toolTip().isEmpty());
        return;
    }
    // Fewer shown lines than wrapped ones is what elision means here, and it keeps the index
    // shown.size() - 1 into lines valid further down.
    ASSERT_LT(shown.size(), lines.size());
    for (qsizetype i = 0; i + 1 < shown.size(); ++i) EXPECT_EQ(shown[i], lines[i]);
    EXPECT_TRUE(shown.last().endsWith(WrappedLabel::ELLIPSIS)) << shown.last().toStdString();
    // chopped(1) takes off the closing ellipsis, a single character. What remains must be the
    // beginning of the wrapped line at the same position, so the text is shortened there and not
    // wrapped anew.
    EXPECT_TRUE(lines[shown.size() - 1].startsWith(shown.last().chopped(1)));
    EXPECT_GT(shown.last().size(), 1) << "a line cut to nothing";
    // Integer division counts whole lines only: a height of 50 with a line spacing of 20 gives 2,
    // and the 10 px left over must stay empty.
    EXPECT_EQ(shown.size(), label.contentsRect().height() / line) << "every line that fits is shown";
    EXPECT_EQ(label.toolTip(), WrappedLabel::literal_tooltip(label.text()));
}

void settle(const LorvUpdaterApp& window) {
    auto* panel = qobject_cast<NewsPanel*>(LorvUpdaterAppTestPeer::news_scroll(window)->widget());
    // Cards still to be built are asked about first, since a card that does not exist yet cannot
    // report a pending reflow.
    const auto quiet = [&] {
        if (panel->cards_to_build() > 0) return false;
        for (auto* card : panel->cards())
            if (card->reflow_pending()) return false;
        return true;
    };
    // A change can take a few turns to reach the cards (a scroll bar that comes, a width that
    // follows), so quiet twice, 100 ms apart, counts as settled.
    for (int tries = 0; tries < 50; ++tries) {
        // A timeout here fails the test and leaves settle at once. The loop itself covers windows
        // that turn quiet but are busy again 100 ms later, and gives up after 50 such rounds, at
        // least 5 seconds of pumping.
        ASSERT_TRUE(pump_until(quiet));
        pump_for(100);
        if (quiet()) return;
    }
    ADD_FAILURE() << "the window never settled";
}

std::vector<NewsItem> odd_news(const std::string& local_file) {
    const std::string word(120, 'W');
    return {
        {"<b>Negrito</b> &lt;tag&gt;",
         "Corpo <img src=\"" + local_file + "\"> e <a href=\"http://x\">link</a> &amp; fim", "2026-12-10",
         "patch", ""},
        {"Palavra longa " + word, "antes " + word + " depois", "2026-12-11", "event", ""},
        {"Endereco",
         "https://www.lorvonline.com/" + std::string(40, 'x') + "/" + std::string(80, 'y') + ".html",
         "segunda-feira, 14 de dezembro de 2026, " + std::string(30, '9'), "news", ""},
    };
}

void expect_news_inside_area(const LorvUpdaterApp& window) {
    const auto cards =
        qobject_cast<NewsPanel*>(LorvUpdaterAppTestPeer::news_scroll(window)->widget())->cards();
    // Without this an empty panel would pass, because the loop below would have nothing to check.
    ASSERT_FALSE(cards.isEmpty());
    const int area = LorvUpdaterAppTestPeer::news_scroll(window)->viewport()->width();
    for (auto* card : cards) {
        // The position is mapped into the viewport, so it counts any offset of the panel and of
        // layouts in between. With an area of 400 px, a card must start at x = 4 and be 392 px
        // wide, which leaves 4 px on the right as well.
        const QPoint at = card->mapTo(LorvUpdaterAppTestPeer::news_scroll(window)->viewport(), QPoint(0, 0));
        EXPECT_EQ(at.x(), 4);
        EXPECT_EQ(card->width(), area - 8) << "a card wider or narrower than the area";
        const int inner = NewsCard::inner_width(card->width());
        for (WrappedLabel* label : {card->title_label(), card->body_label()}) {
            EXPECT_EQ(label->wrap_length(), inner);
            // The point (width, 0) lies one past the label's last pixel, so this compares its true
            // right edge with a margin of 10 px inside the card.
            EXPECT_LE(label->mapTo(card, QPoint(label->width(), 0)).x(), card->width() - 10);
            expect_whole_or_ended(*label);
            EXPECT_FALSE(label->elided());
        }
        // The date label may end in an ellipsis, unlike the title and the body, so it gets no
        // check that it is whole.
        expect_whole_or_ended(*card->date_label());
        EXPECT_LE(card->badge()->mapTo(card, QPoint(card->badge()->width(), 0)).x(), card->width() - 10);
    }
}

void expect_left_panel_sound(const LorvUpdaterApp& window) {
    const QWidget* panel = LorvUpdaterAppTestPeer::btn_play(window)->parentWidget();
    const QRect inside = panel->rect().adjusted(1, 1, -1, -1);  // within the 1 px border
    const QPushButton* retry_button = LorvUpdaterAppTestPeer::btn_retry(window);
    // isHidden tells whether the button itself was hidden, whatever the state of its parents, so
    // the answer holds even when the window is not on screen.
    const bool retry_shown = !retry_button->isHidden();
    const QRect ring = LorvUpdaterAppTestPeer::circle(window)->geometry(),
                status = LorvUpdaterAppTestPeer::lbl_status(window)->geometry(),
                info = LorvUpdaterAppTestPeer::lbl_info(window)->geometry(), retry = retry_button->geometry(),
                play = LorvUpdaterAppTestPeer::btn_play(window)->geometry();
    std::vector<std::pair<const char*, QRect>> parts{{"ring", ring}, {"status", status}, {"info", info}};
    // A hidden button still has a rectangle, which must not count as overlapping or leaving the
    // panel, so it joins the list only when it shows.
    if (retry_shown) parts.emplace_back("retry", retry);
    parts.emplace_back("play", play);
    for (const auto& [name, rect] : parts) EXPECT_TRUE(inside.contains(rect)) << name << " leaves the panel";
    for (std::size_t a = 0; a < parts.size(); ++a)
        for (std::size_t b = a + 1; b < parts.size(); ++b)
            EXPECT_FALSE(parts[a].second.intersects(parts[b].second))
                << parts[a].first << " overlaps " << parts[b].first;

    EXPECT_EQ(panel->width(), 240);
    EXPECT_EQ(ring.top(), inside.top() + 20);
    // The ring is whole where the panel has room for it and a line of status, smaller where not.
    const int status_line = LorvUpdaterAppTestPeer::lbl_status(window)->fontMetrics().lineSpacing();
    EXPECT_EQ(ring.size(), QSize(ring.width(), ring.width()));
    EXPECT_EQ(ring.width(),
              LorvUpdaterApp::ring_side(inside.height(), info.height(), retry_shown, status_line));
    // QRect::bottom() is the last row inside the rectangle, hence the + 1 before each gap. A ring
    // with top 21 and height 100 has bottom 120, so the status starts at 120 + 1 + 8 = 129.
    EXPECT_EQ(status.top(), ring.bottom() + 1 + 8);
    EXPECT_GE(info.top(), status.bottom() + 1 + 4);
    if (retry_shown) {
        EXPECT_EQ(retry.top(), info.bottom() + 1 + 10);
        EXPECT_EQ(retry.size(), QSize(LorvUpdaterApp::RETRY_W, LorvUpdaterApp::RETRY_H));
        EXPECT_GE(play.top(), retry.bottom() + 1 + 14);
    } else {
        // Without the retry button its two gaps remain, 10 px and 14 px, so Play starts at least
        // 24 px below the info line.
        EXPECT_GE(play.top(), info.bottom() + 1 + 10 + 14);
    }
    EXPECT_EQ(play.size(), QSize(180, 42));
    EXPECT_EQ(play.bottom() + 1 + 14, inside.bottom() + 1);
    // center() works in whole pixels. In a panel 240 wide, inside spans 1 to 238 with centre 119,
    // and Play, 180 wide from x = 30 to 209, has the same centre.
    for (const auto& [name, rect] : parts)
        EXPECT_EQ(rect.center().x(), inside.center().x()) << name << " is not centred";

    {
        SCOPED_TRACE("status");
        expect_whole_or_ended(*LorvUpdaterAppTestPeer::lbl_status(window));
    }
    EXPECT_FALSE(LorvUpdaterAppTestPeer::lbl_info(window)->elided()) << "the info line is always whole";
    EXPECT_EQ(info.height(), LorvUpdaterAppTestPeer::lbl_info(window)->lines().size() *
                                 LorvUpdaterAppTestPeer::lbl_info(window)->fontMetrics().lineSpacing());
}

}  // namespace lorv::test
