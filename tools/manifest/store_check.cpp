/*
 * Checks a published manifest and its store by doing what a launcher would do, and turns the
 * outcome into findings, a text or JSON report and an exit status. StoreCheck::run() fetches the
 * manifest, compares its version and expiry with the live manifest and the clock, and plans the
 * files in order. Pool workers then probe sizes, download and hash files, and send HEAD requests
 * for moved files and mirror copies. A worker writes its findings into the Entry of its own index,
 * and run() merges the entries after the last pool pass. report_text() and report_json() read the
 * finished CheckReport and make no requests.
 */
#include "tools/manifest/store_check.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "base/json_text.h"
#include "base/paths.h"
#include "base/text.h"
#include "frame/config.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "update/block_map.h"
#include "update/downloader.h"
#include "update/file_store.h"
#include "update/format.h"
#include "update/install_plan.h"
#include "update/manifest.h"
#include "update/manifest_client.h"
#include "update/manifest_trust.h"
#include "update/md5.h"
#include "update/path_rules.h"
#include "update/thread_pool.h"

namespace lorv::tools {
namespace {

using Kind = Finding::Kind;

// The players' install folders are unknown here. This stands for all of them: no manifest path
// can name it (the launcher refuses every path with ":"), so a path that climbs out and back
// in, safe only where the folder happens to have that name, is unsafe here.
constexpr std::string_view INSTALL_FOLDER = "/lorv:install";

constexpr std::string_view SLOW_PROGRESS = "players' progress and time left will be wrong";

// Adds an "s" unless n is 1, so 0 gives "0 files", 1 gives "1 file" and 2 gives "2 files". It
// suits only words whose plural is a plain "s".
std::string plural(std::uint64_t n, std::string_view word) {
    return fmt::format("{} {}{}", n, word, n == 1 ? "" : "s");
}

// A text from outside as it may stand in a one-line report: JSON-quoted when it holds
// control characters.
std::string printable(const std::string& text) {
    // The parameter is unsigned char because plain char may be signed: a byte of a UTF-8 letter,
    // such as 0xC3, would then be negative, pass the test for c < 0x20 and get the text quoted for
    // no reason.
    const bool plain =
        std::none_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; });
    // The replace handler keeps dump() from throwing when the text is not valid UTF-8; the bad
    // bytes become replacement characters instead.
    return plain ? text : nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// These names are the "kind" of a finding in report_json(), so a program that reads that report
// depends on their spelling. The switch has no default, which lets a compiler warn when a new kind
// has no name yet.
std::string_view kind_name(Kind kind) {
    switch (kind) {
        case Kind::InvalidManifest:
            return "invalid_manifest";
        case Kind::SignatureMissing:
            return "signature_missing";
        case Kind::SignatureInvalid:
            return "signature_invalid";
        case Kind::Stale:
            return "stale_manifest";
        case Kind::Expired:
            return "expired";
        case Kind::NotAboveLive:
            return "version_not_above_live";
        case Kind::Unreachable:
            return "unreachable";
        case Kind::Certificate:
            return "certificate";
        case Kind::HttpStatus:
            return "http_status";
        case Kind::TransferFailed:
            return "transfer_failed";
        case Kind::UnsafePath:
            return "unsafe_path";
        case Kind::PathTooLong:
            return "path_too_long";
        case Kind::Collision:
            return "collision";
        case Kind::MalformedEntry:
            return "malformed_entry";
        case Kind::DigestDiffers:
            return "digest_differs";
        case Kind::UpperCaseDigest:
            return "upper_case_digest";
        case Kind::LargerThanListed:
            return "larger_than_listed";
        case Kind::SmallerThanListed:
            return "smaller_than_listed";
        case Kind::NoContentLength:
            return "no_content_length";
        case Kind::SizeProbeFailed:
            return "size_probe_failed";
        case Kind::SizeMismatch:
            return "size_mismatch";
        case Kind::NoDigest:
            return "no_digest";
        case Kind::IgnoredOptions:
            return "ignored_options";
        case Kind::ExpiresSoon:
            return "expires_soon";
        case Kind::Unversioned:
            return "no_version_or_expiry";
        case Kind::LiveUnreadable:
            return "live_unreadable";
        case Kind::MirrorLacks:
            return "mirror_lacks";
        case Kind::BlockMapUnusable:
            return "block_map_unusable";
    }
    return "unknown";
}

using NetKind = NetworkError::Kind;

// A network failure in the tool's words, built from its kind, address, status and cause: its
// own text is the player's.
std::string network_detail(const NetworkError& e) {
    const auto& url = e.url();
    // Joins address and reason as "address: reason". When one of the two is empty the other stands
    // alone, so no text begins or ends with a stray colon.
    const auto at = [&](std::string_view what) {
        if (url.empty()) return std::string(what);
        return what.empty() ? url : fmt::format("{}: {}", url, what);
    };
    // A status failure is described by its number and an unreachable server by its cause, or "no
    // answer" when there is none. The kinds that only break out of the switch are told by address
    // and cause alone.
    switch (e.kind()) {
        case NetKind::HttpStatus:
            return fmt::format("HTTP {} at {}", e.status(), url);
        case NetKind::Unreachable:
            return at(fmt::format("{}, retries used up", e.cause().empty() ? "no answer" : e.cause()));
        case NetKind::Certificate:
        case NetKind::TransferFailed:
        case NetKind::TooLarge:
        case NetKind::NotJson:
        case NetKind::Refused:
            break;
    }
    return at(e.cause());
}

// Where a request failed: the address in the failure, else the one asked for.
std::string failed_url(const NetworkError& e, const std::string& asked) {
    return e.url().empty() ? asked : e.url();
}

// The launcher's "version" and "expires" as a keyed launcher reads them.
std::optional<std::uint64_t> version_of(const nlohmann::json& members) {
    const auto it = members.find("version");
    // A member that is missing and one that is no whole number look the same to the caller: both
    // give nullopt, and judge_freshness() reports both as a missing version.
    return it == members.end() ? std::nullopt : json_whole_number(*it);
}
std::optional<UtcSeconds> expires_of(const nlohmann::json& members) {
    const auto it = members.find("expires");
    // The type is tested before the text is read, because get_ref() throws on a value that is not
    // a string.
    return it != members.end() && it->is_string() ? parse_utc_text(it->get_ref<const std::string&>())
                                                  : std::nullopt;
}

// What launchers with the store's key make of the manifest's "version" and "expires", for
// every check: a manifest past its expiry fails even without the key (those launchers refuse
// it), one close to it warns; a missing version or expiry fails with the key (`keyed`) and
// warns without.
std::vector<Finding> judge_freshness(const nlohmann::json& members, bool keyed, const std::string& url) {
    std::vector<Finding> out;
    const auto add = [&](Kind kind, std::string detail) {
        // The first member is the finding's path. The manifest has no path of its own, so its
        // address stands there, and of_manifest keeps the finding out of the per-file counts.
        Finding f{url, kind, std::move(detail)};
        f.url = url;
        f.of_manifest = true;
        out.push_back(std::move(f));
    };
    // Both gaps are collected first so that they make one finding, not two: a manifest with
    // neither member yields "it has no "version" (a whole number) and no "expires" (a UTC time)".
    std::vector<std::string> missing;
    if (!version_of(members)) missing.emplace_back("no \"version\" (a whole number)");
    const auto expires = expires_of(members);
    if (!expires)
        missing.emplace_back(members.contains("expires") ? "an \"expires\" that is no UTC time (ISO 8601)"
                                                         : "no \"expires\" (a UTC time)");
    if (!missing.empty())
        add(keyed ? Kind::Stale : Kind::Unversioned, fmt::format("it has {}", fmt::join(missing, " and ")));
    // Without a readable expiry there is nothing to compare with the clock. A missing version does
    // not end the function, so an expired manifest without a version gets both findings.
    if (!expires) return out;
    // The clock is cut to whole seconds, the unit the expiry is held in. In the very second of the
    // expiry the manifest is not yet expired: the test below is false at equality, and the
    // manifest is reported as expiring in less than a day.
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    if (now > *expires) {
        add(Kind::Expired, utc_text(*expires));
    } else if (*expires - now < EXPIRY_WARNING) {
        // Days are rounded down, so 47 hours left are told as "1 day" and 23 hours as "less than a
        // day". The difference cannot be negative here, which makes the cast to unsigned below
        // sound.
        const auto days = std::chrono::floor<std::chrono::days>(*expires - now).count();
        add(Kind::ExpiresSoon, fmt::format("expires in {}, on {}: publish a new manifest before then",
                                           days == 0 ? std::string("less than a day")
                                                     : plural(static_cast<std::uint64_t>(days), "day"),
                                           utc_text(*expires)));
    }
    return out;
}

// One manifest entry on its way through the check.
struct Entry {
    // Points into a manifest's file list, or at a local entry for a block map or a mirror, and
    // owns nothing. What it points at has to outlive this Entry.
    const ManifestEntry* entry = nullptr;
    bool planned = false;                       // the launcher would request it
    bool fetched = false;                       // and the check does (not unchanged since before)
    bool looked_for = false;                    // unchanged, at a new address: only asked for
    std::string fetched_url;                    // where it was fetched from, after redirects
    std::optional<FileStore::SizeProbe> probe;  // for an entry without a listed size
    // Bytes of the file itself while download() compares them with the listed size;
    // check_block_map() adds the map's bytes afterwards.
    std::uint64_t received = 0;
    std::vector<Finding> findings;
    std::vector<Finding> mirror_findings;  // what the mirrors lack, with their addresses
    std::vector<Finding> map_findings;     // what is wrong with its block map, with its address
    std::string body;                      // kept only when asked for (a block map's)

