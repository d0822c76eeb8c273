/*
 * Turns the elements of a manifest's file list into compact entries and answers from them whether
 * a local file or a download matches. ManifestEntry::read checks the JSON shape, then builds the
 * entry through the constructor, which picks a digest form; digest(), is_current() and accepts()
 * all branch on that form. A bad element becomes an entry carrying its failure text, which
 * check_shape() throws later. Such an entry has an empty path and the form of a null digest, so
 * the other methods answer for it without complaint unless check_shape() is called first.
 */
#include "update/manifest_entry.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/json_text.h"
#include "update/path_rules.h"

namespace lorv {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;  // upper case never matches: digests are compared as written
}

// The 16 bytes of 32 lowercase hexadecimal digits; nothing for any other text.
std::optional<std::array<std::uint8_t, 16>> md5_bytes(std::string_view text) {
    // With the length fixed first, the digit pairs at 2*i and 2*i+1 stay inside the text for i up
    // to 15.
    if (text.size() != 32) return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < 16; ++i) {
        const int high = hex_value(text[2 * i]);
        const int low = hex_value(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // The first digit is the high half: "a7" gives 10 * 16 + 7 = 167.
        bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return bytes;
}

// The inverse of md5_bytes: 167 gives 167 >> 4 = 10, "a", and 167 & 15 = 7, "7". Since md5_bytes
// takes lowercase only, the text comes back exactly as it was read.
std::string md5_text(const std::array<std::uint8_t, 16>& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text(32, '0');
    for (std::size_t i = 0; i < 16; ++i) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0xF];
    }
    return text;
}

// The "blocks" member of an entry's options: {"size": whole number, "md5": 32 lowercase
// hexadecimal digits}; nothing for any other shape.
std::optional<ManifestEntry::BlockMapRef> block_map_of(const nlohmann::json& member) {
    if (!member.is_object()) return std::nullopt;
    const auto size = member.find("size");
    const auto md5 = member.find("md5");
    // The string test has to precede get_ref below, which throws for another type.
    if (size == member.end() || md5 == member.end() || !md5->is_string()) return std::nullopt;
    const auto bytes = json_whole_number(*size);
    const auto& digest = md5->get_ref<const std::string&>();
    if (!bytes || !md5_bytes(digest)) return std::nullopt;
    return ManifestEntry::BlockMapRef{*bytes, digest};
}

}  // namespace

std::string manifest_excerpt(const nlohmann::json& value) {
    // The replace handler keeps dump from throwing on bytes that are not UTF-8. Other characters
    // are not escaped, so the text may hold multi-byte ones.
    auto text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (text.size() <= MANIFEST_EXCERPT_LIMIT) return text;
    // Leaves three bytes for the dots. With a limit of 80 the cut starts at 77; if a two-byte
    // character occupies 76 and 77, it moves back to 76 and the result has 79 bytes.
    std::size_t cut = MANIFEST_EXCERPT_LIMIT - 3;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // a continuation byte
    text.resize(cut);
    return text + "...";
}

ManifestEntry ManifestEntry::read(const nlohmann::json& element) {
    // The size test comes before the indexing because operator[] on a const array does not check
    // its bounds.
    const bool shaped = element.is_array() && element.size() >= 2 && element[0].is_string() &&
                        (element[1].is_string() || element[1].is_null());
    if (!shaped) {
        ManifestEntry malformed;
        malformed.rare().malformed = "Entrada invalida no manifest: " + manifest_excerpt(element);
        return malformed;
    }
    const auto size = element.size() >= 3 ? json_whole_number(element[2]) : std::nullopt;
    // The options stand after a size, or after a null in its place when none is listed.
    const nlohmann::json* options =
        element.size() >= 4 && (size || element[2].is_null()) ? &element[3] : nullptr;
    bool executable = false;
    bool understood = true;
    std::optional<BlockMapRef> block_map;
    if (options && options->is_object()) {
        if (const auto it = options->find("executable"); it != options->end()) {
            // A value that is not a boolean leaves the file unmarked, but "blocks" is still read:
            // {"executable": 1} beside a good block map keeps the map and records the options as
            // ignored.
            understood = it->is_boolean();
            executable = understood && it->get<bool>();
        }
        if (const auto it = options->find("blocks"); it != options->end()) {
            block_map = block_map_of(*it);
            // Keeps a failure already found in "executable"; a good block map must not clear it.
            understood = understood && block_map.has_value();
        }
    } else if (options && !options->is_null()) {
        understood = false;  // null: no options, as an empty object
    }
    const auto& digest = element[1];
    ManifestEntry entry(element[0].get_ref<const std::string&>(),
                        digest.is_null()
                            ? std::nullopt
                            : std::optional<std::string_view>(digest.get_ref<const std::string&>()),
                        size, executable);
    // understood turns false only in branches where options is set, so the pointer is not null
    // here. The whole options element is quoted, not just the member at fault.
    if (!understood) entry.rare().ignored_options = manifest_excerpt(*options);
    if (block_map) entry.rare().block_map = std::move(block_map);
    return entry;
}

