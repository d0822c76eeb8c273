/*
 * Turns manifest paths into requests to one HTTP file store and picks which of several stores a
 * file tries next. A size probe folds a thrown failure into its result, while a download lets
 * exceptions through to its caller. The counters raised by failed() are what next() ranks the
 * stores by, so a failure reported on one thread steers the choices made on the others.
 */
#include "update/file_store.h"

#include <fmt/format.h>

#include <stdexcept>

#include "frame/log.h"

namespace lorv {
namespace {

constexpr double PROBE_TIMEOUT = 5.0;

}  // namespace

FileStore::FileStore(std::shared_ptr<HttpSession> session, std::string_view base_url_text, double timeout,
                     std::size_t chunk_size, std::shared_ptr<RateLimiter> rate_limit)
    : session_(std::move(session)),
      timeout_(timeout),
      chunk_size_(chunk_size),
      rate_limit_(std::move(rate_limit)) {
    while (!base_url_text.empty() && base_url_text.back() == '/') base_url_text.remove_suffix(1);
    base_url_ = std::string(base_url_text) + "/";
}

std::string FileStore::file_url(std::string_view path) const {
    std::string url = base_url_;
    url.reserve(url.size() + path.size());
    for (char c : path) url += c == '\\' ? '/' : c;
    return url;
}

FileStore::SizeProbe FileStore::probe_size(const std::string& url) const {
    using Outcome = SizeProbe::Outcome;
    try {
        Request request;
        request.url = url;
        request.timeout = PROBE_TIMEOUT;
        request.follow_redirects = true;
        const auto head = session_->head(request);
        // Absence is ruled out first, so an empty content_length() below can only mean a header
        // that is present but unusable.
        if (!head.header("Content-Length")) return {Outcome::NoLength, 0, {}, head.status};
        if (const auto size = head.content_length()) return {Outcome::Size, *size, {}, head.status};
        return {Outcome::NotANumber, 0, {}, head.status};
    } catch (const std::exception& e) {
        // A probe that fails only leaves its size out of the total.
        return {Outcome::Failed, 0, e.what()};
    }
}

Response FileStore::get(std::string_view path, const HttpSession::HeadHandler& on_head,
                        const HttpSession::ChunkHandler& on_chunk) const {
    Request request;
    request.url = file_url(path);
    request.timeout = timeout_;
    request.rate_limit = rate_limit_;
    return session_->get_stream(request, chunk_size_, on_head, on_chunk);
}

// make_unique value-initialises the array, so each counter starts at 0. Counter i belongs to store
// i, and both follow the order of `base_urls`.
FileStores::FileStores(const std::shared_ptr<HttpSession>& session, const std::vector<std::string>& base_urls,
                       double timeout, std::size_t chunk_size, const std::shared_ptr<RateLimiter>& rate_limit)
    : failures_(std::make_unique<std::atomic<std::uint32_t>[]>(base_urls.size())) {
    if (base_urls.empty()) throw std::invalid_argument("FileStores: no store");
    stores_.reserve(base_urls.size());
    for (const auto& url : base_urls) stores_.emplace_back(session, url, timeout, chunk_size, rate_limit);
}

// The strict "<" keeps the earlier store on a tie: with failures 2, 0, 0, successive calls give 1,
// 2, 0 and then nothing, as long as no count changes in between. The turn is used up here, before
// the caller has tried anything.
std::optional<std::size_t> FileStores::next(Turns& turns) const {
    std::optional<std::size_t> best;
    std::uint32_t fewest = 0;
    for (std::size_t i = 0; i < stores_.size(); ++i) {
        if (turns.tried_[i]) continue;
        // Loaded once, so the value compared is the value kept even if another thread raises the
        // counter meanwhile.
        const auto failures = failures_[i].load();
        if (!best || failures < fewest) {
            best = i;
            fewest = failures;
        }
    }
    if (best) turns.tried_[*best] = true;
    return best;
}

void FileStores::failed(std::size_t i) {
    // fetch_add returns the count from before, so of several threads failing at once just one sees
    // 0 and logs.
    if (failures_[i].fetch_add(1) == 0 && stores_.size() > 1)
        log().warning(
            fmt::format("Servidor {} sera evitado no resto desta atualizacao, enquanto outro responder",
                        stores_[i].base_url()));
}

}  // namespace lorv
