#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace lorv {

// The manifest failure the update run shows after "Erro: ".
class ManifestError : public Error {
public:
    using Error::Error;
};

// A value of the manifest as its failures quote it: JSON text cut to at most
// MANIFEST_EXCERPT_LIMIT bytes (ending in "..." when cut, never inside a character), since a
// manifest is outside text and the status line shows it.
std::string manifest_excerpt(const nlohmann::json& value);
inline constexpr std::size_t MANIFEST_EXCERPT_LIMIT = 80;

// One element of the manifest's "files", read once into what the integrity check, the
// downloader, the store check and lorv-manifest need: the path as the manifest writes it, the
// digest, the size, or why it is malformed. Where the path
// leads and which file it claims follow from the path by the path rules (update/path_rules.h).
//
// Compact, since a manifest may list a million files: the path is one allocation, a digest of
// 32 lowercase hexadecimal digits is kept as its 16 bytes, and what few entries have (another
// digest text, a malformation) lives apart.
class ManifestEntry {
public:
    // Reads [path, digest, size, options, ...]: the path a text, the digest a text or null, the
    // size a whole number of bytes or null (none listed), the options an object whose member
    // "executable": true marks a program (see executable()). A size of another kind, and every
    // element after it, is ignored, as launchers without options ignore every element after
    // the size; so are options of another kind, members they do not know, and every element
    // after them. Never throws: an element of another shape, a path that is not a text or a
    // digest that is neither a text nor null (it could never be verified) makes a malformed
    // entry, which stops the integrity check where the check reaches it.
    static ManifestEntry read(const nlohmann::json& element);

    // An entry the program makes itself: a digest text, or nullopt for a null digest.
    ManifestEntry(std::string_view path, std::optional<std::string_view> digest,
                  std::optional<std::uint64_t> size = std::nullopt, bool executable = false);

    ManifestEntry(const ManifestEntry& other);
    ManifestEntry& operator=(const ManifestEntry& other);
    ManifestEntry(ManifestEntry&&) noexcept = default;
    ManifestEntry& operator=(ManifestEntry&&) noexcept = default;
    ~ManifestEntry() = default;

    // The path as the manifest writes it (separators untouched); empty for a malformed entry.
    std::string_view path() const { return {path_.get(), path_size_}; }
    // The local file it names, relative to the working folder ("\" read as "/").
    std::filesystem::path local_path() const;
    // The digest as the manifest gives it; nullopt for null.
    std::optional<std::string> digest() const;
    // The size in bytes the manifest lists; nullopt when it lists none.
    std::optional<std::uint64_t> size() const;

    // Whether the manifest marks the file as a program, to be installed so that it can run
    // (a new file gets mode 0755 on POSIX systems, any other 0644).
    bool executable() const { return executable_; }
    // The options element as the manifest writes it (cut as manifest_excerpt cuts), when the
    // launcher ignores it or its "executable" member: not an object, or "executable" not true
    // or false. Empty otherwise.
    std::string_view ignored_options() const { return rare_ ? std::string_view(rare_->ignored_options) : ""; }

    // The block map the manifest names in the options' member "blocks" ({"size": bytes,
    // "md5": digest}): published beside the file as block_map_name(path), it lets a launcher
    // fetch only the blocks its copy lacks (update/block_delta.h). A member of another shape
    // is ignored: the file is then fetched whole.
    struct BlockMapRef {
        std::uint64_t size = 0;
        std::string md5;  // 32 lowercase hexadecimal digits
        bool operator==(const BlockMapRef&) const = default;
    };
    const BlockMapRef* block_map() const { return rare_ && rare_->block_map ? &*rare_->block_map : nullptr; }
    void set_block_map(BlockMapRef map) { rare().block_map = std::move(map); }

    // Whether a local file with the digest `local` (nullopt: missing or unreadable) is current:
    // equal to the manifest's digest exactly (a text only to the same text, null only to null).
    bool is_current(const std::optional<std::string>& local) const;
    // Whether a download whose bytes have the digest `actual` is put in place: an empty or null
    // digest is not checked; any other must be the very same text.
    bool accepts(std::string_view actual) const;

    bool is_malformed() const { return rare_ && !rare_->malformed.empty(); }
    // Throws the ManifestError of a malformed entry ("Entrada invalida no manifest: ...").
    void check_shape() const;

private:
    enum class DigestForm : std::uint8_t {
        Null,
        Md5,   // 32 lowercase hexadecimal digits, kept as md5_
        Text,  // any other text, kept in rare_
    };
    // What few entries have.
    struct Rare {
        std::string digest;
        std::string malformed;        // the failure's text
        std::string ignored_options;  // see ignored_options()
        std::optional<BlockMapRef> block_map;
    };

    ManifestEntry() = default;
    Rare& rare();

    std::unique_ptr<char[]> path_;
    std::uint32_t path_size_ = 0;
    DigestForm form_ = DigestForm::Null;
    bool has_size_ = false;
    bool executable_ = false;  // in the padding before size_: no entry grows for it
    std::uint64_t size_ = 0;
    std::array<std::uint8_t, 16> md5_{};
    std::unique_ptr<Rare> rare_;
};

// The entries of a manifest in list order. A deque: it grows in blocks, so a million entries
// are never copied to a larger array, and references to its entries stay valid.
using ManifestEntries = std::deque<ManifestEntry>;

// The entries of a parsed "files" list; throws ManifestError when it is not a list.
ManifestEntries read_entries(const nlohmann::json& files);

// Some entries of a manifest, by reference, in list order (the outdated ones, say).
using EntryRefs = std::vector<const ManifestEntry*>;

// Every entry of `entries`, by reference.
EntryRefs refs_of(const ManifestEntries& entries);

}  // namespace lorv
