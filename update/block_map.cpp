/*
 * Makes, reads and writes block maps, finds a map's blocks in a local file, and turns the finds
 * into copy and fetch steps. match_blocks slides a block-sized window over the local file: a bit
 * filter and a sorted index on the weak checksum turn most positions away, and the strong checksum
 * settles the rest. Its offsets, one per block in map order, are what build_steps merges into
 * runs. A shorter last block is handled apart from the full ones throughout, because the window
 * has the length of a full block.
 */
#include "update/block_map.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace lorv {
namespace {

constexpr std::string_view MAGIC = "LORVBLK2";
constexpr std::size_t HEADER_BYTES = 8 + 4 + 8;
constexpr std::size_t BLOCK_BYTES = 4 + 8;
// Where block_size_for starts. parse accepts smaller blocks, down to 64 bytes.
constexpr std::uint32_t SMALLEST_BLOCK = 4096;
constexpr std::uint32_t LARGEST_BLOCK = 1U << 24;

// Shifts make the order little endian whatever the processor: 0x1234 in 4 bytes gives 34 12 00 00.
void put(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The reverse of put. The caller must have checked that `count` bytes stand at `at`. The cast
// through uint8_t keeps a negative char from filling the higher bits with ones.
std::uint64_t take(std::string_view bytes, std::size_t at, int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i)
        value |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(bytes[at + i])) << (8 * i);
    return value;
}

// Looked up once, as for MD5: OpenSSL 3 would fetch it from its provider for every block.
const EVP_MD* sha1_algorithm() {
    static EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA1", nullptr);  // never freed
    return algorithm != nullptr ? algorithm : EVP_sha1();
}

// Candidate blocks by weak checksum: sorted (weak, block) pairs behind a bit filter, so most
// windows are turned away by one bit test.
class WeakIndex {
public:
    // Takes only the first `full_blocks` blocks, leaving out a shorter last one that no full
    // window could match.
    explicit WeakIndex(const BlockMap& map, std::size_t full_blocks) : filter_(FILTER_BITS / 64, 0) {
        pairs_.reserve(full_blocks);
        for (std::size_t i = 0; i < full_blocks; ++i) {
            const auto weak = map.blocks()[i].weak;
            pairs_.emplace_back(weak, static_cast<std::uint32_t>(i));
            const auto bit = slot(weak);
            filter_[bit / 64] |= 1ULL << (bit % 64);
        }
        // Sorting puts equal checksums side by side, as the binary search in of() needs, with
        // their block numbers ascending.
        std::sort(pairs_.begin(), pairs_.end());
    }
    // False is certain. True may come from another checksum in the same slot, so of() can still be
    // empty.
    bool may_hold(std::uint32_t weak) const {
        const auto bit = slot(weak);
        return (filter_[bit / 64] >> (bit % 64)) & 1;
    }
    // The blocks whose weak checksum is `weak`.
    std::span<const std::pair<std::uint32_t, std::uint32_t>> of(std::uint32_t weak) const {
        // Zero is the lowest block number, so this lands on the first pair with `weak`, or where
        // it would stand.
        const auto first = std::lower_bound(pairs_.begin(), pairs_.end(), std::make_pair(weak, 0U));
        auto last = first;
        while (last != pairs_.end() && last->first == weak) ++last;
        return {first, last};
    }

private:
    static constexpr std::size_t FILTER_BITS = 1 << 22;
    // The 32-bit product shifted by 10 leaves 22 bits, so a slot is always below FILTER_BITS,
    // 2^22: change the two together.
    static std::size_t slot(std::uint32_t weak) { return (weak * 2654435761U) >> 10; }
    std::vector<std::uint64_t> filter_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs_;
};

// The blocks of a map with the same bytes as another (a run of zeros, an asset stored twice):
// each block's group, so one found in the local file serves all of its group.
class Twins {
public:
    Twins(std::vector<std::uint32_t> group, std::vector<std::vector<std::uint32_t>> groups)
        : group_(std::move(group)), groups_(std::move(groups)) {}
    // Taken by reference because the span for a lone block points at the caller's own variable,
    // which must outlive it.
    std::span<const std::uint32_t> of(const std::uint32_t& block) const {
        const auto g = group_[block];
        return g == ALONE ? std::span<const std::uint32_t>(&block, 1) : std::span(groups_[g]);
    }
    static constexpr std::uint32_t ALONE = UINT32_MAX;

private:
    std::vector<std::uint32_t> group_;
    std::vector<std::vector<std::uint32_t>> groups_;
};

