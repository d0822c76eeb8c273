/*
 * Parses a 64-bit Windows program image held whole in memory, turning header fields and resource
 * tables into file offsets. The constructor checks the signatures and locates the optional header,
 * section table and resource root, and the other methods rely on those offsets. Resource lookup
 * goes down the directory tree by entry, then maps the data's virtual address through the section
 * table. The version strings are decoded from one such resource. Integers go through
 * bounds-checked little-endian readers that throw past the end.
 */
#include "pe_image.h"

#include <QString>
#include <algorithm>
#include <stdexcept>

#include "support/test_support.h"

namespace lorv::test {
namespace {

constexpr std::uint32_t RT_VERSION = 16;

// Rounds up to a multiple of four: 5 gives 8, while 8 stays 8.
std::size_t align4(std::size_t at) { return (at + 3) & ~std::size_t{3}; }

}  // namespace

PeImage::PeImage(const std::filesystem::path& file) : bytes_(read_file(file)) {
    // The size check comes first so that the four-byte read at 0x3C, which ends at 0x40, stays
    // inside the file.
    if (bytes_.size() < 0x40 || bytes_.compare(0, 2, "MZ") != 0) throw std::runtime_error("no MZ header");
    const std::size_t pe = u32(0x3C);
    // The explicit length 4 keeps the two NUL bytes, at which a plain literal would end.
    if (bytes_.compare(pe, 4, std::string("PE\0\0", 4)) != 0) throw std::runtime_error("no PE header");
    section_count_ = u16(pe + 6);
    optional_ = pe + 24;
    sections_ = optional_ + u16(pe + 20);
    if (u16(optional_) != 0x20B) throw std::runtime_error("not PE32+");
    // The offset 112 of the data directories holds only for PE32+, so the magic is checked first.
    // Entries take 8 bytes, and the resource entry has index 2.
    const auto resource_rva = u32(optional_ + 112 + 2 * 8);
    // Needs section_count_ and sections_ already set. Without resources, resources_ stays 0, which
    // resource() takes as none.
    if (resource_rva != 0) resources_ = offset_of(resource_rva);
}

std::uint16_t PeImage::u16(std::size_t at) const {
    if (at + 2 > bytes_.size()) throw std::runtime_error("read past the end of the image");
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes_[at]) |
                                      static_cast<unsigned char>(bytes_[at + 1]) << 8);
}

std::uint32_t PeImage::u32(std::size_t at) const {
    return u16(at) | static_cast<std::uint32_t>(u16(at + 2)) << 16;
}

std::size_t PeImage::offset_of(std::uint32_t rva) const {
    for (std::uint16_t i = 0; i < section_count_; ++i) {
        const auto section = sections_ + 40 * std::size_t{i};
        const auto start = u32(section + 12);
        const auto size = std::max(u32(section + 8), u32(section + 16));
        // With a section at address 0x1000 whose data starts at file offset 0x400, address 0x1010
        // gives 0x410.
        if (rva >= start && rva < start + size) return u32(section + 20) + (rva - start);
    }
    throw std::runtime_error("address outside every section");
}

std::uint32_t PeImage::entry(std::size_t dir, std::optional<std::uint32_t> id) const {
    const auto at = resources_ + dir;
    // Named entries and numbered entries lie in one array after the 16-byte directory header, so
    // both counts are added.
    const std::size_t count = std::size_t{u16(at + 12)} + u16(at + 14);
    for (std::size_t i = 0; i < count; ++i) {
        const auto e = at + 16 + 8 * i;
        // Without an id the first entry matches.
        if (!id || u32(e) == *id) return u32(e + 4);
    }
    return 0;
}

std::optional<std::string> PeImage::resource(std::uint32_t type, std::uint32_t id) const {
    if (resources_ == 0) return std::nullopt;
    const auto by_type = entry(0, type);
    if ((by_type & 0x80000000u) == 0) return std::nullopt;
    const auto by_id = entry(by_type & 0x7FFFFFFFu, id);
    if ((by_id & 0x80000000u) == 0) return std::nullopt;
    const auto leaf = entry(by_id & 0x7FFFFFFFu, std::nullopt);  // the first language
    if (leaf == 0 || (leaf & 0x80000000u) != 0) return std::nullopt;
    // Directory offsets count from the resource root, but the leaf's data address is relative to
    // the image, hence offset_of below.
    const auto data = resources_ + leaf;
    return bytes_.substr(offset_of(u32(data)), u32(data + 4));
}

std::map<std::string, std::string> PeImage::version_strings() const {
    std::map<std::string, std::string> out;
    const auto info = resource(RT_VERSION, 1);
    if (!info) return out;
    const auto& b = *info;
    const auto word = [&](std::size_t at) {
        if (at + 2 > b.size()) throw std::runtime_error("version information cut short");
        return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                          static_cast<unsigned char>(b[at + 1]) << 8);
    };
    const auto text_at = [&](std::size_t at, std::size_t end) {
        std::u16string s;
        for (; at + 2 <= end && word(at) != 0; at += 2) s += static_cast<char16_t>(word(at));
        return std::pair{QString::fromStdU16String(s).toStdString(), at + 2};
    };
    // Each block: its length, its value's length, its type, its key, then (4-aligned) its value
    // and its children. Walks VS_VERSIONINFO > StringFileInfo > the first table > its strings.
    struct Block {
        std::string key;
        std::size_t value = 0, children = 0, end = 0;
    };
    const auto block_at = [&](std::size_t at) {
        Block block;
        block.end = at + word(at);
        const auto value_length = word(at + 2);
        const bool is_text = word(at + 4) == 1;
        auto [key, after_key] = text_at(at + 6, block.end);
        block.key = std::move(key);
        block.value = align4(after_key);
        // A text value's length counts 16-bit units, a binary one's counts bytes. For a block at 0
        // with key "Ab" and a text value of length 3, the key ends at 12, the value starts there,
        // and the children start at 18 rounded up to 20.
        block.children = align4(block.value + (is_text ? 2 * std::size_t{value_length} : value_length));
        return block;
    };
    const auto root = block_at(0);
    // A block's length may leave out the padding after it, so the next sibling starts at the
    // aligned end.
    for (auto at = root.children; at < root.end; at = align4(block_at(at).end)) {
        const auto file_info = block_at(at);
        if (file_info.key != "StringFileInfo") continue;
        const auto table = block_at(file_info.children);
        for (auto s = table.children; s < table.end; s = align4(block_at(s).end)) {
            const auto string = block_at(s);
            // A key that occurs twice keeps its last text.
            out[string.key] = text_at(string.value, string.end).first;
        }
        break;
    }
    return out;
}

}  // namespace lorv::test