    std::string path() const { return std::string(entry->path()); }
    // The address stays empty here, since a redirect may still change it. run() fills it in at the
    // end for the entries that were requested, so a finding on a path refused by the plan keeps
    // none.
    void add(Kind kind, std::string detail) { findings.push_back({path(), kind, std::move(detail)}); }
};

// One manifest entry's request that failed, as the entry's finding.
void add_network_failure(Entry& e, const NetworkError& error, bool answered, long status) {
    // Falls back on the address already noted from the response, when the failure carries none.
    // Both may be empty, and the callers then build the address from the entry's path.
    e.fetched_url = failed_url(error, e.fetched_url);
    // The order of the tests matters. A certificate failure comes before any answer, so it has to
    // be picked out before `answered` is looked at. After an answer the status decides: 404 is an
    // error status, while a 200 whose body then stops is a broken transfer.
    e.add(error.kind() == NetKind::Certificate ? Kind::Certificate
          : !answered                          ? Kind::Unreachable
          : status >= 400                      ? Kind::HttpStatus
                                               : Kind::TransferFailed,
          network_detail(error));
    // Without an answer the status is 0, which report_json() writes as null.
    e.findings.back().status = answered ? status : 0;
}

// An unchanged file that the new manifest serves from another address (the next release's
// folder): its bytes were checked at the old one, but a release folder without it would fail
// every player, so it is asked for (HEAD) and its length, when given, held against the size.
void look_for(HttpSession& session, const FileStore& store, double timeout, Entry& e) {
    Request request;
    request.url = store.file_url(e.entry->path());
    request.timeout = timeout;
    request.follow_redirects = true;
    bool answered = false;
    long status = 0;
    // Pool threads are used again for one file after another. Without this reset, the failed
    // attempts of an earlier request on this thread would be counted into the wait shown for this
    // one.
    RetryWatch::new_request();
    try {
        const auto head = session.head(request);
        // The answer, its status and its address are noted before raise_for_status() can throw,
        // since the handler below needs them to tell an error status from a server that did not
        // answer.
        answered = true;
        status = head.status;
        e.fetched_url = head.url;
        head.raise_for_status();
        const auto length = head.content_length();
        // Sizes are compared only when both sides give one. With 500 bytes listed, a HEAD that
        // says 600 is larger than listed and one that says 400 is smaller; a HEAD without a length
        // passes.
        if (const auto listed = e.entry->size(); length && listed && *length != *listed)
            e.add(*length > *listed ? Kind::LargerThanListed : Kind::SmallerThanListed,
                  fmt::format("the manifest lists {} bytes, the store's HEAD says {}", *listed, *length));
    } catch (const NetworkError& error) {
        add_network_failure(e, error, answered, status);
    }
}

// What the download of one file shows: the failure that keeps it out, or what hurts players.
// `keep` keeps the bytes in e.body.
void download(const FileStore& store, Entry& e, CheckProgress& progress, bool keep = false) {
    // The digest is updated chunk by chunk, so a large file never has to be held in memory; only a
    // caller that sets `keep` pays for the whole body.
    Md5 md5;
    bool answered = false;
    long status = 0;
    RetryWatch::new_request();
    try {
        store.get(
            e.entry->path(),
            [&](const Response& head) {
                // As in look_for(), these are set before the throw so that the handler can
                // classify the failure. An error status throws here, before its body could be
                // hashed as if it were the file.
                answered = true;
                status = head.status;
                e.fetched_url = head.url;
                head.raise_for_status();
            },
            [&](std::string_view chunk) {
                md5.update(chunk);
                if (keep) e.body += chunk;
                e.received += chunk.size();
                // Counted as the bytes arrive, not at the end of the file, so the progress moves
                // during a large download too. Block maps pass through here as well, which is why
                // run() adds their sizes to the total.
                progress.bytes += chunk.size();
            });
    } catch (const NetworkError& error) {
        add_network_failure(e, error, answered, status);
        // A transfer that broke off is not judged further: its partial bytes would also differ in
        // digest and size, and one cause would be reported up to three times.
        return;
    }

    const auto served = md5.hex_digest();
    if (!e.entry->accepts(served)) {
        // The dereference relies on accepts() being true for an entry without a digest, so that
        // one of those never comes this far.
        const auto expected = *e.entry->digest();
        // The served digest is computed in lower case. If the manifest's digest matches once
        // lowered, say "AB12..." against "ab12...", the bytes are right and only the spelling is
        // wrong, which calls for another remedy than wrong bytes. The detail stays empty because
        // message() prints the two digests.
        e.findings.push_back({e.path(),
                              lower_ascii(expected) == served ? Kind::UpperCaseDigest : Kind::DigestDiffers,
                              "", expected, served});
    }
    if (const auto listed = e.entry->size()) {
        if (e.received != *listed)
            e.add(e.received > *listed ? Kind::LargerThanListed : Kind::SmallerThanListed,
                  fmt::format("the manifest lists {} bytes, the store serves {}", *listed, e.received));
        // An entry with a listed size was never probed, so its `probe` is empty and must not reach
        // the switch below.
        return;
    }
    using Outcome = FileStore::SizeProbe::Outcome;
    // run() fills the probe of each unsized entry in an earlier pool pass, before any download
    // starts. Calling this function for an unsized entry without that pass would dereference an
    // empty optional.
    switch (e.probe->outcome) {
        case Outcome::Size:
            // Only a probe that gave a number can disagree with the download: a probe of 900 bytes
            // and a download of 1000 give a size mismatch. The other outcomes are reported by
            // themselves.
            if (e.probe->size != e.received)
                e.add(Kind::SizeMismatch, fmt::format("the size probe says {} bytes, the download brought {}",
                                                      e.probe->size, e.received));
            break;
        case Outcome::NoLength:
            e.add(Kind::NoContentLength, "");
            break;
        case Outcome::NotANumber:
            e.add(Kind::SizeProbeFailed, "its Content-Length is not a number");
            break;
        case Outcome::Failed:
            e.add(Kind::SizeProbeFailed, "its HEAD request got no usable answer");
            break;
    }
}

// The block map an entry names, checked as a file of its own by `check` (a download, which
// returns true with the bytes kept, or a HEAD for a file only asked for), as the launcher takes
// it: what is wrong becomes a warning about the map, since launchers then fetch the file whole.
void check_block_map(const FileStore& store, Entry& e, const std::function<bool(Entry&)>& check) {
    const auto* ref = e.entry->block_map();
    if (!ref) return;
    // The map is treated as an ordinary file with the digest and size from the entry's reference.
    // Since it has a size, download() never looks for a probe on it. This local has to live as
    // long as `map`, which points at it.
    const ManifestEntry map_entry(block_map_name(e.entry->path()), ref->md5, ref->size);
    Entry map;
    map.entry = &map_entry;
    const auto listed = e.entry->size();
    std::vector<std::string> problems;  // the findings' texts
    // The launcher holds the whole map in memory, so it takes none past these bounds.
    if (ref->size > BlockMap::MAX_BYTES || (listed && ref->size > *listed)) {
        // A size out of bounds is reported without any request. For a file of 1000 bytes, a map
        // listed at 1200 ends here, as the map may not be larger than the file it describes.
        problems.push_back(
            fmt::format("the manifest lists {} bytes, more than launchers take (the file's size, at most {})",
                        ref->size, BlockMap::MAX_BYTES));
    } else {
        const bool fetched = check(map);
        // The texts of the map's own findings go in first and in order, so problems[i] belongs to
        // map.findings[i] in the loop further down.
        for (const auto& f : map.findings) problems.push_back(f.message());
        // The content is parsed only after a clean download: `fetched` is false when `check` sent
        // just a HEAD, and then map.body is empty and would be taken for a broken map.
        if (map.findings.empty() && fetched) {
            try {
                if (listed && BlockMap::parse(map.body).file_size() != *listed)
                    problems.emplace_back("it describes a file of another size");
            } catch (const BadBlockMap&) {
                problems.emplace_back("its bytes are not a block map");
            }
        }
    }
    // No request was made, or none got as far as an address, when fetched_url is empty; the
    // address is then built from the map's path, so that the warning still names one.
    const auto url = map.fetched_url.empty() ? quote_url(store.file_url(map_entry.path())) : map.fetched_url;
    for (std::size_t i = 0; i < problems.size(); ++i) {
        Finding f{map.path(), Kind::BlockMapUnusable, problems[i]};
        // Digests and status are copied only for problems that came from a finding. The texts
        // added for a bad size or unusable bytes have no finding behind them, and an unchecked
        // index would read past the end.
        if (i < map.findings.size()) {
            f.manifest_digest = map.findings[i].manifest_digest;
            f.served_digest = map.findings[i].served_digest;
            f.status = map.findings[i].status;
        }
        f.url = url;
        e.map_findings.push_back(std::move(f));
    }
    // Added last, and only after the callers have run download() or look_for() on the file itself,
    // so the map's bytes count as traffic without upsetting the file's own size comparison.
    e.received += map.received;
}

// Why an entry clashes, in the tool's words.
std::string clash_text(const FileClaims::Clash& clash) {
    using ClashKind = FileClaims::Clash::Kind;
    // `other` holds the path of the other side of the clash, and the kind says which of the two
    // files is a temporary one. An unknown kind still yields that path.
    switch (clash.kind) {
        case ClashKind::SameFile:
            return fmt::format("the same file on Windows as {}, listed before it", clash.other);
        case ClashKind::IsOthersTemporary:
            return fmt::format("the temporary file of {}, listed before it", clash.other);
        case ClashKind::TemporaryIsOthers:
            return fmt::format("its temporary file would be {}, listed before it", clash.other);
        case ClashKind::LaunchersOwn:
            return fmt::format("the launcher's own file {}", clash.other);
    }
    return clash.other;
}

// Why the launcher's client took no manifest from what `source` serves, though it answered
// with JSON, in the tool's words: the client's failure names no reason a program can read, so
// the body is asked for once more and looked at.
std::string unusable_manifest(HttpSession& session, const ManifestSource& source) {
    Request request;
    request.url = source.url;
    request.timeout = source.timeout;
    // The launcher's own limit applies to this second request too, so a manifest that is too large
    // fails with TooLarge here and can be named as such.
    request.max_body = source.max_bytes;
    std::string body;
    try {
        body = session.get(request).body;
    } catch (const NetworkError& e) {
        if (e.kind() == NetKind::TooLarge)
            return fmt::format("larger than the launchers' limit of {} bytes (MAX_MANIFEST_BYTES)",
                               source.max_bytes);
        // This request can fail in ways the first did not, so its failure is reported in place of
        // a reason.
        return network_detail(e);
    }
    nlohmann::json value;
    try {
        value = parse_json(body);
    } catch (const nlohmann::json::exception&) {
        return "not valid JSON";
    }
    // The tests build on each other: contains() comes after is_object(), and "files" is looked up
    // below only once it is known to exist.
    if (!value.is_object() || !value.contains("url") || !value.contains("files"))
        return R"(not a JSON object with "url" and "files")";
    if (!value["files"].is_array()) return "its \"files\" is not a list";
    // Reached when the coarse tests pass, for instance when the fault lies deeper or when the
    // server now serves a different body from the one that was refused.
    return "not of the launcher's shape";
}

// Why the launcher takes no store address from a manifest it read, in the tool's words.
std::string store_url_problem(const nlohmann::json& members) {
    const auto url = members.find("url");
    // Called only after the client has refused the address. One that is missing, no text or
    // without a web scheme is reported here; what remains is taken to be the step down from https
    // to plain http.
    if (url == members.end() || !url->is_string() || !has_web_scheme(url->get_ref<const std::string&>()))
        return fmt::format("its \"url\" is not an http:// or https:// address: {}",
                           url == members.end() ? "none" : manifest_excerpt(*url));
    return fmt::format(
        "fetched over https, it names its files over plain http ({}), which launchers refuse unless "
        "ALLOW_HTTP_DOWNGRADE is true",
        manifest_excerpt(*url));
}

// The manifest, fetched and checked as the launcher does it, by the launcher's own client (with
// `keys`, as a launcher with them does, beginning with no version accepted), and its store's
// address; nullopt after the findings that say why not.
struct Fetched {
    // Owns the file entries: run() and its workers keep pointers into `files`, so this object has
    // to stay alive and unmoved until the report is done.
    Manifest manifest;
    std::string fetched_url;  // after redirects
    std::string store_url;    // empty when the manifest lists no file: the launcher never reads it then
    std::vector<std::string> mirrors;  // the "mirrors" the launcher would use
};
std::optional<Fetched> fetch_manifest(const std::shared_ptr<HttpSession>& session, const std::string& url,
                                      const StoreKeys& keys, std::vector<Finding>& findings) {
    // Adds the finding and returns nullopt in one step, so a failing branch can be written as
    // `return refuse(...)` and cannot forget the finding. `where` is the address that failed, and
    // the address asked for stands in when it is empty.
    const auto refuse = [&](Kind kind, std::string detail, long status = 0,
                            const std::string& where = {}) -> std::optional<Fetched> {
        Finding finding{url, kind, std::move(detail)};
        finding.url = where.empty() ? url : where;
        finding.status = status;
        finding.of_manifest = true;
        findings.push_back(std::move(finding));
        return std::nullopt;
    };
    auto source = ManifestSource::from_config();  // the launcher's defaults
    source.url = url;
    source.keys = keys;
    // A new client for each manifest read keeps one check's source address and accepted version
    // out of the next.
    ManifestClient client(session, source, std::nullopt);
    RetryWatch::new_request();
    Fetched fetched;
    try {
        fetched.manifest = client.fetch();
    } catch (const NetworkError& e) {
        // The distinction reaches the exit status. The default and the certificate case count as
        // no answer and lead to status 3, while an error status or a body that is not JSON means
        // the server did answer and leads to 1.
        switch (e.kind()) {
            case NetKind::HttpStatus:
                return refuse(Kind::HttpStatus, network_detail(e), e.status(), e.url());
            case NetKind::NotJson:
                return refuse(Kind::InvalidManifest, network_detail(e), 0, failed_url(e, url));
            case NetKind::Certificate:
                return refuse(Kind::Certificate, network_detail(e), 0, failed_url(e, url));
            default:
                return refuse(Kind::Unreachable, network_detail(e), 0, failed_url(e, url));
        }
    } catch (const ManifestRefused& e) {
        const auto where = client.source_url().empty() ? url : client.source_url();
        switch (e.reason()) {
            case ManifestRefused::Reason::SignatureMissing:
                return refuse(Kind::SignatureMissing, fmt::format("{} answers HTTP {}", e.url(), e.status()),
                              e.status(), e.url());
            case ManifestRefused::Reason::SignatureInvalid:
                // A failure without an address concerns the signatures inside the manifest, so the
                // manifest's own address is reported; one with an address concerns a separate
                // signature file, and that file is named.
                return refuse(Kind::SignatureInvalid,
                              e.url().empty()
                                  ? "none of its signatures is by the store's key"
                                  : fmt::format("{} holds no signature of it by the store's key", e.url()),
                              0, e.url().empty() ? where : e.url());
            case ManifestRefused::Reason::Stale:
                break;
        }
        // Why, in the tool's words: the manifest read once more without the key, and judged.
        auto plain = source;
        // The keyed client gives the refusal but not its details. With the keys removed, the
        // manifest can be read again and its members passed to judge_freshness(), which is told to
        // judge as for a keyed launcher.
        plain.keys = {};
        RetryWatch::new_request();
        std::vector<Finding> why;
        try {
            why = judge_freshness(ManifestClient(session, plain, std::nullopt).fetch().members, true, url);
        } catch (const std::exception&) {
            // Gone or changed since: the refusal stands without its reason.
        }
        if (why.empty())
            return refuse(Kind::Stale, R"(no whole "version" or no "expires", or expired)", 0, where);
        for (auto& f : why) {
            f.url = where;
            if (f.is_failure()) findings.push_back(std::move(f));
        }
        return std::nullopt;
    } catch (const ManifestError&) {
        // Not the launcher's shape, or past MAX_MANIFEST_BYTES.
        return refuse(Kind::InvalidManifest, unusable_manifest(*session, source), 0,
                      client.source_url().empty() ? url : client.source_url());
    }
    fetched.fetched_url = client.source_url();
    if (!fetched.manifest.files.empty()) {
        try {
            fetched.store_url = client.store_url(fetched.manifest);
            auto stores = client.store_urls(fetched.manifest);
            // The first address is the store itself, already kept in store_url, so the mirrors
            // begin at the second. A manifest with one address gives an empty list.
            fetched.mirrors.assign(stores.begin() + 1, stores.end());
        } catch (const ManifestError&) {
            return refuse(Kind::InvalidManifest, store_url_problem(fetched.manifest.members), 0,
                          fetched.fetched_url);
        }
    }
    return fetched;
}

// The live manifest's version, into `report`; a manifest that is not there yet (404, 410)
// has none, and one that cannot be read is a warning, since nothing was compared.
void read_live(const std::shared_ptr<HttpSession>& session, const std::string& live_url,
               CheckReport& report) {
    auto source = ManifestSource::from_config();
    source.url = live_url;
    RetryWatch::new_request();
    const auto unreadable = [&](std::string detail, const std::string& where) {
        Finding f{live_url, Kind::LiveUnreadable, std::move(detail)};
        // The path is the live address that was asked for, while `where` is the one that failed,
        // which may differ after a redirect.
        f.url = where;
        f.of_manifest = true;
        report.findings.push_back(std::move(f));
    };
    try {
        ManifestClient client(session, source, std::nullopt);
        const auto live = client.fetch();
        report.live_version = version_of(live.members);
        // The manifest was read but holds nothing to compare. live_version stays empty, and run()
        // skips the comparison whenever either version is missing.
        if (!report.live_version) unreadable("it has no \"version\" (a whole number)", client.source_url());
    } catch (const NetworkError& e) {
        // A first release has no live manifest yet, so 404 and 410 leave neither a version nor a
        // finding. Any other status, such as 500, is reported, because a live version may exist
        // there unseen.
        if (e.kind() == NetKind::HttpStatus && (e.status() == 404 || e.status() == 410)) return;
        unreadable(network_detail(e), failed_url(e, live_url));
    } catch (const ManifestError&) {
        unreadable(unusable_manifest(*session, source), live_url);
    }
}

}  // namespace

