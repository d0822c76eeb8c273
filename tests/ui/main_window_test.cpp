#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

#include <thread>

#include "app/config.h"
#include "news/news_card.h"
#include "qt_test.h"
#include "support/test_support.h"
#include "ui/circular_progress.h"
#include "ui/main_window.h"
#include "ui/shimmer_label.h"
#include "ui/theme.h"
#include "ui/ui_thread.h"

namespace lorv {
namespace {

using testing::HasSubstr;

class MainWindowTest : public ::testing::Test {
protected:
    MainWindowTest() {
        Config::reset_to_defaults();
        Config::set("MANIFEST_URL", test::OFFLINE_MANIFEST_URL);
        Config::set("NEWS_URL", test::OFFLINE_NEWS_URL);
    }
    ~MainWindowTest() override { Config::reset_to_defaults(); }

    test::LogCapture log;
    LorvUpdaterApp window{false};  // the tests play the update run's part themselves
};

std::string style(QWidget* w) { return w->styleSheet().toStdString(); }

TEST_F(MainWindowTest, StartsAsBuilt) {
    EXPECT_EQ(window.windowTitle(), "LorvOnline - LorvOnline");
    EXPECT_EQ(window.size(), QSize(780, 500));
    EXPECT_EQ(window.minimumSize(), QSize(700, 460));
    EXPECT_EQ(window.lbl_status->text(), "Iniciando...");
    EXPECT_EQ(window.lbl_info->text(), "");
    EXPECT_EQ(window.circle->label(), "LOADING");
    EXPECT_FALSE(window.btn_play->isEnabled());
    EXPECT_THAT(style(window.btn_play), HasSubstr(Theme::BORDER_GOLD_D));
    EXPECT_EQ(window.news_loading->text(), "Carregando noticias...");
    EXPECT_TRUE(window.lbl_title->running());
    EXPECT_TRUE(log.has(LogLevel::Info, "Icone da janela: " + test::bin_path("lorv.ico").string()));
}

TEST_F(MainWindowTest, StatusWithoutColourIsDrawnInTheMainTextColour) {
    window._set_status("Erro", Theme::RED);
    window._set_status("Buscando...");
    test::pump_for(20);
    EXPECT_EQ(window.lbl_status->text(), "Buscando...");
    EXPECT_THAT(style(window.lbl_status), HasSubstr(Theme::TEXT_MAIN));
}

TEST_F(MainWindowTest, PostsFromManyThreadsArriveInOrderNoneDroppedOrMerged) {
    constexpr int threads = 4, per_thread = 2000;
    std::vector<std::vector<int>> seen(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) {
                window._set_info(std::to_string(i));  // the window's own posts interleave with the probes
                UiThread::post([&seen, t, i] { seen[t].push_back(i); });
            }
        });
    for (auto& th : pool) th.join();
    ASSERT_TRUE(test::pump_until([&] {
        std::size_t n = 0;
        for (const auto& s : seen) n += s.size();
        return n == threads * per_thread;
    }));
    for (const auto& s : seen) {
        ASSERT_EQ(s.size(), std::size_t(per_thread));
        for (int i = 0; i < per_thread; ++i) ASSERT_EQ(s[i], i);
    }
    EXPECT_EQ(window.lbl_info->text(), QString::number(per_thread - 1));
}

TEST_F(MainWindowTest, EnablePlayPulsesThroughTheColoursOnce) {
    window._set_progress(1.0);
    window._enable_play();
    window._enable_play();  // no second pulse, no second glow
    test::pump_for(20);
    EXPECT_TRUE(window.btn_play->isEnabled());
    EXPECT_TRUE(window.circle->glowing());
    EXPECT_EQ(window.circle->label(), "READY");
    EXPECT_EQ(window.circle->color(), Theme::GOLD);
    EXPECT_EQ(window._btn_pulse_idx, 1);
    EXPECT_THAT(style(window.btn_play), HasSubstr(Theme::PULSE_COLORS[0]));
    for (int step = 1; step <= 12; ++step) {
        window._btn_pulse_step();
        EXPECT_THAT(style(window.btn_play), HasSubstr(Theme::PULSE_COLORS[step % 12])) << step;
    }
    window._btn_pulse_running = false;  // as Play does: the border keeps its colour
    window._btn_pulse_step();
    EXPECT_EQ(window._btn_pulse_idx, 13);
    EXPECT_THAT(style(window.btn_play), HasSubstr(Theme::PULSE_COLORS[0]));
}

TEST_F(MainWindowTest, FullScreenTogglesAndEscapeLeaves) {
    window.show();
    window.exit_fullscreen();  // already windowed: nothing to see, nothing logged
    EXPECT_FALSE(window._is_fullscreen);
    EXPECT_EQ(window.btn_fs->text(), QString::fromUtf8("\u26f6"));
    window.toggle_fullscreen();
    EXPECT_TRUE(window._is_fullscreen);
    EXPECT_EQ(window.btn_fs->text(), QString::fromUtf8("\u2922"));
    window.toggle_fullscreen();
    EXPECT_FALSE(window._is_fullscreen);
    EXPECT_EQ(window.btn_fs->text(), QString::fromUtf8("\u26f6"));
    for (const auto& r : log.records()) EXPECT_NE(r.level, LogLevel::Warning) << r.message;
}

TEST_F(MainWindowTest, AtTheMinimumSizeOnlyTheNewsNarrows) {
    window.show();
    window.resize(700, 460);
    test::pump_for(30);
    EXPECT_EQ(window.btn_play->parentWidget()->width(), 240);
    EXPECT_GE(window.news_scroll->width(), 300);
    EXPECT_EQ(window.btn_fs->geometry().right() + 1, window.width() - 20);
}

TEST_F(MainWindowTest, NewsRenderingReplacesTheLoadingLabel) {
    window._render_news({});
    test::pump_for(20);
    auto labels = window.news_scroll->widget()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0]->text(), "Sem noticias disponiveis.");

    window._render_news({NewsClient::FALLBACK_ITEM(), {"b", "c", "2026-01-01", "event", ""}});
    test::pump_for(20);
    const auto cards = window.news_scroll->widget()->findChildren<NewsCard*>();
    ASSERT_EQ(cards.size(), 2);
    EXPECT_EQ(cards[0]->title_label()->text(), "Sem conexao com o servidor de noticias");
    EXPECT_EQ(cards[0]->badge()->text(), " NEWS ");
    EXPECT_EQ(cards[0]->image_slot(), nullptr);
    EXPECT_EQ(window.news_scroll->widget()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly).size(), 0);

    window._render_news({{"c", "d", "", "patch", ""}});  // a later rendering leaves nothing of the earlier
    EXPECT_EQ(window.news_scroll->widget()->findChildren<NewsCard*>().size(), 1);
}

TEST_F(MainWindowTest, PlayWithoutAClientSaysSoInRed) {
    test::TempDir empty;
    Config::set("RUNTIME_DIR", empty.path().string());
    window._enable_play();
    test::pump_for(20);
    window._on_play();
    test::pump_for(20);
    EXPECT_EQ(window.lbl_status->text(), "Nao foi possivel iniciar\nclient");
    EXPECT_THAT(style(window.lbl_status), HasSubstr(Theme::RED));
    EXPECT_EQ(window.circle->label(), "READY");
    EXPECT_FALSE(window.circle->glowing());
    EXPECT_FALSE(window.lbl_title->running());
    EXPECT_FALSE(window._btn_pulse_running);
    EXPECT_TRUE(window.btn_play->isEnabled());
}

}  // namespace
}  // namespace lorv