// Blocks with the same bytes share a weak checksum, so each block is compared only with its index
// entries. If blocks 0, 2 and 5 are equal, block 0 puts all three in one group, and 2 and 5 are
// then skipped.
Twins twins_of(const BlockMap& map, const WeakIndex& index, std::size_t full_blocks) {
    const auto& blocks = map.blocks();
    std::vector<std::uint32_t> group(full_blocks, Twins::ALONE);
    std::vector<std::vector<std::uint32_t>> groups;
    for (std::uint32_t i = 0; i < full_blocks; ++i) {
        if (group[i] != Twins::ALONE) continue;
        std::vector<std::uint32_t> same;
        for (const auto& [weak, j] : index.of(blocks[i].weak))
            if (blocks[j].strong == blocks[i].strong) same.push_back(j);
        // The block finds itself too, so a single entry means it has no twin.
        if (same.size() < 2) continue;
        for (const auto j : same) group[j] = static_cast<std::uint32_t>(groups.size());
        groups.push_back(std::move(same));
    }
    return {std::move(group), std::move(groups)};
}

// The local file as a sliding window over a buffer of about one piece.
class LocalWindow {
public:
    // The window keeps a reference to `read_at`, so the function must outlive it.
    LocalWindow(std::uint64_t size, const std::function<std::size_t(std::uint64_t, std::span<char>)>& read_at,
                std::size_t piece)
        : size_(size), read_at_(read_at), piece_(piece) {}
    // Makes [from, to) readable, dropping what lies before `from`; to <= the file's size.
    void cover(std::uint64_t from, std::uint64_t to) {
        if (from >= start_ && to <= start_ + bytes_.size()) return;
        if (from < start_ || from > start_ + bytes_.size())
            bytes_.clear();  // a jump: nothing held is of use
        else
            bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(from - start_));
        start_ = from;
        // Reads a piece beyond what is kept, so that sliding by one byte seldom reads. With a
        // piece of 1000 and [0, 1000) held, cover(900, 1001) keeps 100 bytes and reads up to 2000,
        // or to the end of the file.
        const auto end = std::min(size_, std::max(to, start_ + bytes_.size() + piece_));
        const auto had = bytes_.size();
        bytes_.resize(end - start_);
        std::size_t filled = had;
        while (filled < bytes_.size()) {
            const auto got = read_at_(start_ + filled, std::span<char>(bytes_).subspan(filled));
            if (got == 0) throw BadBlockMap("o arquivo local encolheu durante a leitura");
            filled += got;
        }
    }
    char at(std::uint64_t offset) const { return bytes_[offset - start_]; }
    // Valid only inside the range last covered, and only until the next cover, which may move the
    // buffer.
    std::span<const char> span(std::uint64_t offset, std::size_t length) const {
        return std::span<const char>(bytes_).subspan(offset - start_, length);
    }

private:
    std::uint64_t size_;
    const std::function<std::size_t(std::uint64_t, std::span<char>)>& read_at_;
    std::size_t piece_;
    std::vector<char> bytes_;
    std::uint64_t start_ = 0;
};

}  // namespace

std::string block_map_name(std::string_view path) {
    return std::string(path) + std::string(BLOCK_MAP_SUFFIX);
}

RollingChecksum::RollingChecksum(std::span<const char> window)
    : length_(static_cast<std::uint32_t>(window.size())) {
    // b is the sum of the running sums of a: two additions a byte, with no multiplication in the
    // chain, so a block's start costs little next to its strong hash.
    std::uint32_t a = 0, b = 0;
    for (const char c : window) {
        a += static_cast<std::uint8_t>(c);
        b += a;
    }
    // The 32-bit sums may wrap without harm, since only their low 16 bits count. Bytes 1, 2, 3
    // give a = 6 and b = 1 + 3 + 6 = 10. Rolling 1 out and 4 in gives a = 9 and b = 10 - 3 + 9 =
    // 16, the same as summing 2, 3, 4 anew.
    a_ = static_cast<std::uint16_t>(a);
    b_ = static_cast<std::uint16_t>(b);
}

std::uint32_t BlockMap::block_size_for(std::uint64_t file_size) {
    // A 1 GiB file gets 8 KiB blocks from the first loop. A 32 GiB one gets 32 KiB there, but its
    // map would take 12 MiB, over the 8 MiB limit of the second loop, which doubles the blocks to
    // 64 KiB.
    std::uint32_t size = SMALLEST_BLOCK;
    // Beyond 512 MiB, twice the block for four times the file: the map's share falls while
    // what an edit costs (the blocks it touches) grows slower.
    for (std::uint64_t reach = 512ULL << 20; file_size > reach && size < LARGEST_BLOCK; reach *= 4) size *= 2;
    while (size < LARGEST_BLOCK && size_of(file_size, size) > MAX_BYTES / 4) size *= 2;
    return size;
}

