// The path rules of update/path_rules.h: where a manifest path leads, which files it claims
// against the other entries and the launcher's own, and which names could not be installed.
#include "update/path_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lorv {
namespace {

// ---- where a path leads ----

TEST(SafePath, TableAgainstAWorkingFolder) {
    const std::string cwd = "/games/lorv";
    const struct {
        std::string path;
        bool safe;
    } cases[] = {
        {"client.exe", true},
        {"data/maps/a.map", true},
        {"data\\maps\\a.map", true},
        {"data/./maps//a.map", true},
        {"data/../client.exe", true},
        {"data\\..\\client.exe", true},
        {"../lorv/client.exe", true},  // climbs out and back in: still strictly inside
        {"", false},
        {".", false},
        {"data/..", false},  // the working folder itself
        {"./", false},
        {"..", false},
        {"../client.exe", false},
        {"data/../../client.exe", false},
        {"..\\..\\etc\\passwd", false},
        {"../lorv2/x", false},
        {"/etc/passwd", false},
        {"\\windows\\system32", false},
        {"C:/Windows/win.ini", false},
        {"C:relative.txt", false},
        {"data/a:b", false},
        {std::string("a\0/../../x", 10), false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_safe_path(c.path, cwd), c.safe) << c.path;
}

TEST(SafePath, ResolvedPathIsWhereTheFileLiesInside) {
    const struct {
        std::string path;
        std::optional<std::string> resolved;
    } cases[] = {
        {"a\\.\\b/../c", "a/c"}, {"../lorv/a/c", "a/c"}, {"x//y/", "x/y"}, {"./x", "x"},
        {"../x", std::nullopt},  {"x/..", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(resolved_path(c.path, "/games/lorv"), c.resolved) << c.path;
}

TEST(SafePath, NothingIsInsideAnUnknownFolder) { EXPECT_FALSE(is_safe_path("a.txt", "")); }

TEST(SafePath, WorkingFolderWrittenWithBackslashes) {
    EXPECT_TRUE(is_safe_path("..\\lorv\\a.txt", "D:\\games\\lorv"));
    EXPECT_FALSE(is_safe_path("..\\other\\a.txt", "D:\\games\\lorv"));
}

TEST(SafePath, LocalPathUsesForwardSlashes) {
    EXPECT_EQ(local_path("data\\maps\\a.map"), std::filesystem::path("data/maps/a.map"));
    EXPECT_EQ(local_path("a/b.txt"), std::filesystem::path("a/b.txt"));
}

// ---- which files entries claim ----

using Kind = FileClaims::Clash::Kind;
constexpr platform::FileNameRules LINUX_FILE_NAMES{};

// The outcome of one claim: "" when it was granted, else "{kind} {other}".
std::string outcome(const std::optional<FileClaims::Clash>& clash) {
    if (!clash) return "";
    switch (clash->kind) {
        case Kind::SameFile:
            return "same " + clash->other;
        case Kind::IsOthersTemporary:
            return "its-temporary " + clash->other;
        case Kind::TemporaryIsOthers:
            return "temporary-taken " + clash->other;
        case Kind::LaunchersOwn:
            return "launchers " + clash->other;
    }
    return "?";
}

TEST(FileClaims, LaterEntriesTouchingAnEarlierOnesFilesAreRefused) {
    const struct {
        platform::FileNameRules names;
        std::vector<std::string> paths;
        std::vector<std::string> outcomes;
    } cases[] = {
        // One entry's file is the other's temporary file, in either order.
        {LINUX_FILE_NAMES, {"a.dat", "a.dat.part"}, {"", "its-temporary a.dat"}},
        {LINUX_FILE_NAMES, {"a.dat.part", "a.dat"}, {"", "temporary-taken a.dat.part"}},
        {LINUX_FILE_NAMES, {"d\\a.dat", "d/./a.dat.part"}, {"", "its-temporary d\\a.dat"}},
        // Every spelling of one file inside the working folder "/games/lorv".
        {LINUX_FILE_NAMES,
         {"x\\y.bin", "x/y.bin", "./x/y.bin", "x//y.bin", "x/z/../y.bin", "../lorv/x/y.bin", "x/y.bin/"},
         {"", "same x\\y.bin", "same x\\y.bin", "same x\\y.bin", "same x\\y.bin", "same x\\y.bin",
          "same x\\y.bin"}},
        // A refused entry claims nothing; a path that is not safe touches nothing.
        {LINUX_FILE_NAMES, {"a", "a.part", "a.part.part"}, {"", "its-temporary a", ""}},
        {LINUX_FILE_NAMES, {"../lorv2/a", "../lorv2/a", "a", "/a"}, {"", "", "", ""}},
        // Letter case and trailing dots and blanks count only where the system ignores them.
        {LINUX_FILE_NAMES,
         {"Data/Map.bin", "data/map.BIN", "Data/Map.bin.", "DATA/MAP.BIN.PART"},
         {"", "", "", ""}},
        {platform::WINDOWS_FILE_NAMES,
         {"Data/Map.bin", "data/map.BIN", "Data/Map.bin. ", "DATA/MAP.BIN.PART", "data.. /map.bin"},
         {"", "same Data/Map.bin", "same Data/Map.bin", "its-temporary Data/Map.bin", "same Data/Map.bin"}},
        {platform::WINDOWS_FILE_NAMES,
         {"Música/Árvore.ogg", "música/ÁRVORE.OGG"},
         {"", "same Música/Árvore.ogg"}},
        {platform::WINDOWS_FILE_NAMES, {"x.PART", "x"}, {"", "temporary-taken x.PART"}},
        // Names of dots alone are not shortened to nothing.
        {platform::WINDOWS_FILE_NAMES, {"...", "a/..."}, {"", ""}},
    };
    for (const auto& c : cases) {
        FileClaims claims("/games/lorv", c.names);
        std::vector<std::string> got;
        for (const auto& path : c.paths) got.push_back(outcome(claims.claim(path)));
        EXPECT_EQ(got, c.outcomes) << c.paths.front() << (c.names.ignores_case ? " (Windows)" : "");
    }
}

TEST(FileClaims, RefusalsNameTheEarlierEntry) {
    EXPECT_EQ(FileClaims::refusal({Kind::SameFile, "a\\b"}),
              "o mesmo arquivo que a\\b, que o manifest lista antes");
    EXPECT_EQ(FileClaims::refusal({Kind::IsOthersTemporary, "a.dat"}),
              "e o arquivo temporario de a.dat, que o manifest lista antes");
    EXPECT_EQ(FileClaims::refusal({Kind::TemporaryIsOthers, "a.dat.part"}),
              "seu arquivo temporario seria a.dat.part, que o manifest lista antes");
}

TEST(FileClaims, TheSystemsRulesComeFromThePlatformLayer) {
    EXPECT_EQ(platform::file_name_rules(), LINUX_FILE_NAMES);
    FileClaims claims("/games/lorv");
    EXPECT_FALSE(claims.claim("A.txt"));
    EXPECT_FALSE(claims.claim("a.txt"));
}

// The launcher's own state file and its list of installed files are no entry's to name, under
// any spelling; their temporary files neither.
TEST(FileClaims, TheLaunchersStateFileIsNoEntrys) {
    const struct {
        platform::FileNameRules names;
        std::string path;
        std::string refusal;
    } cases[] = {
        {LINUX_FILE_NAMES, ".lorv_manifest_state.json",
         "e o arquivo .lorv_manifest_state.json do proprio launcher"},
        {LINUX_FILE_NAMES, "./x/../.lorv_manifest_state.json",
         "e o arquivo .lorv_manifest_state.json do proprio launcher"},
        {LINUX_FILE_NAMES, ".lorv_manifest_state.json.part",
         "e o arquivo .lorv_manifest_state.json.part do proprio launcher"},
        {platform::WINDOWS_FILE_NAMES, ".LORV_Manifest_State.json. ",
         "e o arquivo .lorv_manifest_state.json do proprio launcher"},
        {LINUX_FILE_NAMES, ".LORV_Manifest_State.json", ""},
        {LINUX_FILE_NAMES, "data/.lorv_manifest_state.json", ""},
        {LINUX_FILE_NAMES, ".lorv_installed_files.txt",
         "e o arquivo .lorv_installed_files.txt do proprio launcher"},
        {platform::WINDOWS_FILE_NAMES, "x\\..\\.Lorv_Installed_Files.TXT.part",
         "e o arquivo .lorv_installed_files.txt.part do proprio launcher"},
        // Replacing it would give the next launcher another file to lock beside the running one.
        {LINUX_FILE_NAMES, ".lorv_install.lock", "e o arquivo .lorv_install.lock do proprio launcher"},
        {platform::WINDOWS_FILE_NAMES, ".LORV_Install.Lock.",
         "e o arquivo .lorv_install.lock do proprio launcher"},
    };
    for (const auto& c : cases) {
        FileClaims claims("/games/lorv", c.names);
        const auto clash = claims.claim(c.path);
        EXPECT_EQ(clash ? FileClaims::refusal(*clash) : "", c.refusal) << c.path;
    }
}

// A manifest far longer than the table the claims were made for: the table grows, and every
// clash is still found, with the right earlier entry, whatever the spelling.
TEST(FileClaims, ATableThatGrowsKeepsEveryClaim) {
    std::vector<std::string> paths;
    for (int i = 0; i < 20000; ++i) paths.push_back("d" + std::to_string(i % 97) + "/f" + std::to_string(i));
    FileClaims claims("/games/lorv", LINUX_FILE_NAMES, 10);
    for (const auto& path : paths) ASSERT_FALSE(claims.claim(path)) << path;
    std::vector<std::string> again;
    for (int i = 0; i < 20000; i += 7)
        again.push_back("./d" + std::to_string(i % 97) + "//f" + std::to_string(i));
    for (std::size_t k = 0; k < again.size(); ++k) {
        const auto clash = claims.claim(again[k]);
        ASSERT_TRUE(clash) << again[k];
        EXPECT_EQ(outcome(clash), "same " + paths[k * 7]);
    }
    const std::string temporary = paths[12345] + ".part";
    EXPECT_EQ(outcome(claims.claim(temporary)), "its-temporary " + paths[12345]);
}

// ---- names the launcher could not install ----

TEST(NameProblem, Table) {
    struct Case {
        std::string path;
        const char* problem;  // a part of the reason, or nullptr when the name is fine
    } cases[] = {
        {"runtime/LorvClient.exe", nullptr},
        {"data/música/tema.ogg", nullptr},
        {"a+b(1)[2]{3}~!$&',;=@.dat", nullptr},
        {".hidden", nullptr},
        {"config.ini", nullptr},
        {"consoles.txt", nullptr},  // only whole device names are reserved
        {"COM10", nullptr},
        {std::string("bad\xC3", 4), "UTF-8"},
        {std::string("over\xC0\xAF", 6), "UTF-8"},  // an overlong "/"
        {"tab\there", "control"},
        {std::string("nul\0x", 5), "control"},
        {"a\\b.txt", "backslash"},
        {"c:/x", "colon"},
        {"a:b", "colon"},
        {"Texturas Novas/árvore 01.dds", nullptr},  // blanks and non-ASCII letters are encoded
        {" leading blank.txt", nullptr},
        {"trailing blank /x", "blank"},
        {"name.txt ", "blank"},
        {"a#1", "#"},
        {"why?", "?"},
        {"100%", "%"},
        {"a*b", "Windows"},
        {"a|b", "Windows"},
        {"a\"b", "Windows"},
        {"a<b>", "Windows"},
        {"/etc/passwd", "safe"},
        {"../outside", "safe"},
        {"a/../../outside", "safe"},
        {"", "safe"},
        {"data/CON", "device"},
        {"aux.txt", "device"},
        {"Lpt1.log", "device"},
        {"folder./x", "dot"},
        // Windows counts UTF-16 units: "á" is one, as "a"; a name holds 255 with its ".part".
        {std::string(250, 'a'), nullptr},
        {std::string(251, 'a'), "255"},
        {std::string(255, 'f') + "/x", nullptr},
        {std::string(256, 'f') + "/x", "255"},
        {[] {
             std::string s;
             for (int i = 0; i < 125; ++i) s += "\xc3\xa1";  // 125 units in 250 bytes
             return s + ".bin";
         }(),
         nullptr},
        // A whole path within what extended-length paths allow, room left for the folder.
        {[] {
             std::string s;
             while (s.size() < 31000) s += std::string(200, 'd') + "/";
             return s + "x";
         }(),
         nullptr},
        {[] {
             std::string s;
             while (s.size() < 32100) s += std::string(200, 'd') + "/";
             return s + "x";
         }(),
         "32000"},
    };
    for (const auto& c : cases) {
        const auto problem = name_problem(c.path);
        if (!c.problem) {
            EXPECT_FALSE(problem) << c.path << ": " << problem.value_or("");
        } else {
            ASSERT_TRUE(problem) << c.path;
            EXPECT_NE(problem->find(c.problem), std::string::npos) << c.path << ": " << *problem;
        }
    }
}

}  // namespace
}  // namespace lorv
