/*
 * Checks the exact texts that byte counts, remaining times and progress figures are turned into.
 * Each table test walks rows of input and expected text and names the failing row in its message.
 * The later tests combine the two formatters into whole info lines, first by hand and then through
 * InfoFigures::text().
 */
#include "update/format.h"

#include <gtest/gtest.h>

namespace lorv {
namespace {

// The unit is chosen before rounding: one byte short of 1 MiB is still KB and rounds up to 1024.0.
// TB is the last unit, hence 1536.0 TB. The exact ties 1.25 and 1.75 become 1.2 and 1.8, rounded
// half to even.
TEST(FmtBytes, FollowsTheUnitTable) {
    const double KiB = 1024, MiB = KiB * KiB, GiB = MiB * KiB, TiB = GiB * KiB;
    const struct {
        double in;
        const char* out;
    } cases[] = {
        {0, "0.0 B"},           {512, "512.0 B"},        {1000, "1000.0 B"},        {KiB, "1.0 KB"},
        {1.25 * KiB, "1.2 KB"}, {1.5 * KiB, "1.5 KB"},   {MiB - 1, "1024.0 KB"},    {1.5 * MiB, "1.5 MB"},
        {5 * GiB, "5.0 GB"},    {TiB, "1.0 TB"},         {1536 * TiB, "1536.0 TB"}, {1.75 * KiB, "1.8 KB"},
        {10 * MiB, "10.0 MB"},  {512 * KiB, "512.0 KB"},
    };
    for (const auto& c : cases) EXPECT_EQ(fmt_bytes(c.in), c.out) << c.in;
}

// Zero, negative zero and negative times have no estimate. Anything above zero is cut, not
// rounded: 59.999 gives 59s. From one hour on the seconds are dropped, and hours do not wrap into
// days.
TEST(FmtEta, FollowsTheTimeTable) {
    const struct {
        double in;
        const char* out;
    } cases[] = {
        {0, "--:--"},
        {-5, "--:--"},
        {0.4, "0s"},
        {59.9, "59s"},
        {60, "1m 0s"},
        {125.7, "2m 5s"},
        {3599, "59m 59s"},
        {3600, "1h 0m"},
        {3661, "1h 1m"},
        {25 * 3600, "25h 0m"},
        {17.0, "17s"},
        {-0.0, "--:--"},
        {1e12, "277777777h 46m"},
        {59.999, "59s"},
        {3599.99, "59m 59s"},
    };
    for (const auto& c : cases) EXPECT_EQ(fmt_eta(c.in), c.out) << c.in;
}

TEST(FmtEta, WorkedInfoLine) {
    // 1.5 MiB of 10 MiB at 512 KiB/s leaves 17 s.
    const double done = 1.5 * 1024 * 1024, total = 10 * 1024 * 1024, speed = 512 * 1024;
    EXPECT_EQ(fmt_bytes(done) + " / " + fmt_bytes(total), "1.5 MB / 10.0 MB");
    EXPECT_EQ(fmt_bytes(speed) + "/s  -  ETA " + fmt_eta((total - done) / speed), "512.0 KB/s  -  ETA 17s");
}

// The info line's figures travel as numbers; whoever shows them writes these texts.
TEST(InfoFigures, WriteTheInfoLineTexts) {
    using Kind = InfoFigures::Kind;
    // Kept in integers, so 3 * MiB / 2 is exactly 1572864 bytes, shown as 1.5 MB.
    const std::uint64_t MiB = 1024 * 1024;
    const struct {
        InfoFigures figures;
        const char* text;
    } cases[] = {
        {{Kind::Hashed, 1, 2}, "MD5: 1/2"},
        {{Kind::Hashed, 20000, 20000}, "MD5: 20000/20000"},
        {{Kind::Transferred, 3 * MiB / 2, 10 * MiB, 512 * 1024, 17.0},
         "1.5 MB / 10.0 MB\n512.0 KB/s  -  ETA 17s"},
        {{Kind::Transferred, 0, 1024, 0, 0}, "0.0 B / 1.0 KB\n0.0 B/s  -  ETA --:--"},
        // A compressed store: more decoded bytes than the probes found.
        {{Kind::Transferred, 2048, 1024, 1024, 0}, "2.0 KB / 1.0 KB\n1.0 KB/s  -  ETA --:--"},
        {{Kind::FilesDone, 0, 3}, "0/3 arquivos"},
        {{Kind::FilesDone, 1, 1}, "1/1 arquivos"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.figures.text(), c.text) << c.text;
}

}  // namespace
}  // namespace lorv
