// The news feed and its cache: whatever the server sends, the envelope rule and the item
// normalisation give well-formed items, and the cache file written for them reads back as the
// same list. Whatever bytes the cache file holds, reading it never fails.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "fuzz_support.h"
#include "news/news_client.h"
#include "support/engine_peers.h"

namespace lorv {
namespace {

bool is_known_type(const std::string& type) { return type == "patch" || type == "news" || type == "event"; }

// Dates are trimmed before their first ten characters are taken, so only the front is sure
// to be free of white space.
bool starts_with_space(const std::string& s) {
    return !s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r' ||
                          s.front() == '\f' || s.front() == '\v');
}

}  // namespace
}  // namespace lorv

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lorv;
    static fuzz::ScratchFolder folder;
    const auto text = fuzz::as_text(data, size);
    const auto cache = (folder.path() / "news_cache.json").string();

    // The bytes as a cache file of unknown origin.
    fuzz::write_bytes(cache, text);
    const auto from_cache = NewsClient::read_cache(cache);
    (void)from_cache;

    // The bytes as single field values.
    if (!is_known_type(NewsClientTestPeer::_normalize_type(std::string(text)))) fuzz::fail("unknown type");
    if (starts_with_space(NewsClientTestPeer::_normalize_date(std::string(text))))
        fuzz::fail("date not trimmed");

    // The bytes as the server's answer.
    nlohmann::json doc;
    try {
        doc = parse_json(text);
    } catch (const nlohmann::json::exception&) {
        return 0;
    }
    std::vector<NewsItem> items;
    for (const auto& element : NewsClientTestPeer::_extract_list(doc)) {
        if (!element.is_object()) continue;
        const auto item = NewsClientTestPeer::_normalize_item(element);
        if (!is_known_type(item.type)) fuzz::fail("normalised type outside patch/news/event");
        if (item.title.empty()) fuzz::fail("empty title");
        if (starts_with_space(item.date)) fuzz::fail("date not trimmed");
        items.push_back(item);
    }
    fuzz::write_bytes(cache, NewsClient::cache_text(items));
    if (NewsClient::read_cache(cache) != items) fuzz::fail("cache does not read back as written");
    return 0;
}