std::string Finding::message() const {
    // What `detail` holds depends on the kind: a bare time for Expired, a whole sentence for
    // NotAboveLive and ExpiresSoon, the word "null" or "empty" for NoDigest, nothing for
    // UnsafePath. Code that adds a finding has to follow the wording used here.
    switch (kind) {
        case Kind::InvalidManifest:
            return "invalid manifest: " + detail;
        case Kind::SignatureMissing:
            return "not signed, so launchers with the store's key refuse it: " + detail;
        case Kind::SignatureInvalid:
            return "signature refused by launchers with the store's key: " + detail;
        case Kind::Stale:
            return "refused by launchers with the store's key: " + detail;
        case Kind::Expired:
            return fmt::format(
                "expired on {}: launchers with the store's key refuse it; publish a new manifest", detail);
        case Kind::NotAboveLive:
            return detail;
        case Kind::Unreachable:
            return "unreachable: " + detail;
        case Kind::Certificate:
            return fmt::format(
                "certificate not trusted: {} (a store with its own CA: give that CA with --cacert FILE)",
                detail);
        case Kind::HttpStatus:
            return "error status: " + detail;
        case Kind::TransferFailed:
            return "download broke off: " + detail;
        case Kind::UnsafePath:
            return "unsafe path: the launcher writes only inside its folder (no absolute path, drive, "
                   "\":\" or climbing out with \"..\")";
        case Kind::PathTooLong:
            return "too long for Windows: " + detail;
        case Kind::Collision:
            return "collides with another entry: " + detail;
        case Kind::MalformedEntry:
            return "malformed entry, at which every update stops: " + detail;
        case Kind::DigestDiffers:
            // Only the manifest's digest goes through printable(), since it is a text from outside
            // and may hold a line break. The served one is the hex text computed by download().
            return fmt::format("digest differs: manifest {}, served {}", printable(manifest_digest),
                               served_digest);
        case Kind::UpperCaseDigest:
            return fmt::format(
                "digest in upper case, which never verifies (the launcher compares digests exactly): "
                "manifest {}, served {}",
                printable(manifest_digest), served_digest);
        case Kind::NoContentLength:
            return fmt::format("no Content-Length on the size probe (does the server compress?): {}",
                               SLOW_PROGRESS);
        case Kind::SizeProbeFailed:
            return fmt::format("size probe failed ({}): {}", detail, SLOW_PROGRESS);
        case Kind::LargerThanListed:
            return fmt::format(
                "larger than its listed size ({}): the launcher stops there and fails the file", detail);
        case Kind::SizeMismatch:
            return fmt::format("{}: {}", detail, SLOW_PROGRESS);
        case Kind::SmallerThanListed:
            return fmt::format("smaller than its listed size ({}): {}", detail, SLOW_PROGRESS);
        case Kind::NoDigest:
            // The two cases read differently because their effects do: with a null digest a new
            // install lacks the file altogether, while an empty one is downloaded every time.
            return detail == "null"
                       ? "null digest: a new install skips the file; where it exists it is downloaded on "
                         "every run and installed unverified"
                       : "empty digest: downloaded on every run and installed unverified";
        case Kind::IgnoredOptions:
            return fmt::format(
                "options the launcher ignores ({}): it installs the file as data, not as a program "
                "(write {{\"executable\": true}})",
                detail);
        case Kind::ExpiresSoon:
            return detail;
        case Kind::Unversioned:
            return "launchers with the store's key would refuse it: " + detail;
        case Kind::LiveUnreadable:
            return "the live manifest could not be read, so no version was compared: " + detail;
        case Kind::MirrorLacks:
            return "a mirror does not serve it, so a player whose store fails does not get it there: " +
                   detail;
        case Kind::BlockMapUnusable:
            return "block map unusable, so launchers fetch the file whole: " + detail;
    }
    return detail;
}

