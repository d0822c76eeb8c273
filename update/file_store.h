#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "net/http_session.h"

namespace lorv {

// The file store a manifest names, as the launcher and the store check ask it for files: the
// address of a file, its size probe and its download.
class FileStore {
public:
    // `base_url_text` is the manifest's "url": its trailing "/"s become exactly one.
    // `timeout`: HTTP_TIMEOUT, for downloads; `chunk_size`: DL_CHUNK, the most a body piece holds.
    FileStore(std::shared_ptr<HttpSession> session, std::string_view base_url_text, double timeout,
              std::size_t chunk_size);

    const std::string& base_url() const { return base_url_; }
    // base_url followed by the path with every "\" turned into "/".
    std::string file_url(std::string_view path) const;

    // What the size probe of one file found.
    struct SizeProbe {
        enum class Outcome { Size, NoLength, NotANumber, Failed } outcome = Outcome::Failed;
        std::uint64_t size = 0;  // the Content-Length; 0 for every other outcome
        std::string error{};     // for Failed: the network failure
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
};

}  // namespace lorv
