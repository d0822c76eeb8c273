// The file layer below the install folder: no link is ever followed in any component, and
// nothing that is no file (a FIFO, a folder) is opened for reading or writing, and nothing
// blocks. Every refusal leaves what lies outside the install folder byte for byte as it was.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>

#include "platform/platform.h"
#include "support/test_support.h"

namespace lorv::platform {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

class InstallFolder : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(install);
        fs::create_directories(outside / "folder");
        test::write_file(outside / "victim", "keep me");
    }

    test::TempDir dir;
    fs::path install = dir / "install";
    fs::path outside = dir / "outside";
};

// Each writer of the program's files, against a link planted at the name it writes, at a folder
// on its way, or dangling: refused with the link named, and nothing outside changed or made.
TEST_F(InstallFolder, WritersNeverFollowALink) {
    const struct Plant {
        const char* what;
        std::string relative;  // what the writer is given, below the install folder
        std::function<void()> plant;
    } plants[] = {
        {"a link at the name", "x.bin", [&] { fs::create_symlink(outside / "victim", install / "x.bin"); }},
        {"a dangling link at the name", "x.bin",
         [&] { fs::create_symlink(outside / "new.bin", install / "x.bin"); }},
        {"a folder link on the way", "data/x.bin",
         [&] { fs::create_directory_symlink(outside / "folder", install / "data"); }},
        {"a folder link deeper down", "data/sub/x.bin",
         [&] {
             fs::create_directories(install / "data");
             fs::create_directory_symlink(outside / "folder", install / "data" / "sub");
         }},
    };
    const struct Writer {
        const char* what;
        std::function<void(const Place&)> write;
    } writers[] = {
        {"create", [](const Place& p) { OpenFile::create(p).write("written"); }},
        {"create for its owner only",
         [](const Place& p) { OpenFile::create(p, Readers::OwnerOnly).write("written"); }},
        {"append", [](const Place& p) { OpenFile::append(p).write("written"); }},
        {"read", [](const Place& p) { (void)OpenFile::read(p); }},
        {"remove", [](const Place& p) { remove_file(p); }},
        {"create folders", [](const Place& p) { create_folders(p); }},
        {"replace",
         [&](const Place& p) {
             test::write_file(install / "new.part", "new");
             replace_file({install, "new.part"}, p);
         }},
        {"rename onto",
         [&](const Place& p) {
             test::write_file(install / "new.part", "new");
             rename_file({install, "new.part"}, p);
         }},
        {"create in a held folder",
         [](const Place& p) { Folder::making(p).create(p.relative.filename()).write("written"); }},
        {"read in a held folder",
         [](const Place& p) { (void)Folder::holding(p).read(p.relative.filename()); }},
        {"append in a held folder",
         [](const Place& p) { Folder::holding(p).append(p.relative.filename()).write("written"); }},
        {"remove in a held folder", [](const Place& p) { Folder::holding(p).remove(p.relative.filename()); }},
        {"replace in a held folder", [&](const Place& p) {
             const auto folder = Folder::making(p);
             folder.create("new.part").write("new");
             folder.replace("new.part", p.relative.filename());
         }}};
    for (const auto& plant : plants) {
        for (const auto& writer : writers) {
            SCOPED_TRACE(std::string(writer.what) + " with " + plant.what);
            // rename replaces a link at the name itself, following nothing; a folder link on the
            // way it refuses like every other writer.
            const bool refused = std::string(writer.what) != "rename onto" || plant.relative != "x.bin";
            fs::remove_all(install);
            fs::create_directories(install);
            plant.plant();
            const auto before = test::listing(outside);
            try {
                writer.write({install, plant.relative});
                EXPECT_FALSE(refused) << "went through";
            } catch (const OsError& e) {
                EXPECT_TRUE(refused) << e.what();
                EXPECT_THAT(e.what(), HasSubstr("e um link, nao seguido: " + install.string()));
            }
            EXPECT_EQ(test::listing(outside), before);
        }
    }
}

