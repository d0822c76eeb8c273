#pragma once
#include <array>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lorv {

class HttpSession;

// One news item as the window shows it: five texts.
struct NewsItem {
    std::string title;
    std::string body;
    std::string date;
    std::string type;
    std::string image;

    bool operator==(const NewsItem&) const = default;
};

// Fetches the server's news feed, accepts its several shapes, normalises every item and
// keeps the last good list in a local cache, falling back to it (and then to one built-in
// item) when the server cannot be used. `fetch` never fails.
class NewsClient {
public:
    using Json = nlohmann::json;

    // Field -> the keys of a server item that may carry it, in the order they are tried.
    static const std::vector<std::pair<std::string, std::vector<std::string>>>& FIELD_MAP();
    // Trimmed, lower-cased type word -> normalised type.
    static const std::vector<std::pair<std::string, std::string>>& TYPE_ALIASES();
    static constexpr std::array<std::string_view, 5> ENVELOPE_KEYS = {"news", "data", "items", "results",
                                                                      "posts"};
    static const NewsItem& FALLBACK_ITEM();

    // The feed is outside input: a larger body is refused like any broken answer, and a
    // larger cache file is not read.
    static constexpr std::size_t MAX_FEED_BYTES = std::size_t{4} * 1024 * 1024;
    // The items used, shown and cached: the first of the list, whatever they are (a feed's
    // later elements are read and dropped as the body is parsed). A card costs the window far
    // more than an item costs the feed.
    static constexpr std::size_t MAX_ITEMS = 200;

    explicit NewsClient(std::shared_ptr<HttpSession> session) : session(std::move(session)) {}

    std::vector<NewsItem> fetch();

    // The cache file's exact bytes for a list of items.
    static std::string cache_text(const std::vector<NewsItem>& items);
    // What the cache file at `path` (relative to the working folder, where nothing is
    // followed through a link) gives when the server cannot be used.
    static std::vector<NewsItem> read_cache(const std::string& path);

private:
    friend struct NewsClientTestPeer;

    static Json _extract_list(const Json& value);
    static std::string _pick(const Json& item, std::string_view field, const std::string& fallback);
    static std::string _normalize_date(const std::string& text);
    static std::string _normalize_type(const std::string& text);
    static NewsItem _normalize_item(const Json& item);

    std::shared_ptr<HttpSession> session;
};

}  // namespace lorv
