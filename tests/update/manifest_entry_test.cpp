// One manifest entry read once into its value, and the manifest read straight into entries.
#include "update/manifest_entry.h"

#include <gtest/gtest.h>

#include "update/manifest.h"

namespace lorv {
namespace {

using nlohmann::json;

constexpr const char* ABC_MD5 = "900150983cd24fb0d6963f7d28e17f72";

// What an entry says, in one line: "{path} {digest or null} {size or -}", then " x" for a
// program and the options it ignores; or its malformation.
std::string said(const ManifestEntry& e) {
    if (e.is_malformed()) {
        try {
            e.check_shape();
        } catch (const ManifestError& error) {
            return std::string("malformed: ") + error.what();
        }
    }
    return std::string(e.path()) + " " + e.digest().value_or("null") + " " +
           (e.size() ? std::to_string(*e.size()) : "-") + (e.executable() ? " x" : "") +
           (e.ignored_options().empty() ? "" : " ignored " + std::string(e.ignored_options()));
}

// An entry as launchers without entry options read it: its first three elements.
json without_options(const json& element) {
    if (!element.is_array() || element.size() <= 3) return element;
    return json(std::vector<json>(element.begin(), element.begin() + 3));
}

TEST(ManifestEntry, ReadsEveryShape) {
    const struct {
        json element;
        std::string said;
    } cases[] = {
        {{"a.txt", ABC_MD5}, std::string("a.txt ") + ABC_MD5 + " -"},
        {{"a.txt", ABC_MD5, 3}, std::string("a.txt ") + ABC_MD5 + " 3"},
        {{"a\\b.txt", nullptr, 0}, "a\\b.txt null 0"},
        {{"up.txt", "900150983CD24FB0D6963F7D28E17F72", 3}, "up.txt 900150983CD24FB0D6963F7D28E17F72 3"},
        {{"empty.txt", ""}, "empty.txt  -"},
        // A size of another kind, and whatever follows it, is ignored, as older launchers do.
        {{"z.bin", ABC_MD5, "ignored", 42}, std::string("z.bin ") + ABC_MD5 + " -"},
        {{"z.bin", ABC_MD5, -1}, std::string("z.bin ") + ABC_MD5 + " -"},
        {{"z.bin", ABC_MD5, 2.5}, std::string("z.bin ") + ABC_MD5 + " -"},
        {{"z.bin", ABC_MD5, 18446744073709551615u, {1}},
         std::string("z.bin ") + ABC_MD5 + " 18446744073709551615 ignored [1]"},
        {json("just a path"), "malformed: Entrada invalida no manifest: \"just a path\""},
        {json::array({"only-path"}), "malformed: Entrada invalida no manifest: [\"only-path\"]"},
        {{7, ABC_MD5}, "malformed: Entrada invalida no manifest: [7,\"900150983cd24fb0d6963f7d28e17f72\"]"},
        {{"x.txt", 12345}, "malformed: Entrada invalida no manifest: [\"x.txt\",12345]"},
        {json(nullptr), "malformed: Entrada invalida no manifest: null"},
        {{std::string(100, 'p'), 1},
         "malformed: Entrada invalida no manifest: [\"" + std::string(75, 'p') + "..."},
    };
    for (const auto& c : cases) EXPECT_EQ(said(ManifestEntry::read(c.element)), c.said) << c.element.dump();
}

// The options after the size: {"executable": true} marks a program. A null stands for a size
// not listed; members not known yet and elements after the options are left for later launchers.
TEST(ManifestEntry, ReadsTheOptionsAfterTheSize) {
    const std::string abc = ABC_MD5;
    const struct {
        json element;
        std::string said;
    } cases[] = {
        {{"runtime/client.exe", ABC_MD5, 3, {{"executable", true}}}, "runtime/client.exe " + abc + " 3 x"},
        {{"runtime/client.exe", ABC_MD5, nullptr, {{"executable", true}}},
         "runtime/client.exe " + abc + " - x"},
        {{"data.bin", ABC_MD5, 3, {{"executable", false}}}, "data.bin " + abc + " 3"},
        {{"data.bin", ABC_MD5, 3, json::object()}, "data.bin " + abc + " 3"},
        {{"data.bin", ABC_MD5, 3, nullptr}, "data.bin " + abc + " 3"},
        {{"data.bin", nullptr, 0, {{"executable", true}, {"later", {1, 2}}}, "more"}, "data.bin null 0 x"},
        // Options the launcher cannot read: the file is data; the store check names them.
        {{"odd.bin", ABC_MD5, 3, {{"executable", "yes"}}},
         "odd.bin " + abc + R"( 3 ignored {"executable":"yes"})"},
        {{"odd.bin", ABC_MD5, 3, {{"executable", 1}}}, "odd.bin " + abc + R"( 3 ignored {"executable":1})"},
        {{"odd.bin", ABC_MD5, 3, "x"}, "odd.bin " + abc + R"( 3 ignored "x")"},
        // After a size of another kind every element is ignored, the options too.
        {{"z.bin", ABC_MD5, "3", {{"executable", true}}}, "z.bin " + abc + " -"},
        {{"z.bin", ABC_MD5, -1, {{"executable", true}}}, "z.bin " + abc + " -"},
        {{"z.bin", ABC_MD5, 3, std::string(100, 'o')},
         "z.bin " + abc + " 3 ignored \"" + std::string(76, 'o') + "..."},
    };
    for (const auto& c : cases) {
        const auto entry = ManifestEntry::read(c.element);
        EXPECT_EQ(said(entry), c.said) << c.element.dump();
        // Launchers without options read the same path, digest and size, and nothing more.
        const auto older = ManifestEntry::read(without_options(c.element));
        EXPECT_EQ(said(older), said(ManifestEntry(entry.path(), entry.digest(), entry.size())))
            << c.element.dump();
        EXPECT_FALSE(older.executable()) << c.element.dump();
    }
    // The mark rides in the padding of an entry: a million of them take no more memory.
    EXPECT_LE(sizeof(ManifestEntry), 6 * sizeof(void*));
}

// The comparisons the checker and the downloader make, by the form of the manifest's digest.
TEST(ManifestEntry, ComparesDigestsAsWritten) {
    const std::string other = "0123456789abcdef0123456789abcdef";
    const struct {
        // Views of string literals, which outlive the table.
        std::optional<std::string_view> digest;
        // The first three are what is_current() answers for no file, for the file with the digest
        // ABC_MD5 and for another file; the last two are what accepts() answers for the same two
        // digests. A null digest is current only while the file is missing, yet accepts whatever
        // content arrives. One in capitals or with a leading space is neither current nor
        // accepted, even for the right content.
        bool current_missing, current_same, current_other, accepts_same, accepts_other;
    } rows[] = {
        {ABC_MD5, false, true, false, true, false},
        {"900150983CD24FB0D6963F7D28E17F72", false, false, false, false, false},
        {"", false, false, false, true, true},
        {std::nullopt, true, false, false, true, true},
        {" 900150983cd24fb0d6963f7d28e17f72", false, false, false, false, false},
    };
    for (const auto& row : rows) {
        const ManifestEntry e("f", row.digest);
        const auto trace = std::string(row.digest.value_or("null"));
        EXPECT_EQ(e.is_current(std::nullopt), row.current_missing) << trace;
        EXPECT_EQ(e.is_current(std::string(ABC_MD5)), row.current_same) << trace;
        EXPECT_EQ(e.is_current(other), row.current_other) << trace;
        EXPECT_EQ(e.accepts(ABC_MD5), row.accepts_same) << trace;
        EXPECT_EQ(e.accepts(other), row.accepts_other) << trace;
        // The digest comes back exactly as it was given, capitals and leading space included.
        EXPECT_EQ(e.digest(), row.digest ? std::optional<std::string>(*row.digest) : std::nullopt) << trace;
    }
}

TEST(ManifestEntry, CopiesAreWholeValues) {
    ManifestEntry original("data\\a.bin", "ODD digest", 7, true);
    ManifestEntry copy(original);
    original = ManifestEntry("other", std::nullopt);
    EXPECT_EQ(copy.path(), "data\\a.bin");
    EXPECT_EQ(copy.local_path(), std::filesystem::path("data/a.bin"));
    EXPECT_EQ(copy.digest(), "ODD digest");
    EXPECT_EQ(copy.size(), 7u);
    EXPECT_TRUE(copy.executable());
}

// The manifest is read as it is parsed: "files" into entries, the other members kept whole.
TEST(ManifestParse, MembersAndEntries) {
    // Members stand before and after "files", and one holds nested arrays and objects, so the
    // parser has to go back to collecting members once the list ends.
    const auto m = Manifest::parse(R"({"url": "https://cdn/x/", "extra": {"a": [1, {"b": null}]},
        "version": 7, "files": [["a.txt", "00", 3], ["b\\c.bin", null], 5, [[1], "x"]],
        "expires": "2027-01-01T00:00:00Z"})");
    EXPECT_EQ(m.members, json::parse(R"({"url": "https://cdn/x/", "extra": {"a": [1, {"b": null}]},
        "version": 7, "expires": "2027-01-01T00:00:00Z"})"));
    // Elements of the wrong shape keep their place in the list; the parse does not fail because of
    // them.
    ASSERT_EQ(m.files.size(), 4u);
    EXPECT_EQ(said(m.files[0]), "a.txt 00 3");
    EXPECT_EQ(said(m.files[1]), "b\\c.bin null -");
    EXPECT_EQ(said(m.files[2]), "malformed: Entrada invalida no manifest: 5");
    EXPECT_EQ(said(m.files[3]), "malformed: Entrada invalida no manifest: [[1],\"x\"]");
}

// Only keys of the outermost object count: "url" and "files" inside an array or a nested object
// neither satisfy the check nor disturb it. As the last of two equal keys wins, a wrong "files"
// can be refused only once no later one replaces it.
TEST(ManifestParse, ShapesRefusedAsBefore) {
    const struct {
        const char* text;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {R"({"files": []})", "Manifest invalido (faltam campos 'url' ou 'files')"},
        {R"({"url": "x"})", "Manifest invalido (faltam campos 'url' ou 'files')"},
        {"[]", "Manifest invalido (faltam campos 'url' ou 'files')"},
        {R"([{"url": "x", "files": []}])", "Manifest invalido (faltam campos 'url' ou 'files')"},
        {"42", "Manifest invalido (faltam campos 'url' ou 'files')"},
        {"null", "Manifest invalido (faltam campos 'url' ou 'files')"},
        {R"({"url": "x", "files": {"a": 1}})", "Manifest invalido ('files' nao e uma lista: object)"},
        {R"({"url": "x", "files": "a"})", "Manifest invalido ('files' nao e uma lista: string)"},
        {R"({"url": "x", "files": null})", "Manifest invalido ('files' nao e uma lista: null)"},
        // A key given twice counts with its last value.
        {R"({"url": "x", "files": [], "files": 3})", "Manifest invalido ('files' nao e uma lista: number)"},
        {R"({"url": "x", "files": 3, "files": [["a", null]]})", nullptr},
        {R"({"url": null, "files": []})", nullptr},
        {R"({"a": {"files": [], "url": 1}, "url": 1, "files": []})", nullptr},
    };
    for (const auto& c : cases) {
        try {
            Manifest::parse(c.text);
            EXPECT_EQ(c.error, nullptr) << c.text;
        } catch (const ManifestError& e) {
            // Guards the rows that should be accepted: an error there stops the test and shows its
            // text.
            ASSERT_NE(c.error, nullptr) << c.text << ": " << e.what();
            EXPECT_STREQ(e.what(), c.error) << c.text;
        }
    }
    // The second list replaces the first and is not added to it, so one entry is left, not two.
    EXPECT_EQ(
        Manifest::parse(R"({"url": "x", "files": [["old", null]], "files": [["new", null]]})").files.size(),
        1u);
    EXPECT_EQ(Manifest::parse(R"({"url": "x", "files": [["old", null]], "files": [["new", null]]})")
                  .files[0]
                  .path(),
              "new");
}

TEST(ManifestParse, TextThatIsNotJsonOrNestsTooDeep) {
    // The last text is well-formed JSON, but its 200 arrays inside the list inside the object make
    // 202 levels, which goes beyond the depth the parser allows. All four fail as parse errors,
    // not as ManifestError, which is for JSON of the wrong shape.
    for (const std::string& text :
         {std::string("<html>"), std::string(R"({"url": "x", "files": [})"),
          std::string(R"({"url": "x", "files": []} trailing)"),
          R"({"url": "x", "files": [)" + std::string(200, '[') + std::string(200, ']') + "]}"})
        EXPECT_THROW(Manifest::parse(text), nlohmann::json::parse_error) << text.substr(0, 40);
}

TEST(ReadEntries, AListOrAFailure) {
    const auto entries = read_entries(json::array({json::array({"a", nullptr, 1}), "b"}));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(said(entries[0]), "a null 1");
    // The plain string becomes a malformed entry, so only a value that is not a list makes
    // read_entries() throw.
    EXPECT_TRUE(entries[1].is_malformed());
    EXPECT_THROW(read_entries(json::object()), ManifestError);
}

}  // namespace
}  // namespace lorv