std::size_t CheckReport::failures() const {
    // Counts findings, not files: a file with a wrong digest and a wrong size that both fail adds
    // two here but one in files_failing().
    return static_cast<std::size_t>(
        std::count_if(findings.begin(), findings.end(), [](const Finding& f) { return f.is_failure(); }));
}

std::size_t CheckReport::warnings() const { return findings.size() - failures(); }

std::size_t CheckReport::files_failing() const {
    // A set counts a path once however many failures it has. The views point into the findings'
    // own strings, which do not change during the call.
    std::set<std::string_view> paths;
    for (const auto& f : findings)
        if (!f.of_manifest && f.is_failure()) paths.insert(f.path);
    return paths.size();
}

std::size_t CheckReport::files_warned() const {
    std::set<std::string_view> failing;
    std::set<std::string_view> warned;
    for (const auto& f : findings) {
        if (f.of_manifest) continue;
        (f.is_failure() ? failing : warned).insert(f.path);
    }
    // A file with both a failure and a warning counts as failing only. If a.dat fails and also
    // warns, and b.dat only warns, the result is 1.
    return static_cast<std::size_t>(std::count_if(warned.begin(), warned.end(),
                                                  [&](std::string_view p) { return !failing.contains(p); }));
}

bool CheckReport::unreachable() const {
    const auto no_answer = [](const Finding& f) {
        return f.kind == Kind::Unreachable || f.kind == Kind::Certificate;
    };
    // Without a usable manifest no file was requested, so a single finding of no answer settles
    // the matter.
    if (!manifest_usable) return std::any_of(findings.begin(), findings.end(), no_answer);
    // The test for fetched > 0 is needed because a manifest with nothing to download has 0 such
    // findings out of 0, and the equality alone would call its store unreachable. Mirrors and
    // block maps do not count, as their findings carry kinds of their own.
    return fetched > 0 &&
           static_cast<std::uint64_t>(std::count_if(findings.begin(), findings.end(), [&](const Finding& f) {
               return !f.of_manifest && no_answer(f);
           })) == fetched;
}