std::uint64_t BlockMap::size_of(std::uint64_t file_size, std::uint32_t block_size) {
    // Rounds up for a shorter last block: 10000 bytes in blocks of 4096 make 3 blocks and a map of
    // 20 + 36 = 56 bytes. An empty file's map is the header alone.
    return HEADER_BYTES + (file_size + block_size - 1) / block_size * BLOCK_BYTES;
}

BlockMap::Strong BlockMap::strong_of(std::span<const char> block) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(block.data(), block.size(), digest, &length, sha1_algorithm(), nullptr) != 1)
        throw Error("SHA-1 falhou");
    Strong strong{};
    std::memcpy(strong.data(), digest, strong.size());
    return strong;
}

BlockMap BlockMap::make(const std::function<std::size_t(std::span<char>)>& read, std::uint32_t block_size) {
    BlockMap map;
    map.block_size_ = block_size;
    std::vector<char> block(block_size);
    for (;;) {
        std::size_t filled = 0;
        // `read` may return part of what is asked, so the block is filled up first: only the last
        // block may be short.
        while (filled < block.size()) {
            const auto got = read(std::span<char>(block).subspan(filled));
            if (got == 0) break;
            filled += got;
        }
        // A file that ends on a block boundary gets no empty block after it.
        if (filled == 0) break;
        const std::span<const char> bytes(block.data(), filled);
        map.blocks_.push_back({RollingChecksum(bytes).value(), strong_of(bytes)});
        map.file_size_ += filled;
        if (filled < block.size()) break;
    }
    return map;
}

BlockMap BlockMap::parse(std::string_view bytes) {
    if (bytes.size() < HEADER_BYTES || bytes.substr(0, MAGIC.size()) != MAGIC)
        throw BadBlockMap("mapa de blocos sem o cabecalho esperado");
    BlockMap map;
    map.block_size_ = static_cast<std::uint32_t>(take(bytes, 8, 4));
    map.file_size_ = take(bytes, 12, 8);
    // Must come before size_of, which divides by the block size.
    if (map.block_size_ < 64 || map.block_size_ > LARGEST_BLOCK)
        throw BadBlockMap(fmt::format("mapa de blocos com blocos de {} bytes", map.block_size_));
    // An exact match also keeps the loop below inside `bytes`, and bounds the blocks allocated by
    // the data that arrived.
    if (size_of(map.file_size_, map.block_size_) != bytes.size())
        throw BadBlockMap("mapa de blocos de tamanho errado para o arquivo");
    const auto count = (map.file_size_ + map.block_size_ - 1) / map.block_size_;
    map.blocks_.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto at = HEADER_BYTES + i * BLOCK_BYTES;
        map.blocks_[i].weak = static_cast<std::uint32_t>(take(bytes, at, 4));
        std::memcpy(map.blocks_[i].strong.data(), bytes.data() + at + 4, 8);
    }
    return map;
}

// Field order and widths must stay in step with parse and with HEADER_BYTES and BLOCK_BYTES.
std::string BlockMap::bytes() const {
    std::string out(MAGIC);
    out.reserve(size_of(file_size_, block_size_));
    put(out, block_size_, 4);
    put(out, file_size_, 8);
    for (const auto& block : blocks_) {
        put(out, block.weak, 4);
        out.append(reinterpret_cast<const char*>(block.strong.data()), block.strong.size());
    }
    return out;
}

// `i` must be a block of the map, or the subtraction wraps. For 10000 bytes in blocks of 4096,
// block 2 starts at 8192 and has 1808.
std::uint32_t BlockMap::length_of(std::size_t i) const {
    const auto first = static_cast<std::uint64_t>(i) * block_size_;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(block_size_, file_size_ - first));
}

