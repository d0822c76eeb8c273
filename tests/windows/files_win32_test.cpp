// The Win32 side of the file layer below the install folder: no reparse point followed in any
// component, nothing written through a second name (a hard link), no device opened as a file.
//
// What Wine 8 lets a test make: CreateSymbolicLinkW answers TRUE and makes nothing, and junctions
// (FSCTL_SET_REPARSE_POINT) are refused, so neither can be met here. A symbolic link of the Unix
// side to a folder is reported as a reparse point by GetFileAttributesW (though not by the handle);
// one to a file is followed without a word. A Windows program cannot make either, so the folder
// link is a fixture of the source tree (tests/windows/fixtures/links/folder -> target). Hard
// links are real.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>

#include "base/paths.h"
#include "platform/platform.h"
#include "platform/win32_files.h"
#include "platform/win32_system.h"
#include "support/test_support.h"
#include "windows_support.h"

namespace lorv::platform {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

struct Writer {
    const char* what;
    std::function<void(const Place&)> write;
};

std::vector<Writer> writers(const fs::path& scratch) {
    return {
        {"create", [](const Place& p) { OpenFile::create(p).write("written"); }},
        {"append", [](const Place& p) { OpenFile::append(p).write("written"); }},
        {"read", [](const Place& p) { (void)OpenFile::read(p); }},
        {"read in a held folder",
         [](const Place& p) { (void)Folder::holding(p).read(p.relative.filename()); }},
        {"append in a held folder",
         [](const Place& p) { Folder::holding(p).append(p.relative.filename()).write("written"); }},
        {"remove", [](const Place& p) { remove_file(p); }},
        {"remove a folder", [](const Place& p) { Folder::holding(p).remove_folder(p.relative.filename()); }},
        {"create folders", [](const Place& p) { create_folders(p); }},
        {"replace",
         [scratch](const Place& p) {
             test::write_file(scratch / "new.part", "new");
             replace_file(Place::of(scratch / "new.part"), p);
         }},
    };
}

// A folder link on the way below the trusted folder: every writer refuses it, naming it, and the
// folder it leads to stays as it was.
TEST(InstallFolderWin32, AFolderLinkOnTheWayIsNeverFollowed) {
    const auto links = u8path(LORV_SOURCE_DIR) / "tests" / "windows" / "fixtures" / "links";
    const auto attributes = test::file_attributes(links / "folder");
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        GTEST_SKIP() << "this system does not show the fixture's folder link as a reparse point";
    const auto before = test::listing(links / "target");
    test::TempDir scratch;
    for (const auto& writer : writers(scratch.path())) {
        SCOPED_TRACE(writer.what);
        try {
            writer.write({links, "folder/x.bin"});
            ADD_FAILURE() << "went through the link";
        } catch (const OsError& e) {
            EXPECT_THAT(e.what(), HasSubstr("e um link, nao seguido: " + to_utf8(links / "folder")));
        }
        EXPECT_EQ(test::listing(links / "target"), before);
    }
    // The link itself, as the last component, is no file of the program's either.
    EXPECT_EQ(kind_of({links, "folder"}), FileKind::Link);
    EXPECT_THROW(OpenFile::create({links, "folder"}), OsError);
    // Nor a folder to remove: the link stays, and so does what it leads to.
    EXPECT_THROW(Folder::holding({links, "folder"}).remove_folder("folder"), OsError);
    EXPECT_EQ(kind_of({links, "folder"}), FileKind::Link);
    std::error_code ec;
    fs::remove(links / "target" / "x.bin", ec);  // had anything gone through
}

// A file with a second name elsewhere is written through neither by a writer that cuts nor by
// one that appends; reading it is harmless.
TEST(InstallFolderWin32, AHardLinkIsNeverWrittenThrough) {
    test::TempDir install, outside;
    test::write_file(outside / "victim", "keep me");
    ASSERT_TRUE(::CreateHardLinkW((install / "x.bin").c_str(), (outside / "victim").c_str(), nullptr));
    for (const auto& write :
         std::vector<std::function<void()>>{[&] {
                                                OpenFile::create({install.path(), "x.bin"});
                                            },
                                            [&] {
                                                OpenFile::append({install.path(), "x.bin"});
                                            },
                                            [&] {
                                                Folder::holding({install.path(), "x.bin"}).append("x.bin");
                                            }}) {
        try {
            write();
            ADD_FAILURE() << "written through";
        } catch (const OsError& e) {
            EXPECT_THAT(e.what(), HasSubstr("tem outro nome (link fisico)"));
        }
    }
    EXPECT_EQ(test::read_file(outside / "victim"), "keep me");
    EXPECT_EQ(OpenFile::read({install.path(), "x.bin"}).read_all(100), "keep me");
}

// A device name in a folder opens the device, not a file: never taken for one. (Wine refuses to
// open CON there at all, with "Invalid handle"; Windows opens the console.)
TEST(InstallFolderWin32, ADeviceIsNoFile) {
    test::TempDir install;
    for (const auto* name : {"NUL", "CON"}) {
        SCOPED_TRACE(name);
        for (const auto& open :
             std::vector<std::function<void()>>{[&] {
                                                    OpenFile::create({install.path(), name});
                                                },
                                                [&] {
                                                    OpenFile::append({install.path(), name});
                                                },
                                                [&] {
                                                    OpenFile::read({install.path(), name});
                                                },
                                                [&] {
                                                    Folder::holding({install.path(), name}).read(name);
                                                }}) {
            try {
                open();
                ADD_FAILURE() << "opened as a file";
            } catch (const OsError& e) {
                if (std::string(name) == "NUL") {
                    EXPECT_THAT(e.what(), HasSubstr("nao e um arquivo comum"));
                }
            }
        }
    }
    EXPECT_TRUE(fs::is_empty(install.path()));
}

// A hidden file is replaced like any other (the session file is hidden).
TEST(InstallFolderWin32, AHiddenFileIsReplaced) {
    test::TempDir install;
    test::write_file(install / "hidden", "old content");
    test::set_file_attributes(install / "hidden", FILE_ATTRIBUTE_HIDDEN);
    OpenFile::create({install.path(), "hidden"}, Readers::OwnerOnly).write("token");
    EXPECT_EQ(test::read_file(install / "hidden"), "token");
}

// A file's stamp on Windows: the size and write time the system keeps, the change time of the
// basic information, the volume serial number and file index of GetFileInformationByHandle;
// the same by the folder and by a file held open. A write with the write time put back still
// moves the change time (NTFS keeps it apart; Wine takes the Unix ctime), and a file renamed
// over the name has another index. A folder, a device and a missing name have none.
TEST(InstallFolderWin32, AStampIsWhatTheSystemSaysOfTheFile) {
    test::TempDir install;
    test::write_file(install / "a.bin", "abc");
    const Place place{install.path(), "a.bin"};
    const auto folder = Folder::holding(place);
    const auto stamp = folder.stamp_of("a.bin");
    ASSERT_TRUE(stamp);
    EXPECT_EQ(OpenFile::read(place).stamp(), *stamp);
    EXPECT_EQ(stamp->size, 3u);
    EXPECT_NE(stamp->index, 0u);

    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(::GetFileAttributesExW((install / "a.bin").c_str(), GetFileExInfoStandard, &data));
    const auto since_1601 =
        (std::int64_t{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime;
    EXPECT_EQ(stamp->modified_ns, (since_1601 - 116444736000000000LL) * 100);

    {
        auto file = OpenFile::create(place);
        file.write("abd");
        file.close();
        const Handle h(::CreateFileW((install / "a.bin").c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ,
                                     nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(h.valid());
        ASSERT_TRUE(::SetFileTime(h.get(), nullptr, nullptr, &data.ftLastWriteTime));
    }
    const auto rewritten = *folder.stamp_of("a.bin");
    EXPECT_EQ(rewritten.modified_ns, stamp->modified_ns);
    EXPECT_EQ(rewritten.size, stamp->size);
    EXPECT_EQ(rewritten.index, stamp->index);
    EXPECT_GT(rewritten.changed_ns, stamp->changed_ns);

    test::write_file(install / "b.bin", "abd");
    ASSERT_TRUE(
        ::MoveFileExW((install / "b.bin").c_str(), (install / "a.bin").c_str(), MOVEFILE_REPLACE_EXISTING));
    const auto replaced = *folder.stamp_of("a.bin");
    EXPECT_NE(replaced.index, stamp->index);
    EXPECT_EQ(replaced.volume, stamp->volume);

    fs::create_directory(install / "folder");
    EXPECT_EQ(folder.stamp_of("folder"), std::nullopt);
    EXPECT_EQ(folder.stamp_of("missing"), std::nullopt);
    EXPECT_EQ(folder.stamp_of("NUL"), std::nullopt);
}

// Windows has no permission bits: giving a file a mode changes nothing (a read-only file stays
// writable by the program, which replaces it), and no mode is read to keep.
TEST(InstallFolderWin32, ModesAreNoneOfWindows) {
    test::TempDir install;
    const auto folder = Folder::making({install.path(), "runtime/client.exe"});
    auto file = folder.create("client.exe");
    file.set_mode(0444);
    file.write("program");
    file.close();
    EXPECT_EQ(folder.mode_of("client.exe"), std::nullopt);
    EXPECT_EQ(::GetFileAttributesW((install / "runtime/client.exe").c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(test::read_file(install / "runtime/client.exe"), "program");
}

// What a release's removal does to the install folder: an empty folder goes, one holding
// anything stays, a file under the name is refused; a read-only file goes when asked.
TEST(InstallFolderWin32, EmptyFoldersAndReadOnlyFilesOfARemoval) {
    test::TempDir install;
    fs::create_directories(install / "old/empty");
    test::write_file(install / "kept/screenshot.png", "the player's");
    test::write_file(install / "file.bin", "file");
    test::write_file(install / "read-only.bin", "released");
    test::set_file_attributes(install / "read-only.bin", FILE_ATTRIBUTE_READONLY);

    const auto top = Folder::holding({install.path(), "any"});
    EXPECT_FALSE(top.remove_folder("kept"));
    EXPECT_FALSE(top.remove_folder("old"));  // it holds "empty"
    // Held up to its parent only: Windows removes no folder held open.
    EXPECT_TRUE(Folder::holding({install.path(), "old/empty"}).remove_folder("empty"));
    EXPECT_TRUE(top.remove_folder("old"));
    EXPECT_FALSE(top.remove_folder("none"));
    EXPECT_THROW(top.remove_folder("file.bin"), OsError);
    EXPECT_TRUE(fs::exists(install / "file.bin"));
    EXPECT_EQ(test::read_file(install / "kept/screenshot.png"), "the player's");

    EXPECT_TRUE(top.remove("read-only.bin", {}, Folder::ReadOnly::Deleted));
    EXPECT_FALSE(fs::exists(install / "read-only.bin"));
}

// ---- long paths ----

// Every file call takes the extended-length form, in which the system takes each name as it
// stands: a path that is not full yet could name what it does not mean, and is refused.
TEST(LongPathsWin32, TheExtendedLengthForm) {
    const struct {
        std::wstring full;
        std::wstring extended;  // empty: refused
    } cases[] = {
        {L"C:\\Jogos\\Lorv Online\\data\\a.bin", L"\\\\?\\C:\\Jogos\\Lorv Online\\data\\a.bin"},
        {L"z:\\", L"\\\\?\\z:\\"},
        {L"C:\\Jogos\\", L"\\\\?\\C:\\Jogos\\"},
        {L"\\\\server\\share\\Jogos\\a.bin", L"\\\\?\\UNC\\server\\share\\Jogos\\a.bin"},
        {L"\\\\?\\C:\\already\\long", L"\\\\?\\C:\\already\\long"},
        {L"\\\\?\\UNC\\server\\share\\x", L"\\\\?\\UNC\\server\\share\\x"},
        {L"\\\\.\\NUL", L"\\\\.\\NUL"},
        // Not full: relative, drive-relative, rooted without a drive, "/" or "." or "..", a share
        // without its name.
        {L"data\\a.bin", L""},
        {L"C:data\\a.bin", L""},
        {L"\\data\\a.bin", L""},
        {L"C:\\Jogos\\..\\Windows\\a.bin", L""},
        {L"C:\\Jogos\\.\\a.bin", L""},
        {L"C:\\Jogos/data\\a.bin", L""},
        {L"C:\\Jogos\\\\a.bin", L""},
        {L"\\\\server", L""},
        {L"\\\\server\\", L""},
        {L"", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(to_utf8(fs::path(c.full)));
        if (c.extended.empty()) {
            try {
                win32::extended_length(c.full);
                ADD_FAILURE() << "taken as full";
            } catch (const OsError& e) {
                EXPECT_EQ(e.code().value(), ERROR_INVALID_NAME);
            }
        } else {
            EXPECT_EQ(win32::extended_length(c.full), c.extended);
        }
    }
}

// What the program names relatively or with "/", "." and ".." is made full as the system
// makes every path of the usual form full: against the current folder.
TEST(LongPathsWin32, RelativePiecesAreMadeFullFirst) {
    test::TempDir dir;
    test::ScopedCwd cwd(dir.path());
    const auto here = dir.path().native();
    const struct {
        fs::path given;
        std::wstring full;
    } cases[] = {
        {L"a.bin", here + L"\\a.bin"},
        {L"data/sub/a.bin", here + L"\\data\\sub\\a.bin"},
        {L"data\\..\\a.bin", here + L"\\a.bin"},
        {L".\\a.bin", here + L"\\a.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(to_utf8(c.given));
        EXPECT_EQ(win32::long_path(c.given), L"\\\\?\\" + c.full);
    }
}

// A path longer than MAX_PATH (260 characters): made, written, read, replaced, cut and deleted
// through the file layer. (Wine does not enforce the limit; the form above is what lets Windows
// take such a path where long paths are not enabled system-wide.)
TEST(LongPathsWin32, FilesPastMaxPathWork) {
    test::TempDir install;
    fs::path relative;
    for (int i = 0; i < 8; ++i) relative /= u8path("pasta com nome longo e acentuação " + std::to_string(i));
    relative /= "arquivo final.bin";
    const Place place{install.path(), relative};
    ASSERT_GT(place.path().native().size(), 300u);
    auto folder = Folder::making(place);
    folder.create("arquivo final.bin.part").write("novo");
    EXPECT_EQ(folder.file_size("arquivo final.bin.part"), 4u);
    EXPECT_EQ(folder.names(), std::vector<fs::path>{"arquivo final.bin.part"});
    EXPECT_EQ(folder.replace("arquivo final.bin.part", "arquivo final.bin"), Replacement::InPlace);
    EXPECT_EQ(OpenFile::read(place).read_all(100), "novo");
    EXPECT_EQ(OpenFile::read(place.path()).read_all(100), "novo");
    {
        auto appended = OpenFile::append(place);
        EXPECT_EQ(appended.write_some(" e cortado"), 10u);
        appended.truncate(2);
    }
    EXPECT_EQ(OpenFile::read(place).read_all(100), "no");
    EXPECT_EQ(kind_of(place), FileKind::Regular);
    EXPECT_TRUE(remove_file(place));
    EXPECT_EQ(kind_of(place), FileKind::None);
}

}  // namespace
}  // namespace lorv::platform