// A FIFO, a folder or a device where a file is read or written: refused at once, never opened
// in a way that waits for the other end.
TEST_F(InstallFolder, WhatIsNoFileIsRefusedWithoutBlocking) {
    ASSERT_EQ(::mkfifo((install / "fifo").c_str(), 0666), 0);
    fs::create_directory(install / "folder");
    const struct Case {
        const char* what;
        std::function<void()> open;
        const char* reason;
    } cases[] = {
        {"create a FIFO",
         [&] {
             OpenFile::create({install, "fifo"});
         },
         "nao e um arquivo comum"},
        {"append to a FIFO",
         [&] {
             OpenFile::append({install, "fifo"});
         },
         "nao e um arquivo comum"},
        {"read a FIFO",
         [&] {
             OpenFile::read({install, "fifo"});
         },
         "nao e um arquivo comum"},
        {"read a FIFO by path", [&] { OpenFile::read(install / "fifo"); }, "nao e um arquivo comum"},
        {"read a device by path", [&] { OpenFile::read(fs::path("/dev/zero")); }, "nao e um arquivo comum"},
        {"read a folder",
         [&] {
             OpenFile::read({install, "folder"});
         },
         "Is a directory"},
        {"read a folder by path", [&] { OpenFile::read(install / "folder"); }, "Is a directory"},
        {"remove a FIFO",
         [&] {
             remove_file({install, "fifo"});
         },
         "nao e um arquivo comum"},
        {"append to a device", [&] { OpenFile::append(fs::path("/dev/full")); }, "nao e um arquivo comum"},
        {"create a FIFO in a held folder",
         [&] {
             Folder::holding({install, "fifo"}).create("fifo");
         },
         "nao e um arquivo comum"},
        {"read a FIFO in a held folder",
         [&] {
             Folder::holding({install, "fifo"}).read("fifo");
         },
         "nao e um arquivo comum"},
        {"read a folder in a held folder",
         [&] {
             Folder::holding({install, "folder"}).read("folder");
         },
         "Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.open();
            ADD_FAILURE() << "opened";
        } catch (const OsError& e) {
            EXPECT_THAT(e.reason(), HasSubstr(c.reason));
            // The program's own refusals tell themselves from the system's failures.
            EXPECT_EQ(e.is_refusal(), std::string_view(c.reason) != "Is a directory");
        }
    }
    EXPECT_EQ(fs::status(install / "fifo").type(), fs::file_type::fifo);
}

// A file with another name elsewhere (a hard link) is written through neither by a writer that
// cuts nor by one that appends; reading it is harmless.
TEST_F(InstallFolder, AHardLinkIsNeverWrittenThrough) {
    fs::create_hard_link(outside / "victim", install / "x.bin");
    for (const auto& write :
         std::vector<std::function<void()>>{[&] {
                                                OpenFile::create({install, "x.bin"});
                                            },
                                            [&] {
                                                OpenFile::append({install, "x.bin"});
                                            },
                                            [&] {
                                                OpenFile::create({install, "x.bin"}, Readers::OwnerOnly);
                                            },
                                            [&] {
                                                Folder::holding({install, "x.bin"}).create("x.bin");
                                            },
                                            [&] {
                                                Folder::holding({install, "x.bin"}).append("x.bin");
                                            }}) {
        try {
            write();
            ADD_FAILURE() << "written through";
        } catch (const OsError& e) {
            EXPECT_THAT(e.what(), HasSubstr("tem outro nome (link fisico)"));
        }
    }
    EXPECT_EQ(test::read_file(outside / "victim"), "keep me");
    EXPECT_EQ(OpenFile::read({install, "x.bin"}).read_all(100), "keep me");
}

// A file for its owner only is the owner's alone, also when it was there before for everyone
// to read.
TEST_F(InstallFolder, AFileForItsOwnerOnlyIsNoOneElsesToRead) {
    const auto mode = [](const fs::path& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mode & 07777;
    };
    test::write_file(install / "session", "old token");
    ::chmod((install / "session").c_str(), 0644);
    OpenFile::create({install, "session"}, Readers::OwnerOnly).write("token");
    EXPECT_EQ(mode(install / "session"), 0600u);
    EXPECT_EQ(test::read_file(install / "session"), "token");
    OpenFile::create({install, "fresh"}, Readers::OwnerOnly);
    EXPECT_EQ(mode(install / "fresh"), 0600u);
}