int check_exit_status(const CheckReport& report) {
    // Tested first, because an unreachable store also leaves failures behind and would otherwise
    // end as status 1, which stands for a store that answered and is wrong.
    if (report.unreachable()) return 3;
    return report.would_install() ? 0 : 1;
}

// The other options stay empty, so run() derives the live manifest's address itself and has no
// previous manifest to spare it any download.
StoreCheck::StoreCheck(std::shared_ptr<HttpSession> session, std::int64_t workers, StoreKeys keys)
    : StoreCheck(std::move(session), workers, CheckOptions{std::move(keys), {}, {}}) {}

StoreCheck::StoreCheck(std::shared_ptr<HttpSession> session, std::int64_t workers, CheckOptions options)
    : session_(std::move(session)), workers_(workers), options_(std::move(options)) {}

CheckReport StoreCheck::run(const std::string& manifest_url, CheckProgress& progress) const {
    const auto started = std::chrono::steady_clock::now();
    CheckReport report;
    report.manifest_url = manifest_url;
    // The one way out of run(): it takes the time and returns a copy of the report as it stands,
    // so an early return still carries the findings and the duration so far.
    const auto finish = [&] {
        report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return report;
    };

    const auto manifest = fetch_manifest(session_, manifest_url, options_.keys, report.findings);
    if (!manifest) return finish();
    const auto& members = manifest->manifest.members;
    report.fetched_url = manifest->fetched_url;
    report.version = version_of(members);
    if (const auto expires = expires_of(members)) report.expires = utc_text(*expires);
    for (auto& f : judge_freshness(members, !options_.keys.empty(), manifest_url)) {
        // judge_freshness() was given the address asked for; the one that answered, after
        // redirects, replaces it in the finding's url, while the path keeps the first.
        f.url = report.fetched_url;
        report.findings.push_back(std::move(f));
    }
    // An address set in the options wins. The derived one is empty when the checked manifest is
    // itself the live one, and the comparison is then left out, as it would find the version equal
    // to itself.
    report.live_url = options_.live_url.empty() ? live_manifest_beside(manifest_url) : options_.live_url;
    if (!report.live_url.empty()) {
        read_live(session_, report.live_url, report);
        // Equal versions fail as well as lower ones, with different advice: 7 against a live 9 is
        // reported as not above 9, while 7 against a live 7 suggests publishing it as 8.
        if (report.version && report.live_version && *report.version <= *report.live_version) {
            const auto live = *report.live_version;
            Finding f{
                manifest_url, Kind::NotAboveLive,
                *report.version < live
                    ? fmt::format("version {} is not above the live manifest's {}: launchers that took {} "
                                  "refuse it",
                                  *report.version, live, live)
                    : fmt::format("version {} is the live manifest's own: launchers that took it see no "
                                  "new release, and --switch refuses it; publish it as {}",
                                  live, live + 1)};
            f.url = report.fetched_url;
            f.of_manifest = true;
            report.findings.push_back(std::move(f));
        }
    }
    const auto& files = manifest->manifest.files;
    report.files = files.size();
    // From here on unreachable() judges by the downloads instead of by the manifest's findings, so
    // this has to be set before the early return for an empty list.
    report.manifest_usable = true;
    if (files.empty()) return finish();  // the launcher never reads the store's address then
    report.store_url = manifest->store_url;
    report.mirrors = manifest->mirrors;

    // --changed-since: the files whose path, digest and size are those the previous manifest
    // listed are in the store already, checked then.
    std::unordered_map<std::string_view, const ManifestEntry*> before;
    // Malformed entries are left out because their path cannot be relied on. The map's keys are
    // views into the previous manifest, which options_ keeps alive; for a path listed twice,
    // emplace() keeps the first entry.
    if (options_.previous)
        for (const auto& entry : options_.previous->files)
            if (!entry.is_malformed()) before.emplace(entry.path(), &entry);
    const auto unchanged = [&](const ManifestEntry& entry) {
        const auto it = before.find(entry.path());
        // Digest and size are compared as optionals, so a size missing from both manifests counts
        // as equal and a size missing from one as a change, which makes the file be fetched again.
        return it != before.end() && it->second->digest() == entry.digest() &&
               it->second->size() == entry.size();
    };
    const auto settings = Downloader::Settings::from_config();  // the launcher's defaults
    const FileStore store(session_, report.store_url, settings.timeout, settings.chunk_size);
    // Unchanged files are only asked for when they moved (a new release's folder).
    const bool moved = options_.previous && [&] {
        try {
            return FileStore(session_, ManifestClient::store_url(options_.previous->members),
                             settings.timeout, settings.chunk_size)
                       .base_url() != store.base_url();
        } catch (const ManifestError&) {
            // If the previous manifest gives no usable store address, the files are taken to have
            // moved. That costs one HEAD per file but leaves none unasked for at the new address.
            return true;
        }
    }();

    // Planned in manifest order, as the launcher plans it, with the rules of Windows, where
    // players' installs live (letter case and trailing dots and blanks do not tell files apart).
    const InstallPlan plan(refs_of(files), u8path(INSTALL_FOLDER), platform::WINDOWS_FILE_NAMES);
    // The plan's claims once more, in its order, to name each clash in the tool's words.
    FileClaims claims(std::string(INSTALL_FOLDER), platform::WINDOWS_FILE_NAMES, files.size());
    // Sized once and never grown. The vectors of pointers below refer to its elements, and a
    // reallocation would leave them dangling.
    std::vector<Entry> entries(files.size());
    std::vector<Entry*> fetched;
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto& e = entries[i];
        e.entry = &files[i];
        const auto planned = plan.file(*e.entry);
        const auto clash =
            planned.refusal == InstallPlan::Refusal::None || planned.refusal == InstallPlan::Refusal::Clash
                ? claims.claim(e.entry->path())
                : std::nullopt;
        // Any refusal leaves `planned` false, so the entry gets no download, no mirror request and
        // no warning about its digest or options: the refusal is its only finding.
        switch (planned.refusal) {
            case InstallPlan::Refusal::Malformed:
                // A malformed entry may have no path to show, so its position stands in for it,
                // counted from 0: the fourth entry is "files[3]".
                e.findings.push_back(
                    {fmt::format("files[{}]", i), Kind::MalformedEntry,
                     "not a list [path, digest, ...] whose path is a text and whose digest is a "
                     "text or null"});
                break;
            case InstallPlan::Refusal::Outside:
                e.add(Kind::UnsafePath, "");
                break;
            case InstallPlan::Refusal::TooLong:
                e.add(Kind::PathTooLong, length_problem(e.entry->path()).value_or("a name or path too long"));
                break;
            case InstallPlan::Refusal::Clash:
                e.add(Kind::Collision,
                      clash ? clash_text(*clash) : "it touches a file an earlier entry touches");
                break;
            case InstallPlan::Refusal::None:
                e.planned = true;
                // The break leaves the entry planned but not fetched. If the store's address is
                // the same as before, no request goes to the store for it; if it moved, it is
                // looked for with HEAD. Mirrors are asked for it in both cases.
                if (unchanged(*e.entry)) {
                    ++report.unchanged;
                    e.looked_for = moved;
                    break;
                }
                e.fetched = true;
                fetched.push_back(&e);
                break;
        }
    }

    // As the launcher: the sizes the manifest does not list are probed first, then the downloads.
    std::vector<Entry*> unsized;
    std::uint64_t listed = 0;
    for (auto* e : fetched) {
        if (const auto size = e->entry->size())
            listed += *size;
        else
            unsized.push_back(e);
        if (const auto* map = e->entry->block_map()) listed += map->size;
    }
    // Unchanged files are not part of this number, which unreachable() later compares with the
    // downloads that got no answer.
    report.fetched = fetched.size();
    progress.files_total = fetched.size();
    progress.probes = unsized.size();
    progress.phase = CheckProgress::Phase::Probing;
    ThreadPool pool(workers_);
    pool.run_indexed(unsized.size(), [&](std::size_t k) {
        RetryWatch::new_request();
        // Each index belongs to one task, and a task writes only to its own entry, so the probes
        // need no lock.
        unsized[k]->probe = store.probe_size(store.file_url(unsized[k]->entry->path()));
        ++progress.probed;
    });
    std::uint64_t probed = 0;
    for (const auto* e : unsized) probed += e->probe->size;
    // Known only once the probes are done, hence the order of the passes. With 1000 bytes listed,
    // a map of 50 and a probe of 200, the total is 1250. It is set before the phase changes to
    // downloading.
    progress.bytes_total = listed + probed;
    progress.phase = CheckProgress::Phase::Downloading;
    pool.run_indexed(fetched.size(), [&](std::size_t k) {
        // The file goes before its map in the same task: check_block_map() adds to e.received,
        // which download() has to compare with the listed size first.
        download(store, *fetched[k], progress);
        check_block_map(store, *fetched[k], [&](Entry& map) {
            // `true` keeps the body, which check_block_map() parses because this callback returns
            // true.
            download(store, map, progress, true);
            return true;
        });
        ++progress.files;
    });
    std::vector<Entry*> moved_entries;
    for (auto& e : entries)
        if (e.looked_for) moved_entries.push_back(&e);
    pool.run_indexed(moved_entries.size(), [&](std::size_t k) {
        look_for(*session_, store, settings.timeout, *moved_entries[k]);
        check_block_map(store, *moved_entries[k], [&](Entry& map) {
            look_for(*session_, store, settings.timeout, map);
            // A HEAD brings no bytes to parse, so false tells check_block_map() to stop at what
            // the answer's headers show.
            return false;
        });
    });
    // A mirror serves a player only when the store fails: each file is asked for there (HEAD),
    // with its block map (a delta asks the store the file comes from), and what it lacks is a
    // warning.
    std::vector<Entry*> planned;
    // All planned files, the unchanged ones included: that a file was checked at the store before
    // says nothing about what a mirror holds.
    for (auto& e : entries)
        if (e.planned) planned.push_back(&e);
    // One mirror after another, with the files of each in parallel. An entry's mirror_findings
    // therefore has one writer at a time, and the findings follow the order of the mirrors.
    for (const auto& address : report.mirrors) {
        const FileStore mirror(session_, address, settings.timeout, settings.chunk_size);
        pool.run_indexed(planned.size(), [&](std::size_t k) {
            const auto look_there = [&](const ManifestEntry& entry) {
                // A separate Entry receives the mirror's answer, so that its address and findings
                // do not mix with those from the store.
                Entry there;
                there.entry = &entry;
                look_for(*session_, mirror, settings.timeout, there);
                for (auto& f : there.findings) {
                    // The text has to be taken before the kind changes, since message() chooses
                    // its words by kind. A 404 first becomes "error status: HTTP 404 at ..." and
                    // then the detail of a MirrorLacks warning.
                    f.detail = f.message();
                    f.kind = Kind::MirrorLacks;
                    f.url = there.fetched_url.empty() ? quote_url(mirror.file_url(entry.path()))
                                                      : there.fetched_url;
                    planned[k]->mirror_findings.push_back(std::move(f));
                }
            };
            look_there(*planned[k]->entry);
            // The temporary entry built for the call lives until look_there() returns, which is
            // long enough: what is kept are findings, and they hold strings of their own.
            if (const auto* ref = planned[k]->entry->block_map())
                look_there(ManifestEntry(block_map_name(planned[k]->entry->path()), ref->md5, ref->size));
        });
    }

    // The merge runs on one thread in manifest order, so the report does not depend on which
    // worker finished first.
    for (auto& e : entries) {
        if (e.planned && (!e.entry->digest() || e.entry->digest()->empty()))
            e.add(Kind::NoDigest, e.entry->digest() ? "empty" : "null");
        if (e.planned && !e.entry->ignored_options().empty())
            e.add(Kind::IgnoredOptions, std::string(e.entry->ignored_options()));
        if (e.fetched || e.looked_for) {
            // The address the request went to, percent-encoded as sent and after redirects.
            const auto url =
                e.fetched_url.empty() ? quote_url(store.file_url(e.entry->path())) : e.fetched_url;
            // Done before the mirror and map findings are appended below, because those already
            // carry the addresses they came from and would lose them here.
            for (auto& f : e.findings) f.url = url;
        }
        report.bytes += e.received;
        for (auto& f : e.mirror_findings) e.findings.push_back(std::move(f));
        for (auto& f : e.map_findings) e.findings.push_back(std::move(f));
        // Puts an entry's failures before its warnings and keeps the order within both groups. The
        // findings stay grouped by file, so a warning of one file may still precede a failure of
        // the next.
        std::stable_partition(e.findings.begin(), e.findings.end(),
                              [](const Finding& f) { return f.is_failure(); });
        for (auto& f : e.findings) report.findings.push_back(std::move(f));
    }
    return finish();
}

