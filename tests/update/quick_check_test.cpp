// The record of verified files (QUICK_CHECK): what it vouches for, what the check then leaves
// unread, and how it is kept in the state file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "frame/config.h"
#include "support/entries.h"
#include "support/test_support.h"
#include "update/integrity_checker.h"
#include "update/manifest_state.h"
#include "update/md5.h"
#include "update/path_rules.h"

namespace lorv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::OutdatedPair;

constexpr std::int64_t SECOND = 1'000'000'000;

class QuickCheckTest : public ::testing::Test {
protected:
    // The stamp of `name` in the test folder as the layer tells it.
    platform::FileStamp stamp(const std::string& name) const {
        return *platform::Folder::holding(platform::Place{dir.path(), name})
                    .stamp_of(fs::path(name).filename());
    }

    // A record that claims `digest` for `name` with its stamp now, taken long after its times.
    void claim(const std::string& name, const std::string& digest) {
        const auto s = stamp(name);
        known.files[name] = {digest, s};
        known.taken_ns = std::max(known.taken_ns, std::max(s.modified_ns, s.changed_ns) + 10 * SECOND);
    }

    // The check of `files` with the record `known`; what it finds outdated.
    std::vector<OutdatedPair> check(const json& files, fs::path always_hashed = {}) {
        entries = read_entries(files);
        plan.emplace(refs_of(entries), dir.path());
        records = {&known, &seen, std::move(always_hashed)};
        return test::pairs_of(IntegrityChecker::check(*plan, {2, 65536}, {}, &records));
    }

    test::TempDir dir;
    test::LogCapture captured;
    VerifiedRecord known;
    VerifiedRecord seen;
    IntegrityChecker::Records records;
    ManifestEntries entries;
    std::optional<InstallPlan> plan;
};

const std::string ABC = Md5::hex_of("abc");
const std::string ABD = Md5::hex_of("abd");

// The file holds "abd" but the record says "abc": a check that takes the record's word says it
// is current, one that reads it says it is not. So the outcome shows whether it was read.
TEST_F(QuickCheckTest, AnUnchangedRecordIsTakenWithoutReadingTheFile) {
    test::write_file(dir / "a.bin", "abd");
    claim("a.bin", ABC);
    EXPECT_TRUE(check(json::array({{"a.bin", ABC}})).empty());
    EXPECT_EQ(records.trusted, 1u);
    EXPECT_EQ(test::pairs_of(records.trusted_entries), (std::vector<OutdatedPair>{{"a.bin", ABC}}));
    EXPECT_TRUE(seen.files.empty()) << "only what was read";
    EXPECT_TRUE(
        captured.has(LogLevel::Info, "Verificacao rapida: 1 de 1 arquivo(s) confirmados pelo registro"));
}

