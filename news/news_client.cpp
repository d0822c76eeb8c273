#include "news/news_client.h"

#include <fmt/format.h>

#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/json_text.h"
#include "base/paths.h"
#include "base/text.h"
#include "frame/config.h"
#include "frame/log.h"
#include "net/http_session.h"
#include "platform/platform.h"

namespace lorv {
namespace {

// A value's text as Qt holds it. QString::fromUtf8 takes a U+FEFF at the start for a
// byte-order mark and drops it; in a value it is a character like any other, so it is kept.
QString to_qstring(const std::string& utf8) {
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder(QByteArrayView(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

// Lower case by Unicode's rules, for the type words of servers in any language.
std::string lower(const std::string& utf8) { return to_qstring(utf8).toLower().toUtf8().toStdString(); }

// A cached item keeps what it holds; a field it lacks takes the card's default.
NewsItem item_from_cache(const nlohmann::json& v) {
    const auto field = [&](const char* key, const char* fallback) {
        const auto it = v.find(key);
        return it == v.end() || it->is_null() ? std::string(fallback) : json_to_text(*it);
    };
    return {field("title", ""), field("body", ""), field("date", ""), field("type", "news"),
            field("image", "")};
}

// The body as UTF-8, converted from the charset the response names, if it names another.
std::string utf8_body(const Response& response, std::string body) {
    const auto type = response.header("Content-Type").value_or("");
    // ASCII lower-casing keeps every byte where it was, so the position found holds in `type`.
    const auto at = lower_ascii(type).find("charset=");
    if (at == std::string::npos) return body;
    auto charset = type.substr(at + 8);
    charset = charset.substr(0, charset.find_first_of("; "));
    std::erase(charset, '"');
    if (charset.empty() || equals_ignoring_ascii_case(charset, "utf-8") ||
        equals_ignoring_ascii_case(charset, "utf8"))
        return body;
    QStringDecoder decoder(charset.c_str());
    if (!decoder.isValid()) throw NetworkError(fmt::format("charset desconhecido: {}", charset));
    const QString text = decoder(QByteArrayView(body.data(), static_cast<qsizetype>(body.size())));
    return text.toUtf8().toStdString();
}

// The cache file as a setting names it, relative to the working folder.
platform::Place cache_place(const std::string& name) {
    return platform::Place::in(std::filesystem::current_path(), u8path(name));
}

// Puts `text` in the cache at `place` whole or not at all: written beside it under a name of
// its own, forced to the disk, then moved over it, so a full disk or a kill midway leaves the
// old cache as it was. Nothing is followed through a link below the working folder, where
// another account may put one. Throws.
void write_cache(const platform::Place& place, const std::string& text) {
    const auto folder = platform::Folder::holding(place);
    const auto name = place.relative.filename();
    auto temporary = name;
    temporary += ".part";
    auto file = folder.create(temporary);
    try {
        file.write(text);
        if (!file.sync())
            throw Error(fmt::format("{}: o sistema nao gravou no disco", to_utf8(folder.path_of(temporary))));
        file.close();
        folder.replace(temporary, name);
    } catch (...) {
        try {
            file.close();
        } catch (const std::exception&) {
        }
        try {
            folder.remove(temporary);
        } catch (const std::exception&) {
        }
        throw;
    }
}

}  // namespace

const std::vector<std::pair<std::string, std::vector<std::string>>>& NewsClient::FIELD_MAP() {
    static const std::vector<std::pair<std::string, std::vector<std::string>>> map = {
        {"title", {"title", "titulo", "subject", "name", "heading"}},
        {"body", {"body", "content", "conteudo", "description", "texto", "message"}},
        {"date", {"date", "data", "created_at", "published_at", "datetime"}},
        {"type", {"type", "tipo", "category", "categoria", "kind"}},
        {"image", {"image", "img", "thumbnail", "imagem", "cover"}},
    };
    return map;
}

const std::vector<std::pair<std::string, std::string>>& NewsClient::TYPE_ALIASES() {
    // Accented keys in precomposed form.
    static const std::vector<std::pair<std::string, std::string>> aliases = {
        {"patch", "patch"},
        {"update", "patch"},
        {"fix", "patch"},
        {"atualizacao", "patch"},
        {"atualiza\u00e7\u00e3o", "patch"},
        {"patchnote", "patch"},
        {"news", "news"},
        {"noticia", "news"},
        {"not\u00edcia", "news"},
        {"info", "news"},
        {"aviso", "news"},
        {"event", "event"},
        {"evento", "event"},
        {"events", "event"},
    };
    return aliases;
}

const NewsItem& NewsClient::FALLBACK_ITEM() {
    static const NewsItem item{"Sem conexao com o servidor de noticias",
                               "Verifique sua internet ou tente novamente mais tarde.", "", "news", ""};
    return item;
}

nlohmann::json NewsClient::_extract_list(const Json& value) {
    if (value.is_array()) return value;
    if (value.is_object()) {
        for (const auto key : ENVELOPE_KEYS) {
            const auto it = value.find(std::string(key));
            if (it != value.end() && it->is_array()) return *it;
        }
    }
    return Json::array();
}

std::string NewsClient::_pick(const Json& item, std::string_view field, const std::string& fallback) {
    const auto& map = FIELD_MAP();
    const auto entry = std::find_if(map.begin(), map.end(), [&](const auto& e) { return e.first == field; });
    if (entry == map.end() || !item.is_object()) return fallback;
    for (const auto& key : entry->second) {
        const auto it = item.find(key);
        if (it == item.end() || it->is_null()) continue;
        if (it->is_string() && it->get_ref<const std::string&>().empty()) continue;
        return json_to_text(*it);
    }
    return fallback;
}

std::string NewsClient::_normalize_date(const std::string& text) {
    if (text.empty()) return "";
    const auto t = decode_utf8(trim_unicode_space(text));
    if (t.size() >= 10 && t[4] == U'-' && t[7] == U'-') return encode_utf8(t.substr(0, 10));
    return encode_utf8(t);
}

std::string NewsClient::_normalize_type(const std::string& text) {
    if (text.empty()) return "news";
    const auto word = lower(trim_unicode_space(text));
    for (const auto& [key, type] : TYPE_ALIASES())
        if (key == word) return type;
    return "news";
}

NewsItem NewsClient::_normalize_item(const Json& item) {
    NewsItem out;
    out.title = _pick(item, "title", "(sem titulo)");
    out.body = _pick(item, "body", "");
    out.date = _normalize_date(_pick(item, "date", ""));
    out.type = _normalize_type(_pick(item, "type", "news"));
    out.image = _pick(item, "image", "");
    return out;
}

std::vector<NewsItem> NewsClient::fetch() {
    std::string url;
    std::vector<NewsItem> items;
    try {
        url = Config::NEWS_URL();
        Request request;
        request.url = url;
        request.timeout = Config::NEWS_TIMEOUT();
        request.headers.push_back({"Accept", "application/json"});
        request.max_body = MAX_FEED_BYTES;
        request.too_large = fmt::format("resposta maior que {} bytes", MAX_FEED_BYTES);
        auto response = session->get(request, [](const Response& head) { head.raise_for_status(); });
        auto body = std::move(response.body);
        Json doc;
        // Only the first items count: a million of them must not stand in memory.
        JsonLists lists{MAX_ITEMS};
        try {
            doc = parse_json(utf8_body(response, std::move(body)), lists);
        } catch (const Json::exception& e) {
            throw invalid_json(response.url, e);
        }
        const auto list = _extract_list(doc);
        if (list.empty()) throw Error("resposta sem lista de noticias");
        if (list.size() == MAX_ITEMS && lists.longest > MAX_ITEMS)
            log().warning(
                fmt::format("News: {} itens recebidos, usados os primeiros {}", lists.longest, MAX_ITEMS));
        for (const auto& element : list)
            if (element.is_object()) items.push_back(_normalize_item(element));
    } catch (const std::exception& e) {
        log().warning(fmt::format("News do servidor falhou: {} - usando cache local", e.what()));
        try {
            return read_cache(Config::NEWS_CACHE());
        } catch (...) {
            return {FALLBACK_ITEM()};  // a cache setting of another kind names no file
        }
    }

    try {
        write_cache(cache_place(Config::NEWS_CACHE()), cache_text(items));
    } catch (const std::exception& e) {
        // The cache is a convenience: a failed write costs nothing now, and the old one stays.
        log().warning(fmt::format("Cache de noticias nao gravado: {}", e.what()));
    }
    log().info(fmt::format("News OK: {} item(ns) de {}", items.size(), url));
    return items;
}

std::string NewsClient::cache_text(const std::vector<NewsItem>& items) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& i : items)
        list.push_back(
            {{"title", i.title}, {"body", i.body}, {"date", i.date}, {"type", i.type}, {"image", i.image}});
    const nlohmann::ordered_json doc = {{"news", list}};
    const auto text = doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    // Lines end as the platform ends them; the dump's only raw line breaks are structural.
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += platform::LINE_ENDING;
        else
            out += c;
    }
    return out;
}

std::vector<NewsItem> NewsClient::read_cache(const std::string& path) {
    try {
        std::string content;
        try {
            // A link, a FIFO or a device there counts as no cache at all.
            content = platform::OpenFile::read(cache_place(path)).read_all(MAX_FEED_BYTES);
        } catch (const platform::OsError& e) {
            if (e.code() == std::errc::file_too_large)
                log().warning(
                    fmt::format("Cache de noticias {} maior que {} bytes: ignorado", path, MAX_FEED_BYTES));
            return {FALLBACK_ITEM()};
        }
        if (content.starts_with("\xEF\xBB\xBF")) return {FALLBACK_ITEM()};  // not what we write
        JsonLists lists{MAX_ITEMS};
        const auto doc = parse_json(content, lists);
        if (doc.is_array() && doc.empty()) return {FALLBACK_ITEM()};
        if (!doc.is_array() && !doc.is_object()) return {FALLBACK_ITEM()};
        std::vector<NewsItem> items;
        for (const auto& v : _extract_list(doc))
            if (v.is_object()) items.push_back(item_from_cache(v));
        return items;
    } catch (...) {
        return {FALLBACK_ITEM()};
    }
}

}  // namespace lorv