std::string report_text(const CheckReport& report) {
    std::string text;
    for (const auto& f : report.findings)
        text += fmt::format("{}: {}{}\n", printable(f.path), f.is_failure() ? "" : "warning: ", f.message());

    const bool malformed = std::any_of(report.findings.begin(), report.findings.end(),
                                       [](const Finding& f) { return f.kind == Kind::MalformedEntry; });
    // Only failures of the manifest itself, such as an expired one. Its files may still be sound,
    // so this adds a clause to the verdict instead of replacing it.
    const bool refused = std::any_of(report.findings.begin(), report.findings.end(),
                                     [](const Finding& f) { return f.of_manifest && f.is_failure(); });
    std::string verdict;
    // The cases go from the broadest cause to the narrowest. Were the files counted first, a store
    // that is down would be summed up as so many files that would not install.
    if (report.unreachable()) {
        verdict =
            report.manifest_usable ? "the store could not be reached" : "the manifest could not be reached";
    } else if (!report.manifest_usable) {
        verdict = "no update would get past the manifest";
    } else {
        if (refused) verdict = "launchers would refuse the manifest (see above); ";
        // A malformed entry outranks the count, because it stops the update for all files, not
        // just for the entry itself. With a refused manifest the two parts join: "launchers would
        // refuse the manifest (see above); 2 files would not install".
        if (malformed) {
            verdict += "every update would stop at a malformed entry";
        } else if (report.files_failing() > 0) {
            verdict += fmt::format("{} would not install", plural(report.files_failing(), "file"));
        } else {
            verdict += refused ? "its files would install" : "every file would install";
        }
    }
    const auto unchanged =
        report.unchanged == 0
            ? std::string()
            : fmt::format(" ({} unchanged since the previous manifest, not fetched)", report.unchanged);
    text += fmt::format("lorv-manifest: {}{}, {}, {}, {}, {:.1f} s: {}\n", plural(report.files, "file"),
                        unchanged, fmt_bytes(static_cast<double>(report.bytes)),
                        plural(report.failures(), "failure"), plural(report.warnings(), "warning"),
                        report.seconds, verdict);
    return text;
}

