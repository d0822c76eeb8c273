#include "update/integrity_checker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "frame/config.h"
#include "support/entries.h"
#include "support/test_support.h"
#include "update/md5.h"

namespace lorv {
namespace {

using nlohmann::json;
using test::OutdatedPair;

// The checker over a "files" list, its outdated entries as pairs.
std::vector<OutdatedPair> check_all(const json& files, const IntegrityChecker::Progress& on_progress = {}) {
    // Elements of the wrong shape pass through here as malformed entries and fail later, in the
    // checker. Only a value that is not a list throws at this point.
    auto entries = read_entries(files);
    return test::pairs_of(IntegrityChecker::check_all(entries, on_progress));
}

constexpr const char* EMPTY_MD5 = "d41d8cd98f00b204e9800998ecf8427e";
constexpr const char* ABC_MD5 = "900150983cd24fb0d6963f7d28e17f72";
// The digest of "abc" again, in capitals: it shows that digests are compared as text, not as
// numbers.
constexpr const char* ABC_MD5_UPPER = "900150983CD24FB0D6963F7D28E17F72";

class IntegrityCheckerTest : public ::testing::Test {
protected:
    test::ScopedConfig config;

    test::TempDir dir;
    // Built from dir, so it has to be declared after it. Members are destroyed in reverse order,
    // so this one also goes before the folder does.
    test::ScopedCwd cwd{dir.path()};
    test::LogCapture captured;
};

TEST_F(IntegrityCheckerTest, Md5OfKnownContents) {
    test::write_file(dir / "empty.bin", "");
    test::write_file(dir / "abc.txt", "abc");
    // 196625 bytes, which no round block size divides evenly, so the last read is a short one.
    std::string big(3 * 65536 + 17, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + 7);
    test::write_file(dir / "big.bin", big);

    EXPECT_EQ(IntegrityChecker::md5_of("empty.bin"), EMPTY_MD5);
    EXPECT_EQ(IntegrityChecker::md5_of("abc.txt"), ABC_MD5);
    EXPECT_EQ(IntegrityChecker::md5_of("missing.bin"), std::nullopt);
    // Block boundaries do not change the digest.
    const auto whole = IntegrityChecker::md5_of("big.bin");
    // 1000 is not a multiple of the 64 bytes MD5 works on (15 * 64 + 40), so the digest has to
    // carry a partial block from one read to the next.
    Config::set("HASH_BUFFER", 1000);
    EXPECT_EQ(IntegrityChecker::md5_of("big.bin"), whole);
    // A missing file gives null in silence; a folder at the path, tested next, gives null with a
    // warning.
    EXPECT_TRUE(captured.messages().empty());
}

TEST_F(IntegrityCheckerTest, FolderAtThePathWarnsAndGivesNull) {
    std::filesystem::create_directories(dir / "data" / "sub");
    // The backslash path finds data/sub on disk, yet the warning quotes it as the manifest spells
    // it.
    EXPECT_EQ(IntegrityChecker::md5_of("data\\sub"), std::nullopt);
    EXPECT_TRUE(captured.has(LogLevel::Warning, "MD5 falhou em data\\sub: Is a directory"))
        << (captured.messages().empty() ? "" : captured.messages().front());
}

// A null digest stands for a file that should not be there: missing is right, and any content is
// outdated. The digest in capitals and the one with a leading space match nothing, not even the
// right content, because the text must be equal to the lower-case digest computed from the file.
TEST_F(IntegrityCheckerTest, ComparisonTable) {
    test::write_file(dir / "same.txt", "abc");
    test::write_file(dir / "other.txt", "abd");
    // Rows: the manifest's digest; columns: missing, same content, other content.
    const struct {
        json digest;
        bool outdated_missing, outdated_same, outdated_other;
    } rows[] = {
        {ABC_MD5, true, false, true},
        {ABC_MD5_UPPER, true, true, true},
        {"", true, true, true},
        {nullptr, false, true, true},
        {std::string(" ") + ABC_MD5, true, true, true},
    };
    for (const auto& row : rows) {
        // json::array is spelled out because nlohmann::json turns a brace list made up of pairs
        // that start with a string into an object.
        const json files =
            json::array({json::array({"missing.txt", row.digest}), json::array({"same.txt", row.digest}),
                         json::array({"other.txt", row.digest})});
        std::vector<OutdatedPair> expected;
        const auto digest = row.digest.is_null() ? std::nullopt : std::optional<std::string>(row.digest);
        if (row.outdated_missing) expected.push_back({"missing.txt", digest});
        if (row.outdated_same) expected.push_back({"same.txt", digest});
        if (row.outdated_other) expected.push_back({"other.txt", digest});
        // Compares whole lists, so an entry too many or out of order fails as well.
        EXPECT_EQ(check_all(files), expected) << row.digest.dump();
    }
}

TEST_F(IntegrityCheckerTest, EmptyListGivesNoCallbackAndTheSummaryLine) {
    int calls = 0;
    EXPECT_TRUE(check_all(json::array(), [&](std::size_t, std::size_t) { ++calls; }).empty());
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(captured.has(LogLevel::Info, "Integridade: 0 de 0 desatualizado(s)"));
}

TEST_F(IntegrityCheckerTest, ZeroLengthFileAndExtraElements) {
    test::write_file(dir / "zero.bin", "");
    // The third element is not a number, so it gives no size, and the entry is judged by its
    // digest alone.
    const json files = json::array({json::array({"zero.bin", EMPTY_MD5, "ignored", 42})});
    EXPECT_TRUE(check_all(files).empty());
    EXPECT_TRUE(captured.has(LogLevel::Info, "Integridade: 0 de 1 desatualizado(s)"));
}

TEST_F(IntegrityCheckerTest, UnsafePathsAreCountedNeverOpenedAndAlwaysOutdated) {
    // A file outside the working folder that would match: it must not be read.
    test::write_file(dir.path().parent_path() / (dir.path().filename().string() + "-outside.txt"), "abc");
    const std::string outside = "../" + dir.path().filename().string() + "-outside.txt";
    // C:\x.txt has a null digest and no file, which for an ordinary path would count as up to
    // date; a path that is refused is outdated all the same.
    const json files = json::array({json::array({outside, ABC_MD5}), json::array({"/etc/hostname", nullptr}),
                                    json::array({"C:\\x.txt", nullptr})});
    std::vector<std::size_t> seen;
    const auto result = check_all(files, [&](std::size_t done, std::size_t) { seen.push_back(done); });
    // Lies beside dir, not inside it, so it has to be removed by hand.
    std::filesystem::remove(dir.path().parent_path() / (dir.path().filename().string() + "-outside.txt"));
    EXPECT_EQ(result, (std::vector<OutdatedPair>{
                          {outside, ABC_MD5}, {"/etc/hostname", std::nullopt}, {"C:\\x.txt", std::nullopt}}));
    EXPECT_EQ(seen, (std::vector<std::size_t>{1, 2, 3}));
    EXPECT_TRUE(captured.has(LogLevel::Info, "Integridade: 3 de 3 desatualizado(s)"));
}

// A client file is read as it would be written: never through a link, at its name or on its
// way, even when what the link leads to holds the listed bytes.
TEST_F(IntegrityCheckerTest, LinksAreNeverFollowed) {
    test::TempDir outside;
    test::write_file(outside / "x.bin", "abc");
    std::filesystem::create_symlink(outside / "x.bin", dir / "x.bin");
    std::filesystem::create_directory_symlink(outside.path(), dir / "sub");
    const json files = json::array({json::array({"x.bin", ABC_MD5}), json::array({"sub/x.bin", ABC_MD5})});
    EXPECT_EQ(check_all(files), (std::vector<OutdatedPair>{{"x.bin", ABC_MD5}, {"sub/x.bin", ABC_MD5}}));
    EXPECT_TRUE(captured.has(LogLevel::Warning, "MD5 falhou em x.bin: e um link, nao seguido"))
        << testing::PrintToString(captured.messages());
    EXPECT_TRUE(captured.has(LogLevel::Warning, "MD5 falhou em sub/x.bin: e um link, nao seguido"));
}

// Twelve entries whose first eleven cannot finish before the last: they are FIFOs that get a
// writer only after the checker has counted the twelfth.
// The outcomes come back in manifest order whatever order the workers finish in: the first
// entries are the largest files, the last a tiny one, so the later entries are hashed first.
// (FIFOs, which a test could hold the workers on, are no longer read: they would hold a worker
// forever.)
TEST_F(IntegrityCheckerTest, ResultInManifestOrderWhateverFinishesFirst) {
    // As many workers as entries, so the small last file need not wait for a large one to finish.
    Config::set("MAX_WORKERS_HASH", 12);
    json files = json::array();
    std::string big = test::pattern(24 * 1024 * 1024, 7);
    for (int i = 0; i < 11; ++i) {
        const auto name = "big" + std::to_string(i);
        big.resize(big.size() - 2 * 1024 * 1024);  // largest first; even ones get other content
        // The files shrink from 22 MiB at i = 0 to 2 MiB at i = 10. An even one gets an extra byte
        // that the digest below leaves out, so big0, big2 and so on up to big10 are outdated and
        // the odd ones match.
        test::write_file(dir / name, i % 2 ? big : big + "x");
        files.push_back(json::array({name, Md5::hex_of(big)}));
    }
    test::write_file(dir / "last.txt", "abc");
    files.push_back(json::array({"last.txt", "0123456789abcdef0123456789abcdef"}));

    std::vector<std::size_t> seen;
    const auto result = check_all(files, [&](std::size_t done, std::size_t total) {
        EXPECT_EQ(total, 12u);
        // seen has no lock, so the test relies on the callback being called by one thread at a
        // time, with done rising by one.
        seen.push_back(done);
    });

    std::vector<OutdatedPair> expected;
    for (int i = 0; i < 11; i += 2)
        expected.push_back({"big" + std::to_string(i), files[i][1].get<std::string>()});
    expected.push_back({"last.txt", "0123456789abcdef0123456789abcdef"});
    EXPECT_EQ(result, expected);
    EXPECT_EQ(seen, (std::vector<std::size_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

TEST_F(IntegrityCheckerTest, MalformedFifthEntryFailsWithoutAResult) {
    const json malformed_entries[] = {json("just a path"), json::array({"only-path"}),
                                      json::array({7, ABC_MD5}), json::array({"x.txt", 12345}),
                                      json(nullptr)};
    for (const auto& bad : malformed_entries) {
        json files = json::array();
        for (int i = 0; i < 10; ++i) {
            files.push_back(i == 4 ? bad : json::array({"f" + std::to_string(i) + ".txt", ABC_MD5}));
        }
        std::atomic<int> calls{0};
        EXPECT_THROW(check_all(files, [&](std::size_t, std::size_t) { ++calls; }), ManifestError)
            << bad.dump();
        // Nine of the ten entries are well formed, and the malformed one is not counted as done.
        EXPECT_LE(calls.load(), 9);
        EXPECT_GE(calls.load(), 4);  // the four before it were collected
    }
    for (const auto& m : captured.messages()) EXPECT_FALSE(m.starts_with("Integridade")) << m;
}

TEST_F(IntegrityCheckerTest, FailingCallbackFailsTheCheck) {
    const json files = json::array({json::array({"a.txt", ABC_MD5}), json::array({"b.txt", ABC_MD5})});
    std::vector<std::size_t> seen;
    EXPECT_THROW(check_all(files,
                           [&](std::size_t done, std::size_t) {
                               seen.push_back(done);
                               if (done == 1) throw Error("callback");
                           }),
                 Error);
    EXPECT_FALSE(seen.empty());
    // How many calls follow the throwing one is left open; only the first count is fixed.
    EXPECT_EQ(seen.front(), 1u);
}

TEST_F(IntegrityCheckerTest, FilesNotAListFails) { EXPECT_THROW(check_all(json::object()), ManifestError); }

}  // namespace
}  // namespace lorv
