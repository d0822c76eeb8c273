#pragma once
// The block map of a large file, published beside it: the file cut into blocks of one size, each
// with a weak rolling checksum and a strong one, so a launcher that holds an older version of
// the file can find the blocks it already has, wherever they stand in its copy, and fetch only
// the rest with Range requests from a plain static store.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace lorv {

// A map whose bytes are not a block map of the file it should describe.
class BadBlockMap : public Error {
public:
    using Error::Error;
};

// The name of a file's map in the store, beside the file: "{path}.lorvblocks". The map is never
// written on the player's disk; lorv-manifest refuses to publish a client file of that name.
std::string block_map_name(std::string_view path);
inline constexpr std::string_view BLOCK_MAP_SUFFIX = ".lorvblocks";

// The rsync checksum of a window of bytes: two 16-bit sums, rolled one byte at a time.
class RollingChecksum {
public:
    explicit RollingChecksum(std::span<const char> window);
    // The window moves one byte: `out` leaves at its start, `in` enters at its end.
    void roll(char out, char in) {
        const auto o = static_cast<std::uint8_t>(out), i = static_cast<std::uint8_t>(in);
        a_ = static_cast<std::uint16_t>(a_ - o + i);
        b_ = static_cast<std::uint16_t>(b_ - length_ * o + a_);
    }
    std::uint32_t value() const { return a_ | (static_cast<std::uint32_t>(b_) << 16); }

private:
    std::uint32_t length_;
    std::uint16_t a_ = 0;
    std::uint16_t b_ = 0;
};

class BlockMap {
public:
    // The first 8 bytes of a block's SHA-1: it only finds blocks, the whole file's MD5 decides,
    // and it hashes 1 GiB in under half the time MD5 takes (2.3x here, with the processor's SHA
    // instructions; no slower without). With 2^18 blocks (1 GiB in 4 KiB blocks) and a weak
    // checksum that lets through about one window in 2^14 to the strong test, a scan of a 1 GiB
    // file compares some 2^16 windows, each against about one block: the chance that a wrong
    // block passes is near 2^16 / 2^64, and the whole file's MD5 still catches it.
    using Strong = std::array<std::uint8_t, 8>;
    struct Block {
        std::uint32_t weak;
        Strong strong;
    };

    // The block size lorv-manifest gives a file of `file_size` bytes: 4 KiB up to 512 MiB, then
    // twice that for each four times the size, and doubled again while the map would pass a
    // quarter of MAX_BYTES. Measured on a 122 MB archive of 320 assets, 4 KiB blocks fetch as
    // much as zsync's for every edit, larger ones up to 12 times more when the assets are
    // reordered; on a 1 GiB archive with 2 MiB changed the 3 MiB map of 4 KiB blocks dominates,
    // and 8 KiB halves it.
    static std::uint32_t block_size_for(std::uint64_t file_size);
    // The largest map a launcher accepts: its whole map is held in memory while it works.
    static constexpr std::uint64_t MAX_BYTES = 32ULL << 20;
    // The size of the map of a file of `file_size` bytes in blocks of `block_size`.
    static std::uint64_t size_of(std::uint64_t file_size, std::uint32_t block_size);

    // The map of the bytes `read` gives, in order, to their end: `read` fills its buffer and
    // returns how much it filled, 0 at the end. Throws what `read` throws.
    static BlockMap make(const std::function<std::size_t(std::span<char>)>& read, std::uint32_t block_size);
    // The map in its published form; throws BadBlockMap for anything else.
    static BlockMap parse(std::string_view bytes);
    // The published form: "LORVBLK2", the block size (32 bits), the file size (64 bits), little
    // endian, then each block's weak checksum (32 bits) and strong one (8 bytes).
    std::string bytes() const;

    std::uint32_t block_size() const { return block_size_; }
    std::uint64_t file_size() const { return file_size_; }
    const std::vector<Block>& blocks() const { return blocks_; }
    // The length of block `i`: the block size but for a shorter last one.
    std::uint32_t length_of(std::size_t i) const;

    static Strong strong_of(std::span<const char> block);

private:
    std::uint32_t block_size_ = 0;
    std::uint64_t file_size_ = 0;
    std::vector<Block> blocks_;
};

// Where the blocks of a map were found in a local file: for each block, its offset there, or
// NOT_FOUND.
struct BlockMatches {
    static constexpr std::uint64_t NOT_FOUND = UINT64_MAX;
    std::vector<std::uint64_t> offsets;
    // The bytes of the file the map describes that are not found, and must be fetched.
    std::uint64_t missing_bytes = 0;
};

// Scans a local file of `local_size` bytes, read through `read_at` (offset, buffer: bytes read,
// fewer only at the end), once from its start with the rolling checksum, for the blocks of
// `map`: the blocks of an older version stand anywhere in it (moved by an insertion, say). Reads
// in pieces of about `piece` bytes, so memory stays at one piece besides the map.
BlockMatches match_blocks(const BlockMap& map, std::uint64_t local_size,
                          const std::function<std::size_t(std::uint64_t, std::span<char>)>& read_at,
                          std::size_t piece = 1 << 20);

// A byte range of the file to fetch, [first, first + length).
struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t length = 0;
    bool operator==(const ByteRange&) const = default;
};

// One step of building the new file in order: bytes copied from the local file, or fetched.
struct BuildStep {
    enum class Kind { Copy, Fetch } kind;
    std::uint64_t source = 0;  // Copy: the offset in the local file; Fetch: the offset in the new
    std::uint64_t length = 0;
};

// The steps that build the file of `map` from `matches`, in the order of the file: neighbouring
// copies from consecutive local bytes and neighbouring fetches merged, so each fetch is one
// range of its own request.
std::vector<BuildStep> build_steps(const BlockMap& map, const BlockMatches& matches);

}  // namespace lorv