TEST_F(QuickCheckTest, AnyDifferenceInTheStampHasTheFileRead) {
    const struct {
        const char* what;
        void (*change)(platform::FileStamp&);
    } rows[] = {
        {"size", [](platform::FileStamp& s) { s.size += 1; }},
        {"modification time", [](platform::FileStamp& s) { s.modified_ns += 1; }},
        {"change time", [](platform::FileStamp& s) { s.changed_ns += 1; }},
        {"volume", [](platform::FileStamp& s) { s.volume += 1; }},
        {"file index", [](platform::FileStamp& s) { s.index += 1; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        test::write_file(dir / "a.bin", "abd");
        known = {};
        seen = {};
        claim("a.bin", ABC);
        row.change(known.files.at("a.bin").stamp);
        EXPECT_EQ(check(json::array({{"a.bin", ABC}})), (std::vector<OutdatedPair>{{"a.bin", ABC}}));
        EXPECT_EQ(records.trusted, 0u);
        EXPECT_FALSE(seen.files.contains("a.bin"));  // outdated: not vouched for
    }
}

// What the file system itself changes: a rewrite with its modification time put back still moves
// the change time; another file renamed over it has another identity.
TEST_F(QuickCheckTest, ARewriteWithItsTimePutBackOrAFileRenamedOverItIsRead) {
    test::write_file(dir / "a.bin", "abc");
    test::write_file(dir / "b.bin", "abc");
    claim("a.bin", ABC);
    claim("b.bin", ABC);
    const auto a_time = fs::last_write_time(dir / "a.bin");
    test::write_file(dir / "a.bin", "abd");
    fs::last_write_time(dir / "a.bin", a_time);
    const auto b_time = fs::last_write_time(dir / "b.bin");
    test::write_file(dir / "b.new", "abd");
    fs::last_write_time(dir / "b.new", b_time);
    fs::rename(dir / "b.new", dir / "b.bin");
    // The record is taken after every time, or the change time alone would tell.
    known.taken_ns = std::max(stamp("a.bin").changed_ns, stamp("b.bin").changed_ns) + 10 * SECOND;
    EXPECT_EQ(check(json::array({{"a.bin", ABC}, {"b.bin", ABC}})),
              (std::vector<OutdatedPair>{{"a.bin", ABC}, {"b.bin", ABC}}));
}

TEST_F(QuickCheckTest, FilesOfTheRuntimeFolderAreAlwaysReadAndNeverRecorded) {
    fs::create_directories(dir / "Runtime" / "bin");
    test::write_file(dir / "Runtime" / "bin" / "client.exe", "abd");
    test::write_file(dir / "runtime.dat", "abd");
    claim("Runtime/bin/client.exe", ABC);
    claim("runtime.dat", ABC);
    EXPECT_EQ(check(json::array({{"Runtime/bin/client.exe", ABC}, {"runtime.dat", ABC}}), "Runtime"),
              (std::vector<OutdatedPair>{{"Runtime/bin/client.exe", ABC}}));
    EXPECT_EQ(records.trusted, 1u);  // the file beside the folder, whose name only begins alike

    test::write_file(dir / "Runtime" / "bin" / "client.exe", "abc");
    EXPECT_TRUE(check(json::array({{"Runtime/bin/client.exe", ABC}}), "Runtime").empty());
    EXPECT_FALSE(seen.files.contains("Runtime/bin/client.exe"));
}

TEST_F(QuickCheckTest, ARecordTakenInTheSecondOfAChangeOrTheOneAfterVouchesForNothing) {
    test::write_file(dir / "a.bin", "abd");
    claim("a.bin", ABC);
    const auto s = stamp("a.bin");
    known.taken_ns = std::max(s.modified_ns, s.changed_ns);
    EXPECT_EQ(check(json::array({{"a.bin", ABC}})), (std::vector<OutdatedPair>{{"a.bin", ABC}}));

    // The rule itself, for a record taken at 100.5 s.
    const struct {
        std::int64_t modified, changed;
        bool racy;
    } rows[] = {
        {98 * SECOND + SECOND - 1, 10 * SECOND, false},  // 98.999 s: two seconds before
        {99 * SECOND, 10 * SECOND, true},                // the second before: FAT counts in two
        {100 * SECOND + SECOND / 2, 10 * SECOND, true},  // the same second
        {10 * SECOND, 99 * SECOND + 1, true},            // the change time alone
        {101 * SECOND, 10 * SECOND, true},               // after it
        {-SECOND / 2, -3 * SECOND, false},               // before 1970
    };
    for (const auto& row : rows) {
        platform::FileStamp at{3, row.modified, row.changed, 1, 2};
        EXPECT_EQ(VerifiedRecord::racy(at, 100 * SECOND + SECOND / 2), row.racy)
            << row.modified << " " << row.changed;
    }
}

TEST_F(QuickCheckTest, AManifestDigestOtherThanTheRecordedOneHasTheFileRead) {
    test::write_file(dir / "a.bin", "abc");
    claim("a.bin", ABD);  // a record from before the release
    EXPECT_TRUE(check(json::array({{"a.bin", ABC}})).empty());
    EXPECT_EQ(records.trusted, 0u);
    EXPECT_EQ(seen.files.at("a.bin").digest, ABC);
}

TEST_F(QuickCheckTest, WhatWasReadIsRecordedWithItsStampAndMissingFilesAreNot) {
    test::write_file(dir / "a.bin", "abc");
    test::write_file(dir / "old.bin", "old");
    EXPECT_EQ(
        check(json::array({{"a.bin", ABC}, {"old.bin", ABC}, {"gone.bin", ABC}, {"none.bin", nullptr}})),
        (std::vector<OutdatedPair>{{"old.bin", ABC}, {"gone.bin", ABC}}));
    ASSERT_EQ(seen.files.size(), 1u);
    EXPECT_EQ(seen.files.at("a.bin"), (VerifiedRecord::File{ABC, stamp("a.bin")}));
}

TEST_F(QuickCheckTest, LinksAreNeverTrustedNorFollowed) {
    test::write_file(dir / "outside.bin", "abd");
    fs::create_symlink(dir / "outside.bin", dir / "a.bin");
    known.files["a.bin"] = {ABC, stamp("outside.bin")};
    known.taken_ns = stamp("outside.bin").changed_ns + 10 * SECOND;
    EXPECT_EQ(check(json::array({{"a.bin", ABC}})), (std::vector<OutdatedPair>{{"a.bin", ABC}}));
    EXPECT_EQ(records.trusted, 0u);
}

// ---- the record in the state file ----

TEST_F(QuickCheckTest, TheRecordSurvivesARestartBesideTheVersion) {
    const AcceptedVersion version(dir.path());
    VerifiedRecord alone;
    alone.files["x"] = {ABC, {}};
    alone.write(dir.path());
    EXPECT_EQ(version.read(), 0u) << "a record alone: no version yet, and nothing to warn of";
    version.record(7);
    EXPECT_EQ(VerifiedRecord::read(dir.path()).files, alone.files);
    VerifiedRecord record;
    record.files["data/a.bin"] = {ABC, {3, -5, 1'700'000'000 * SECOND + 1, 0xFFFFFFFFFFFFFFFFull, 42}};
    record.files["Texturas Novas/árvore.dds"] = {ABD, {1ull << 40, 2, 3, 4, 5}};
    record.write(dir.path());
    EXPECT_GT(record.taken_ns, 0);

    const auto back = VerifiedRecord::read(dir.path());
    EXPECT_EQ(back.taken_ns, record.taken_ns);
    EXPECT_EQ(back.files, record.files);
    EXPECT_EQ(version.read(), 7u);
    // A new version keeps the record, and a new record the version.
    version.record(8);
    EXPECT_EQ(VerifiedRecord::read(dir.path()).files, record.files);
    record.write(dir.path());
    EXPECT_EQ(version.read(), 8u);
    EXPECT_FALSE(fs::exists(dir / temporary_name(MANIFEST_STATE_FILE)));
    EXPECT_TRUE(captured.messages().empty()) << captured.messages().front();
}

// Taken on the file system's own clock as the record is written: what was written before that
// second's predecessor is vouched for, what was written with the record is not.
TEST_F(QuickCheckTest, TheRecordIsTakenWhenItIsWritten) {
    test::write_file(dir / "a.bin", "abc");
    VerifiedRecord record;
    record.files["a.bin"] = {ABC, stamp("a.bin")};
    record.write(dir.path());
    const auto state = stamp(std::string(MANIFEST_STATE_FILE));
    EXPECT_LE(record.taken_ns, state.modified_ns);
    EXPECT_GE(record.taken_ns, stamp("a.bin").changed_ns);
    EXPECT_EQ(record.vouched("a.bin", stamp("a.bin")), nullptr);
}

TEST_F(QuickCheckTest, AStateFileThatIsNoRecordCountsAsNone) {
    const std::string bad[] = {"not json", R"({"version": 3, "verified": {"taken": 1, "files": [["a"]]}})",
                               R"({"verified": 5})", "[1]"};
    for (const auto& text : bad) {
        test::write_file(dir / std::string(MANIFEST_STATE_FILE), text);
        EXPECT_TRUE(VerifiedRecord::read(dir.path()).files.empty()) << text;
    }
    const auto lines = captured.messages();
    EXPECT_EQ(std::count_if(
                  lines.begin(), lines.end(),
                  [](const std::string& m) { return m.starts_with("Registro de verificacao ignorado: "); }),
              4);
    // Written over, with a warning: the record is only ever a saving.
    VerifiedRecord record;
    record.files["a"] = {ABC, {}};
    record.write(dir.path());
    EXPECT_EQ(VerifiedRecord::read(dir.path()).files.size(), 1u);
}

TEST_F(QuickCheckTest, TheStateFileIsReplacedNeverWrittenThroughALink) {
    test::write_file(dir / "elsewhere.json", "keep");
    fs::create_symlink(dir / "elsewhere.json", dir / std::string(MANIFEST_STATE_FILE));
    fs::create_symlink(dir / "elsewhere.json", dir / temporary_name(MANIFEST_STATE_FILE));
    VerifiedRecord record;
    record.files["a"] = {ABC, {}};
    EXPECT_THROW(record.write(dir.path()), platform::OsError);  // the temporary name is a link
    fs::remove(dir / temporary_name(MANIFEST_STATE_FILE));
    record.write(dir.path());
    EXPECT_EQ(test::read_file(dir / "elsewhere.json"), "keep");
    EXPECT_FALSE(fs::is_symlink(dir / std::string(MANIFEST_STATE_FILE)));
    EXPECT_EQ(VerifiedRecord::read(dir.path()).files.size(), 1u);
}

}  // namespace
}  // namespace lorv