// The codes Linux reports, sorted into the kinds the player is told of.
// A held folder's names, read in one look: every kind of entry by its own name (a link is not
// followed), and the same again on a second look (the held descriptor's position is shared).
// A file's stamp, by its folder or held open, is what stat says; a write, a change of mode and
// another file renamed over it each change it; nothing but a regular file has one.
TEST_F(InstallFolder, AStampIsWhatTheSystemSaysOfTheFile) {
    test::write_file(install / "a.bin", "abc");
    const Place place{install, "a.bin"};
    const auto folder = Folder::holding(place);
    const auto stamp = folder.stamp_of("a.bin");
    ASSERT_TRUE(stamp);
    EXPECT_EQ(OpenFile::read(place).stamp(), *stamp);
    struct stat st {};
    ASSERT_EQ(::stat((install / "a.bin").c_str(), &st), 0);
    EXPECT_EQ(stamp->size, 3u);
    EXPECT_EQ(stamp->index, st.st_ino);
    EXPECT_EQ(stamp->volume, st.st_dev);
    EXPECT_EQ(stamp->modified_ns, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec);
    EXPECT_EQ(stamp->changed_ns, st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec);

    // Times set back after a write: the change time still moved.
    const timespec past[2] = {{1'000'000, 0}, {1'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (install / "a.bin").c_str(), past, 0), 0);
    const auto before = *folder.stamp_of("a.bin");
    EXPECT_EQ(before.modified_ns, 1'000'000LL * 1'000'000'000);
    ASSERT_EQ(::chmod((install / "a.bin").c_str(), 0600), 0);
    const auto after_mode = *folder.stamp_of("a.bin");
    EXPECT_EQ(after_mode.modified_ns, before.modified_ns);
    EXPECT_GE(after_mode.changed_ns, before.changed_ns);

    test::write_file(install / "b.bin", "abc");
    fs::rename(install / "b.bin", install / "a.bin");
    EXPECT_NE(folder.stamp_of("a.bin")->index, stamp->index);

    fs::create_directory(install / "folder");
    fs::create_symlink(outside / "victim", install / "link");
    EXPECT_EQ(folder.stamp_of("folder"), std::nullopt);
    EXPECT_EQ(folder.stamp_of("link"), std::nullopt);
    EXPECT_EQ(folder.stamp_of("missing"), std::nullopt);
}

TEST(HeldFolderNames, EverythingOnceAndAgain) {
    test::TempDir dir;
    test::write_file(dir / "data/a.bin", "a");
    test::write_file(dir / "data/a.bin.part", "partial");
    fs::create_directories(dir / "data/sub");
    fs::create_symlink(dir.path(), dir / "data/link");
    const auto folder = Folder::holding({dir.path(), "data/a.bin"});
    for (int look = 0; look < 2; ++look) {
        auto names = folder.names();
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<fs::path>{"a.bin", "a.bin.part", "link", "sub"})) << look;
    }
    EXPECT_TRUE(Folder::holding({dir.path(), "data/sub/x"}).names().empty());
}

TEST(FailureKindLinux, SortsTheSystemsCodes) {
    const struct {
        int code;
        FailureKind kind;
    } cases[] = {
        {ENOSPC, FailureKind::NoSpace},  {EDQUOT, FailureKind::NoSpace}, {ENOENT, FailureKind::Missing},
        {ENOTDIR, FailureKind::Missing}, {EACCES, FailureKind::Other},   {EISDIR, FailureKind::Other},
        {EBUSY, FailureKind::Other},     {ETXTBSY, FailureKind::Other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure_kind(std::error_code(c.code, std::generic_category())), c.kind) << c.code;
}

// Settings name files relative to the install folder or absolutely; what lies inside it is
// reached from it, anything else from its own folder, which the operator chose.
TEST(PlaceOfASetting, InsideTheFolderOrInItsOwn) {
    const struct {
        const char* folder;
        const char* name;
        const char* place_folder;
        const char* place_relative;
    } cases[] = {
        {"/games/lorv", "news_cache.json", "/games/lorv", "news_cache.json"},
        {"/games/lorv/", "runtime/.lorv_session", "/games/lorv", "runtime/.lorv_session"},
        {"/games/lorv", "./a/../b/c.json", "/games/lorv", "b/c.json"},
        {"/games/lorv", "/games/lorv/runtime/.lorv_session", "/games/lorv", "runtime/.lorv_session"},
        {"/games/lorv", "../other/x.json", "/games/other", "x.json"},
        {"/games/lorv", "/opt/client/runtime/.lorv_session", "/opt/client/runtime", ".lorv_session"},
        {"/games/lorv", "/games/lorv2/x", "/games/lorv2", "x"},
    };
    for (const auto& c : cases) {
        const auto place = Place::in(c.folder, c.name);
        EXPECT_EQ(place.folder, fs::path(c.place_folder)) << c.name;
        EXPECT_EQ(place.relative, fs::path(c.place_relative)) << c.name;
    }
    EXPECT_EQ(Place::of("/var/log/x.log").folder, fs::path("/var/log"));
    EXPECT_EQ(Place::of("/var/log/x.log").relative, fs::path("x.log"));
}

}  // namespace
}  // namespace lorv::platform
