/*
 * Turns a block map and a list of steps into the new file. fetch_block_map comes first, since
 * build_from_blocks takes the total size for its range checks from the map, and the map's byte
 * count can be passed on as `fetched` so progress runs on. Disk, network and map errors become
 * DeltaUnusable, which gives the caller one exception to fall back on. build_from_blocks records a
 * host that answers ranges wrongly in RangeHosts but does not ask it beforehand.
 */
#include "update/block_delta.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "frame/log.h"
#include "net/http_session.h"
#include "update/md5.h"

namespace lorv {
namespace {

// What is copied from the local file at a time.
constexpr std::size_t COPY_PIECE = 1 << 16;

void write_to(platform::OpenFile& out, std::string_view bytes) {
    try {
        out.write(bytes);
    } catch (const platform::OsError& e) {
        throw DeltaUnusable(fmt::format("falha ao gravar: {}", e.what()));
    }
}

}  // namespace

std::string RangeHosts::host_of(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::string(url);
    const auto end = url.find('/', scheme + 3);
    return std::string(url.substr(0, end));
}

bool RangeHosts::refuses(std::string_view url) const {
    const std::lock_guard lock(mutex_);
    return refused_.contains(host_of(url));
}

void RangeHosts::refused(std::string_view url, std::string_view why) {
    const auto host = host_of(url);
    const std::lock_guard lock(mutex_);
    // insert tells under the lock whether the host is new, so two threads refused at once still
    // log one line.
    if (refused_.insert(host).second)
        log().warning(fmt::format(
            "Servidor {} nao atende pedidos de partes ({}): arquivos inteiros daqui em diante", host, why));
}

BlockMap fetch_block_map(const FileStore& store, const ManifestEntry& entry, const FetchedBytes& on_fetched) {
    const auto* ref = entry.block_map();
    const auto size = entry.size();
    if (!ref || !size) throw DeltaUnusable("sem mapa de blocos");
    // The map is held in memory: never more than a fixed bound, nor more than the file itself.
    if (ref->size > BlockMap::MAX_BYTES || ref->size > *size)
        throw DeltaUnusable(fmt::format("mapa de blocos de {} bytes grande demais", ref->size));
    std::string bytes;
    try {
        store.get(
            block_map_name(entry.path()), [](const Response& head) { head.raise_for_status(); },
            [&](std::string_view chunk) {
                // Each chunk is checked before it is added, so bytes.size() never passes ref->size
                // and the subtraction cannot wrap. With 100 bytes listed and 90 held, a chunk of
                // 10 is taken and one of 11 refused.
                if (chunk.size() > ref->size - bytes.size())
                    throw DeltaUnusable("mapa de blocos maior que o manifest lista");
                bytes += chunk;
                if (on_fetched) on_fetched(bytes.size());
            });
    } catch (const NetworkError& e) {
        throw DeltaUnusable(fmt::format("mapa de blocos: {}", e.what()));
    }
    // Catches an answer that ended early as well as altered bytes, before anything is parsed.
    if (bytes.size() != ref->size || Md5::hex_of(bytes) != ref->md5)
        throw DeltaUnusable("mapa de blocos diferente do que o manifest lista");
    try {
        auto map = BlockMap::parse(bytes);
        // A well-formed map can still describe a file of another length. This DeltaUnusable is not
        // a BadBlockMap, so it passes the catch below.
        if (map.file_size() != *size) throw DeltaUnusable("mapa de blocos de outro tamanho de arquivo");
        return map;
    } catch (const BadBlockMap& e) {
        throw DeltaUnusable(e.what());
    }
}

std::string build_from_blocks(const FileStore& store, const ManifestEntry& entry, const BlockMap& map,
                              const std::vector<BuildStep>& steps, platform::OpenFile& local,
                              platform::OpenFile& out, RangeHosts& hosts, std::uint64_t fetched,
                              const FetchedBytes& on_fetched) {
    // Fed with the same bytes in the same order as `out`. The digest is only returned: the caller
    // must compare it, and after an exception `out` holds a partly written file.
    Md5 md5;
    std::vector<char> piece(COPY_PIECE);
    for (const auto& step : steps) {
        if (step.kind == BuildStep::Kind::Copy) {
            // A read may give less than asked, so `done` moves by what came. A step of 150000
            // bytes takes at least three reads: 65536, 65536 and 18928.
            for (std::uint64_t done = 0; done < step.length;) {
                const auto want =
                    static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), step.length - done));
                std::size_t got = 0;
                try {
                    got = local.read_at(step.source + done, std::span<char>(piece.data(), want));
                } catch (const platform::OsError& e) {
                    throw DeltaUnusable(fmt::format("falha ao ler o arquivo local: {}", e.what()));
                }
                // Without this a local file that became shorter would keep the loop turning for
                // ever.
                if (got == 0) throw DeltaUnusable("o arquivo local mudou durante a atualizacao");
                const std::string_view bytes(piece.data(), got);
                write_to(out, bytes);
                md5.update(bytes);
                done += got;
            }
            continue;
        }
        const auto url = store.file_url(entry.path());
        // The last position in Content-Range is inclusive: 8192 bytes from 4096 of a 20000-byte
        // file must be answered with exactly "bytes 4096-12287/20000".
        const auto asked =
            fmt::format("bytes {}-{}/{}", step.source, step.source + step.length - 1, map.file_size());
        std::uint64_t received = 0;
        try {
            store.get_range(
                entry.path(), step.source, step.length,
                [&](const Response& head) {
                    // Any other answer to a range (the whole file, 416, 501) says the host
                    // serves none.
                    const auto range = head.header("Content-Range");
                    if (head.status != 206 || !range || *range != asked) {
                        const auto why = head.status != 206
                                             ? fmt::format("HTTP {} a um pedido de parte", head.status)
                                             : fmt::format("Content-Range {} em vez de {}",
                                                           range.value_or("ausente"), asked);
                        // Only this case marks the host. A network error or a part of the wrong
                        // length ends this delta alone.
                        hosts.refused(url, why);
                        throw DeltaUnusable(why);
                    }
                },
                [&](std::string_view chunk) {
                    // Checked before writing, so surplus bytes never land where the next step's
                    // belong.
                    if (chunk.size() > step.length - received)
                        throw DeltaUnusable("parte maior que a pedida");
                    write_to(out, chunk);
                    md5.update(chunk);
                    received += chunk.size();
                    fetched += chunk.size();
                    if (on_fetched) on_fetched(fetched);
                });
        } catch (const NetworkError& e) {
            throw DeltaUnusable(e.what());
        }
        // A short part would shift everything written after it.
        if (received != step.length) throw DeltaUnusable("parte menor que a pedida");
    }
    return md5.hex_digest();
}

}  // namespace lorv