ManifestEntry::ManifestEntry(std::string_view path, std::optional<std::string_view> digest,
                             std::optional<std::uint64_t> size, bool executable)
    : path_(std::make_unique_for_overwrite<char[]>(path.size())),
      path_size_(static_cast<std::uint32_t>(std::min<std::size_t>(path.size(), UINT32_MAX))),
      has_size_(size.has_value()),
      executable_(executable),
      size_(size.value_or(0)) {
    std::memcpy(path_.get(), path.data(), path_size_);
    // form_ keeps its default, Null.
    if (!digest) return;
    if (const auto bytes = md5_bytes(*digest)) {
        form_ = DigestForm::Md5;
        md5_ = *bytes;
    } else {
        form_ = DigestForm::Text;
        // An empty text lands here too, as does a digest with uppercase digits; it is compared as
        // text, not as bytes.
        rare().digest = *digest;
    }
}

// Written out because the two unique_ptr members cannot be copied; path and rare part are
// duplicated, so the copies share nothing.
ManifestEntry::ManifestEntry(const ManifestEntry& other)
    : path_(std::make_unique_for_overwrite<char[]>(other.path_size_)),
      path_size_(other.path_size_),
      form_(other.form_),
      has_size_(other.has_size_),
      executable_(other.executable_),
      size_(other.size_),
      md5_(other.md5_),
      rare_(other.rare_ ? std::make_unique<Rare>(*other.rare_) : nullptr) {
    // A malformed entry has a null path_, which memcpy may not be given even for zero bytes.
    if (path_size_ > 0) std::memcpy(path_.get(), other.path_.get(), path_size_);
}

ManifestEntry& ManifestEntry::operator=(const ManifestEntry& other) {
    // The copy is complete before the move assignment touches this entry, so a failed allocation
    // leaves the old value whole.
    if (this != &other) *this = ManifestEntry(other);
    return *this;
}

// Allocates on first use, so it is called only to store something; readers test rare_ or rely on
// the Text form.
ManifestEntry::Rare& ManifestEntry::rare() {
    if (!rare_) rare_ = std::make_unique<Rare>();
    return *rare_;
}

std::filesystem::path ManifestEntry::local_path() const { return lorv::local_path(path()); }

std::optional<std::string> ManifestEntry::digest() const {
    switch (form_) {
        case DigestForm::Null:
            return std::nullopt;
        case DigestForm::Md5:
            return md5_text(md5_);
        case DigestForm::Text:
            break;
    }
    // Only Text gets here, and the constructor filled rare_ for it.
    return rare_->digest;
}

std::optional<std::uint64_t> ManifestEntry::size() const {
    return has_size_ ? std::optional<std::uint64_t>(size_) : std::nullopt;
}

bool ManifestEntry::is_current(const std::optional<std::string>& local) const {
    if (!local) return form_ == DigestForm::Null;
    switch (form_) {
        case DigestForm::Null:
            return false;
        case DigestForm::Md5: {
            const auto bytes = md5_bytes(*local);
            // A local digest that is not 32 lowercase digits gives no bytes and so counts as
            // different.
            return bytes && *bytes == md5_;
        }
        case DigestForm::Text:
            break;
    }
    return rare_->digest == *local;
}

bool ManifestEntry::accepts(std::string_view actual) const {
    switch (form_) {
        case DigestForm::Null:
            return true;
        case DigestForm::Md5: {
            const auto bytes = md5_bytes(actual);
            return bytes && *bytes == md5_;
        }
        case DigestForm::Text:
            break;
    }
    // Here an empty digest lets any download through, whereas is_current() matches it only with an
    // empty local digest.
    return rare_->digest.empty() || rare_->digest == actual;
}

void ManifestEntry::check_shape() const {
    if (is_malformed()) throw ManifestError(rare_->malformed);
}

ManifestEntries read_entries(const nlohmann::json& files) {
    if (!files.is_array())
        throw ManifestError(fmt::format("Lista de arquivos invalida: {}", files.type_name()));
    ManifestEntries entries;
    // A malformed element keeps its place in the list, so one bad element does not stop the
    // reading of the others.
    for (const auto& element : files) entries.push_back(ManifestEntry::read(element));
    return entries;
}

// The pointers lead into `entries`, which has to outlive the result.
EntryRefs refs_of(const ManifestEntries& entries) {
    EntryRefs refs;
    refs.reserve(entries.size());
    for (const auto& entry : entries) refs.push_back(&entry);
    return refs;
}

}  // namespace lorv
