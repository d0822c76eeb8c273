#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_session.h"

namespace lorv {

// The file store a manifest names, as the launcher and the store check ask it for files: the
// address of a file, its size probe and its download.
class FileStore {
public:
    // `base_url_text` is the manifest's "url": its trailing "/"s become exactly one.
    // `timeout`: HTTP_TIMEOUT, for downloads; `chunk_size`: DL_CHUNK, the most a body piece holds;
    // `rate_limit`: the budget every download's body shares (MAX_DOWNLOAD_RATE), none by default.
    FileStore(std::shared_ptr<HttpSession> session, std::string_view base_url_text, double timeout,
              std::size_t chunk_size, std::shared_ptr<RateLimiter> rate_limit = {});

    const std::string& base_url() const { return base_url_; }
    // base_url followed by the path with every "\" turned into "/".
    std::string file_url(std::string_view path) const;

    // What the size probe of one file found.
    struct SizeProbe {
        enum class Outcome { Size, NoLength, NotANumber, Failed } outcome = Outcome::Failed;
        std::uint64_t size = 0;  // the Content-Length; 0 for every other outcome
        std::string error{};     // for Failed: the network failure
        long status = 0;         // the answer's status; 0 for Failed
    };

    // The size probe: HEAD of `url` (5 s, redirects followed), and the Content-Length of its
    // answer, whatever its status, as a decimal whole number.
    SizeProbe probe_size(const std::string& url) const;
    // The probe's size; 0 when the header is absent, not a number, or the probe failed.
    std::uint64_t head_size(const std::string& url) const { return probe_size(url).size; }

    // The GET of a download for `path`: its address, the timeout, the body in pieces of at most
    // the chunk size. The status is the head handler's to check.
    Response get(std::string_view path, const HttpSession::HeadHandler& on_head,
                 const HttpSession::ChunkHandler& on_chunk) const;

private:
    std::shared_ptr<HttpSession> session_;
    std::string base_url_;
    double timeout_;
    std::size_t chunk_size_;
    std::shared_ptr<RateLimiter> rate_limit_;
};

// The stores one run downloads from: the manifest's "url" first, then its mirrors, in order,
// each holding the same release's files. A store that failed is passed over for the rest of the
// run while another has not failed; once all have, the one that failed least is tried first,
// so a dead store sinks behind one that only lacks a file. Safe to use from several threads.
class FileStores {
public:
    // `base_urls`: at least one address; each as FileStore takes it, all sharing `rate_limit`.
    FileStores(const std::shared_ptr<HttpSession>& session, const std::vector<std::string>& base_urls,
               double timeout, std::size_t chunk_size, const std::shared_ptr<RateLimiter>& rate_limit = {});

    std::size_t size() const { return stores_.size(); }
    const FileStore& operator[](std::size_t i) const { return stores_.at(i); }

    // The stores one file has been tried on, each at most once.
    class Turns {
        friend class FileStores;
        explicit Turns(std::size_t stores) : tried_(stores, false) {}
        std::vector<bool> tried_;
    };
    // The turns of a file not tried anywhere yet.
    Turns turns() const { return Turns(stores_.size()); }
    // The store a file tries next, after those in `turns` (which then holds it too): of the
    // stores not yet tried, the one that has failed the fewest times in this run, the earlier
    // in the list on a tie. Nothing once every store has been tried.
    std::optional<std::size_t> next(Turns& turns) const;
    // The store `i` failed (a file, a probe); logged the first time when there are others.
    void failed(std::size_t i);

private:
    std::vector<FileStore> stores_;
    std::unique_ptr<std::atomic<std::uint32_t>[]> failures_;
};

}  // namespace lorv
