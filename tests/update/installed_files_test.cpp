#include "update/installed_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "platform/platform.h"
#include "support/test_support.h"
#include "update/path_rules.h"

namespace lorv {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::IsEmpty;

// The bytes NSIS's FileReadUTF16LE reads: UTF-16LE, a byte-order mark, CR LF after each line.
std::string utf16_list(const std::u16string& text) {
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

class InstalledFilesTest : public ::testing::Test {
protected:
    fs::path list_file() const { return dir / std::string(INSTALLED_FILES_LIST); }

    test::TempDir dir;
    test::LogCapture log;
    InstalledFiles list{dir.path()};
};

// Names with blanks, accents and a character beyond the first 65536 come out as the uninstaller
// reads them: every name in UTF-16 (a surrogate pair where one is needed), "\" between names,
// CR LF after every line, the byte-order mark first.
TEST_F(InstalledFilesTest, WritesUtf16WithBackslashesAndCrLf) {
    list.add({"LorvOnline.exe", "Texturas Novas/\xC3\xA1rvore 01.dds", "sons/\xF0\x9F\x8E\xB5.ogg"});
    EXPECT_EQ(
        test::read_file(list_file()),
        utf16_list(u"LorvOnline.exe\r\nTexturas Novas\\\u00E1rvore 01.dds\r\nsons\\\U0001F3B5.ogg\r\n"));
    EXPECT_THAT(list.read(), ElementsAre("LorvOnline.exe", "Texturas Novas/\xC3\xA1rvore 01.dds",
                                         "sons/\xF0\x9F\x8E\xB5.ogg"));
}

// Every run adds what it installed to what earlier runs listed, each path once, in the order
// first added; a run with nothing new leaves the file untouched.
TEST_F(InstalledFilesTest, RunsAddToWhatEarlierRunsListed) {
    list.add({"a.bin", "data/b.bin"});
    list.add({"data/b.bin", "c.bin", "c.bin"});
    EXPECT_THAT(list.read(), ElementsAre("a.bin", "data/b.bin", "c.bin"));

    const auto before = fs::last_write_time(list_file());
    const auto bytes = test::read_file(list_file());
    fs::last_write_time(list_file(), before - std::chrono::hours(1));
    list.add({"a.bin", "c.bin"});
    list.add({});
    EXPECT_EQ(fs::last_write_time(list_file()), before - std::chrono::hours(1));
    EXPECT_EQ(test::read_file(list_file()), bytes);
    EXPECT_THAT(InstalledFiles(dir / "elsewhere").read(), IsEmpty());
}

// The list is replaced in one step, never rewritten where it stands: a reader that opened the
// old list reads it whole, and the temporary file is gone afterwards.
TEST_F(InstalledFilesTest, ReplacesTheListInOneStep) {
    list.add({"a.bin"});
    const auto old_bytes = test::read_file(list_file());
    std::ifstream reader(list_file(), std::ios::binary);
    ASSERT_TRUE(reader);

    list.add({"b.bin"});
    const std::string seen((std::istreambuf_iterator<char>(reader)), std::istreambuf_iterator<char>());
    EXPECT_EQ(seen, old_bytes);
    EXPECT_THAT(list.read(), ElementsAre("a.bin", "b.bin"));
    EXPECT_FALSE(fs::exists(dir / temporary_name(INSTALLED_FILES_LIST)));
}

// A list that cannot be read is never written over, so no run loses what earlier runs listed;
// one that holds no such list (another encoding, half a character) is written anew.
TEST_F(InstalledFilesTest, AnUnreadableListStaysAndAMalformedOneIsWrittenAnew) {
    fs::create_directory(list_file());  // cannot be read as a file
    EXPECT_THROW(list.add({"a.bin"}), platform::OsError);
    list.note_installed(InstallPlan({}, dir.path()), {});
    EXPECT_TRUE(fs::is_directory(list_file()));
    fs::remove(list_file());

    for (const std::string& bytes :
         {std::string("a.bin\r\n"), utf16_list(u"a.bin\r\n") + "x", utf16_list(u"a\xD800.bin\r\n")}) {
        test::write_file(list_file(), bytes);
        EXPECT_THROW(list.read(), Error);
        list.add({"b.bin"});
        EXPECT_THAT(list.read(), ElementsAre("b.bin"));
    }
    EXPECT_TRUE(log.has(LogLevel::Warning, ".lorv_installed_files.txt: UTF-16 invalido: escrita de novo"));
}

// Never written through a link: one at the list's name is refused, and what it points to stays.
TEST_F(InstalledFilesTest, NeverWritesThroughALink) {
    const auto target = dir / "elsewhere.txt";
    test::write_file(target, "not a list");
    fs::create_symlink(target, list_file());
    EXPECT_THROW(list.add({"a.bin"}), platform::OsError);
    EXPECT_EQ(test::read_file(target), "not a list");
}

// What an update run notes: the current entries (a null digest proves no file is there), the
// ones put in place, each where it leads inside the folder; paths that lead outside, or that
// are not UTF-8, are never listed. A failure only makes a warning.
TEST_F(InstalledFilesTest, NotesWhereCurrentAndInstalledEntriesLead) {
    ManifestEntries entries;
    entries.emplace_back("a\\.\\b.bin", "0123456789abcdef0123456789abcdef");
    entries.emplace_back("outdated.bin", "0123456789abcdef0123456789abcdef");
    entries.emplace_back("null.bin", std::nullopt);
    entries.emplace_back("../outside.bin", "0123456789abcdef0123456789abcdef");
    entries.emplace_back("x/../sub/c.bin", "0123456789abcdef0123456789abcdef");
    entries.emplace_back("bad\xFF.bin", "0123456789abcdef0123456789abcdef");
    const InstallPlan plan(refs_of(entries), dir.path());
    list.note_current(plan, {&entries[1], &entries[3]});
    EXPECT_THAT(list.read(), ElementsAre("a/b.bin", "sub/c.bin"));
    list.note_installed(plan, {&entries[1], &entries[3]});
    EXPECT_THAT(list.read(), ElementsAre("a/b.bin", "sub/c.bin", "outdated.bin"));

    fs::remove(list_file());
    fs::create_directory(list_file());
    list.note_installed(plan, {&entries[0]});
    const auto messages = log.messages();
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
        return m.starts_with("Lista de arquivos instalados nao gravada: ");
    }));
}

}  // namespace
}  // namespace lorv