BlockMatches match_blocks(const BlockMap& map, std::uint64_t local_size,
                          const std::function<std::size_t(std::uint64_t, std::span<char>)>& read_at,
                          std::size_t piece) {
    const auto& blocks = map.blocks();
    const std::uint64_t size = map.block_size();
    BlockMatches matches{std::vector<std::uint64_t>(blocks.size(), BlockMatches::NOT_FOUND), 0};
    // A shorter last block is looked for at the end of the local file alone (an unchanged tail).
    std::size_t full = blocks.size();
    // The piece is raised to at least one block.
    LocalWindow local(local_size, read_at, std::max<std::size_t>(piece, size));
    if (full > 0 && map.length_of(full - 1) < size) {
        --full;
        const auto length = map.length_of(full);
        // Keeps the offset from wrapping when the local file is shorter than the tail. A tail of
        // 1808 bytes is tried in a 50000-byte file at 48192 only.
        if (local_size >= length) {
            local.cover(local_size - length, local_size);
            if (BlockMap::strong_of(local.span(local_size - length, length)) == blocks[full].strong)
                matches.offsets[full] = local_size - length;
        }
    }
    // A local file shorter than one block has no full window, so every full block stays missing.
    if (full > 0 && local_size >= size) {
        const WeakIndex index(map, full);
        const auto twins = twins_of(map, index, full);
        // The first place found is kept for a block and for all its twins, so later finds of the
        // same bytes change nothing.
        const auto found_at = [&](std::uint32_t i, std::uint64_t pos) {
            if (matches.offsets[i] != BlockMatches::NOT_FOUND) return;  // and its twins with it
            for (const auto twin : twins.of(i))
                if (matches.offsets[twin] == BlockMatches::NOT_FOUND) matches.offsets[twin] = pos;
        };
        std::uint64_t pos = 0;
        // The block that follows the last one found: where the copy runs on unchanged, as it
        // mostly does, its strong checksum alone is compared, and no weak one is summed anew.
        std::optional<std::uint32_t> next;
        local.cover(0, size);
        RollingChecksum rolling(local.span(0, size));
        for (;;) {
            std::optional<std::uint32_t> found;
            // The block after the last full one has no full window to compare, hence the bound on
            // `next`.
            if (next && *next < full && BlockMap::strong_of(local.span(pos, size)) == blocks[*next].strong) {
                found = next;
            } else {
                // After a find, `pos` jumped a whole block without rolling, so the checksum still
                // belongs to an earlier window. With no `next` it was rolled here step by step and
                // is current.
                if (next) rolling = RollingChecksum(local.span(pos, size));
                const auto weak = rolling.value();
                if (index.may_hold(weak)) {
                    const auto candidates = index.of(weak);
                    // The filter can pass a checksum the index lacks; the strong hash is spent
                    // only when there is a block to compare.
                    if (!candidates.empty()) {
                        const auto strong = BlockMap::strong_of(local.span(pos, size));
                        const auto same =
                            std::find_if(candidates.begin(), candidates.end(),
                                         [&](const auto& c) { return blocks[c.second].strong == strong; });
                        if (same != candidates.end()) found = same->second;
                    }
                }
            }
            next.reset();
            if (found) {
                found_at(*found, pos);
                // Skips the whole block, so the windows found in this scan never overlap.
                pos += size;
                if (pos + size > local_size) break;
                local.cover(pos, pos + size);
                next = *found + 1;
                continue;
            }
            // Rolling needs one byte past the window, hence >= here and > after a find. With
            // blocks of 4 in 10 bytes, the window at 6 is still tested, and then the scan ends.
            if (pos + size >= local_size) break;
            // The extra byte is the one about to enter; the one leaving, at `pos`, must be held as
            // well.
            local.cover(pos, pos + size + 1);
            rolling.roll(local.at(pos), local.at(pos + size));
            ++pos;
        }
    }
    // Runs over all blocks, the short last one included. Missing twins count once each, as
    // build_steps fetches each of them.
    for (std::size_t i = 0; i < blocks.size(); ++i)
        if (matches.offsets[i] == BlockMatches::NOT_FOUND) matches.missing_bytes += map.length_of(i);
    return matches;
}

std::vector<BuildStep> build_steps(const BlockMap& map, const BlockMatches& matches) {
    std::vector<BuildStep> steps;
    for (std::size_t i = 0; i < map.blocks().size(); ++i) {
        const auto length = map.length_of(i);
        const auto found = matches.offsets[i];
        const auto kind = found == BlockMatches::NOT_FOUND ? BuildStep::Kind::Fetch : BuildStep::Kind::Copy;
        // With blocks of 4096 and offsets 0, 4096, none, none, 8192 the steps are: copy 8192 bytes
        // from 0, fetch 8192 from 8192, copy 4096 from 8192.
        const auto source =
            kind == BuildStep::Kind::Copy ? found : static_cast<std::uint64_t>(i) * map.block_size();
        // Twins copied from one offset are not merged, as the second does not start where the
        // first ends.
        if (!steps.empty() && steps.back().kind == kind &&
            steps.back().source + steps.back().length == source) {
            steps.back().length += length;
            continue;
        }
        steps.push_back({kind, source, length});
    }
    return steps;
}

}  // namespace lorv