std::string report_json(const CheckReport& report) {
    using json = nlohmann::ordered_json;
    // A default json value is null, so a field that does not apply stays in the output as null and
    // the set of keys is the same for each finding.
    const auto text_or_null = [](const std::string& text) { return text.empty() ? json() : json(text); };
    const auto number_or_null = [](const std::optional<std::uint64_t>& n) { return n ? json(*n) : json(); };
    // Made an array explicitly: a default value would be written as null, not as [], when there
    // are no findings.
    json findings = json::array();
    for (const auto& f : report.findings) {
        // The served digest decides for both fields, as it is set only where two digests were
        // compared. Testing the manifest's digest separately could show one without the other.
        const bool digests = !f.served_digest.empty();
        findings.push_back(json{{"path", f.path},
                                {"severity", f.is_failure() ? "failure" : "warning"},
                                {"kind", kind_name(f.kind)},
                                {"status", f.status != 0 ? json(f.status) : json()},
                                {"url", text_or_null(f.url)},
                                {"expected_digest", digests ? json(f.manifest_digest) : json()},
                                {"served_digest", digests ? json(f.served_digest) : json()},
                                {"message", f.message()}});
    }
    // The ordered json type keeps the keys in the order written here. "live" is null when no live
    // manifest was looked at, while a null version inside it means that one was looked at and gave
    // none. Seconds are rounded to three places: 1.23456 becomes 1235 / 1000 = 1.235.
    const json out{{"manifest",
                    {{"url", report.manifest_url},
                     {"fetched_url", text_or_null(report.fetched_url)},
                     {"version", number_or_null(report.version)},
                     {"expires", text_or_null(report.expires)}}},
                   {"live", report.live_url.empty() ? json()
                                                    : json{{"url", report.live_url},
                                                           {"version", number_or_null(report.live_version)}}},
                   {"store", text_or_null(report.store_url)},
                   {"mirrors", report.mirrors},
                   {"files", report.files},
                   {"fetched", report.fetched},
                   {"unchanged", report.unchanged},
                   {"bytes", report.bytes},
                   {"files_failing", report.files_failing()},
                   {"files_warned", report.files_warned()},
                   {"failures", report.failures()},
                   {"warnings", report.warnings()},
                   {"seconds", std::round(report.seconds * 1000) / 1000},
                   {"would_install", report.would_install()},
                   {"unreachable", report.unreachable()},
                   {"findings", std::move(findings)}};
    // Paths and addresses come from outside and may not be valid UTF-8; the replace handler writes
    // a replacement character where dump() would otherwise throw and lose the whole report.
    return out.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

Manifest read_previous_manifest(const std::shared_ptr<HttpSession>& session, const std::string& where) {
    // Returns the exception instead of throwing it, so that the `throw` stands at the call and the
    // compiler sees that the path ends there.
    const auto failed = [&](const std::string& why) {
        return std::runtime_error(
            fmt::format("--changed-since: cannot read the previous manifest {}: {}", where, why));
    };
    if (has_web_scheme(where)) {
        auto source = ManifestSource::from_config();
        source.url = where;
        try {
            // As in a check, an address goes through the launcher's client, with its limits; a
            // local path is read directly below and needs no session.
            return ManifestClient(session, source, std::nullopt).fetch();
        } catch (const NetworkError& e) {
            throw failed(network_detail(e));
        } catch (const ManifestError&) {
            throw failed(unusable_manifest(*session, source));
        }
    }
    std::string text;
    try {
        text = platform::OpenFile::read(u8path(where)).read_all(SIZE_MAX);
    } catch (const platform::OsError& e) {
        throw failed(e.code().message());
    }
    try {
        // The parse error is caught before std::exception, its base class, because it alone knows
        // the byte at which the text breaks. Any other failure means valid JSON of the wrong
        // shape.
        return Manifest::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        throw failed(fmt::format("not valid JSON (it breaks at byte {})", e.byte));
    } catch (const std::exception&) {
        throw failed(R"(not a manifest (a JSON object with "url" and a list of "files"))");
    }
}

std::string live_manifest_beside(std::string_view manifest_url) {
    constexpr std::string_view LIVE = "index.json";
    // The query and fragment are cut off first, since a "/" inside them would be taken for the
    // last one of the path. With neither present, find_first_of() gives npos and substr() keeps
    // the whole address.
    const auto address = manifest_url.substr(0, manifest_url.find_first_of("?#"));
    const auto host = address.find("//");
    const auto slash = address.rfind('/');
    // If the last "/" is the second one of "//", the address is a bare host without a path, and
    // cutting there would lose the host. The name is then appended after a new "/", as it is for a
    // text without "//".
    if (host == std::string_view::npos || slash <= host + 1) return fmt::format("{}/{}", address, LIVE);
    // Empty means that the manifest is the live one; run() then compares nothing. Otherwise the
    // last part of the path is replaced, so /beta/next.json leads to /beta/index.json.
    if (address.substr(slash + 1) == LIVE) return {};
    return fmt::format("{}{}", address.substr(0, slash + 1), LIVE);
}

}  // namespace lorv::tools
