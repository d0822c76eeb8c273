#include "ui/info_line.h"

#include <gtest/gtest.h>

#include <functional>

#include "qt_test.h"
#include "ui/wrapped_label.h"

namespace lorv {
namespace {

using Kind = InfoFigures::Kind;

class InfoLineTest : public ::testing::Test {
protected:
    WrappedLabel label{QString(), 200, WrappedLabel::Overflow::Grow};
    InfoLine line{&label, nullptr};
};

// Figures for every chunk are kept, not written: the label gets the latest text once, when
// the frame comes.
TEST_F(InfoLineTest, ManyFiguresBetweenFramesWriteOnlyTheLatest) {
    label.set_full_text("antes");
    for (std::uint64_t done = 1; done <= 5000; ++done) line.set_figures({Kind::Hashed, done, 5000});
    EXPECT_EQ(label.text(), "antes");
    EXPECT_TRUE(line.pending());
    ASSERT_TRUE(test::pump_until([&] { return !line.pending(); }));
    EXPECT_EQ(label.text(), "MD5: 5000/5000");
    EXPECT_EQ(label.lines(), (QStringList{"MD5: 5000/5000"}));
}

// Whatever came last is what stays, whichever of a text and figures it was.
TEST_F(InfoLineTest, TheLastOfTextsAndFiguresStays) {
    const InfoFigures files{Kind::FilesDone, 2, 3};
    const InfoFigures bytes{Kind::Transferred, 1024, 2048, 1024, 1};
    const struct {
        const char* name;
        std::function<void()> calls;
        const char* shown;
    } cases[] = {
        {"a text after figures", [&] { line.set_figures(files), line.set_text("3/3 arquivos baixados"); },
         "3/3 arquivos baixados"},
        {"figures after a text", [&] { line.set_text("Tudo em ordem"), line.set_figures(files); },
         "2/3 arquivos"},
        {"figures after figures", [&] { line.set_figures(files), line.set_figures(bytes); },
         "1.0 KB / 2.0 KB\n1.0 KB/s  -  ETA 1s"},
        {"the shown figures again after a text",
         [&] { line.set_figures(files), line.flush(), line.set_text("y"), line.set_figures(files); },
         "2/3 arquivos"},
        {"the same text again after figures",
         [&] { line.set_text("x"), line.set_figures(files), line.set_text("x"); }, "x"},
    };
    for (const auto& c : cases) {
        line.set_text(QString());
        c.calls();
        // Several frames later, so that figures dropped by a text would have shown by now.
        test::pump_for(5 * InfoLine::FRAME_MS);
        EXPECT_EQ(label.text(), c.shown) << c.name;
        EXPECT_FALSE(line.pending()) << c.name;
    }
}

}  // namespace
}  // namespace lorv
