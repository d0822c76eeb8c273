#include "tools/manifest/store_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/paths.h"
#include "base/text.h"
#include "frame/config.h"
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

std::string plural(std::uint64_t n, std::string_view word) {
    return fmt::format("{} {}{}", n, word, n == 1 ? "" : "s");
}

// A text from outside as it may stand in a one-line report: JSON-quoted when it holds
// control characters.
std::string printable(const std::string& text) {
    const bool plain =
        std::none_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; });
    return plain ? text : nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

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
        case Kind::Unreachable:
            return "unreachable";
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
    }
    return "unknown";
}

// One manifest entry on its way through the check.
struct Entry {
    const ManifestEntry* entry = nullptr;
    bool fetched = false;                       // the launcher would request it
    std::optional<FileStore::SizeProbe> probe;  // for an entry without a listed size
    std::uint64_t received = 0;
    std::vector<Finding> findings;

    std::string path() const { return std::string(entry->path()); }
    void add(Kind kind, std::string detail) { findings.push_back({path(), kind, std::move(detail)}); }
};

// What the download of one file shows: the failure that keeps it out, or what hurts players.
void download(const FileStore& store, Entry& e, CheckProgress& progress) {
    Md5 md5;
    bool answered = false;
    long status = 0;
    RetryWatch::new_request();
    try {
        store.get(
            e.entry->path(),
            [&](const Response& head) {
                answered = true;
                status = head.status;
                head.raise_for_status();
            },
            [&](std::string_view chunk) {
                md5.update(chunk);
                e.received += chunk.size();
                progress.bytes += chunk.size();
            });
    } catch (const std::exception& error) {
        e.add(!answered       ? Kind::Unreachable
              : status >= 400 ? Kind::HttpStatus
                              : Kind::TransferFailed,
              error.what());
        e.findings.back().status = answered ? status : 0;
        return;
    }

    const auto served = md5.hex_digest();
    if (!e.entry->accepts(served)) {
        const auto expected = *e.entry->digest();
        e.findings.push_back({e.path(),
                              lower_ascii(expected) == served ? Kind::UpperCaseDigest : Kind::DigestDiffers,
                              "", expected, served});
    }
    if (const auto listed = e.entry->size()) {
        if (e.received != *listed)
            e.add(e.received > *listed ? Kind::LargerThanListed : Kind::SmallerThanListed,
                  fmt::format("the manifest lists {} bytes, the store serves {}", *listed, e.received));
        return;
    }
    using Outcome = FileStore::SizeProbe::Outcome;
    switch (e.probe->outcome) {
        case Outcome::Size:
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
            e.add(Kind::SizeProbeFailed, e.probe->error);
            break;
    }
}

// The manifest, fetched and checked as the launcher does it, by the launcher's own client (with
// `keys`, as a launcher with them does, beginning with no version accepted), and its store's
// address; nullopt after the finding that says why not.
struct Fetched {
    Manifest manifest;
    std::string store_url;  // empty when the manifest lists no file: the launcher never reads it then
};
std::optional<Fetched> fetch_manifest(const std::shared_ptr<HttpSession>& session, const std::string& url,
                                      const StoreKeys& keys, std::vector<Finding>& findings) {
    const auto refuse = [&](Kind kind, std::string detail, long status = 0,
                            const std::string& where = {}) -> std::optional<Fetched> {
        Finding finding{url, kind, std::move(detail)};
        finding.url = where.empty() ? url : where;
        finding.status = status;
        findings.push_back(std::move(finding));
        return std::nullopt;
    };
    auto source = ManifestSource::from_config();  // the launcher's defaults
    source.url = url;
    source.keys = keys;
    ManifestClient client(session, std::move(source), std::nullopt);
    RetryWatch::new_request();
    Fetched fetched;
    try {
        fetched.manifest = client.fetch();
        if (!fetched.manifest.files.empty()) fetched.store_url = client.store_url(fetched.manifest);
    } catch (const NetworkError& e) {
        using NetKind = NetworkError::Kind;
        switch (e.kind()) {
            case NetKind::HttpStatus:
                return refuse(Kind::HttpStatus, e.what(), e.status(), e.url());
            case NetKind::NotJson:
                return refuse(Kind::InvalidManifest, e.what());
            default:
                return refuse(Kind::Unreachable, e.what(), 0, e.url());
        }
    } catch (const ManifestRefused& e) {
        switch (e.reason()) {
            case ManifestRefused::Reason::SignatureMissing:
                return refuse(Kind::SignatureMissing, e.what(), e.status(), e.url());
            case ManifestRefused::Reason::SignatureInvalid:
                return refuse(Kind::SignatureInvalid, e.what(), 0, e.url());
            case ManifestRefused::Reason::Stale:
                return refuse(Kind::Stale, e.what());
        }
    } catch (const std::exception& e) {
        // Not the launcher's shape, past MAX_MANIFEST_BYTES, or a store address it refuses.
        return refuse(Kind::InvalidManifest, e.what());
    }
    return fetched;
}

}  // namespace

std::string Finding::message() const {
    switch (kind) {
        case Kind::InvalidManifest:
            return "invalid manifest: " + detail;
        case Kind::SignatureMissing:
            return "not signed, so launchers with the store's key refuse it: " + detail;
        case Kind::SignatureInvalid:
            return "signature refused by launchers with the store's key: " + detail;
        case Kind::Stale:
            return "refused by launchers with the store's key: " + detail;
        case Kind::Unreachable:
            return "unreachable: " + detail;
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
            return detail == "null"
                       ? "null digest: a new install skips the file; where it exists it is downloaded on "
                         "every run and installed unverified"
                       : "empty digest: downloaded on every run and installed unverified";
        case Kind::IgnoredOptions:
            return fmt::format(
                "options the launcher ignores ({}): it installs the file as data, not as a program "
                "(write {{\"executable\": true}})",
                detail);
    }
    return detail;
}

std::size_t CheckReport::failures() const {
    return static_cast<std::size_t>(
        std::count_if(findings.begin(), findings.end(), [](const Finding& f) { return f.is_failure(); }));
}

std::size_t CheckReport::warnings() const { return findings.size() - failures(); }

bool CheckReport::unreachable() const {
    const auto no_answer = [](const Finding& f) { return f.kind == Kind::Unreachable; };
    if (!manifest_usable) return std::any_of(findings.begin(), findings.end(), no_answer);
    return fetched > 0 &&
           static_cast<std::uint64_t>(std::count_if(findings.begin(), findings.end(), no_answer)) == fetched;
}

int check_exit_status(const CheckReport& report) {
    if (report.unreachable()) return 3;
    return report.would_install() ? 0 : 1;
}

StoreCheck::StoreCheck(std::shared_ptr<HttpSession> session, std::int64_t workers, StoreKeys keys)
    : session_(std::move(session)), workers_(workers), keys_(std::move(keys)) {}

CheckReport StoreCheck::run(const std::string& manifest_url, CheckProgress& progress) const {
    const auto started = std::chrono::steady_clock::now();
    CheckReport report;
    report.manifest_url = manifest_url;
    const auto finish = [&] {
        report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return report;
    };

    const auto manifest = fetch_manifest(session_, manifest_url, keys_, report.findings);
    if (!manifest) return finish();
    const auto& files = manifest->manifest.files;
    report.files = files.size();
    report.manifest_usable = true;
    if (files.empty()) return finish();  // the launcher never reads the store's address then
    report.store_url = manifest->store_url;
    const auto settings = Downloader::Settings::from_config();  // the launcher's defaults
    const FileStore store(session_, report.store_url, settings.timeout, settings.chunk_size);

    // Planned in manifest order, as the launcher plans it, with the rules of Windows, where
    // players' installs live (letter case and trailing dots and blanks do not tell files apart).
    const InstallPlan plan(refs_of(files), u8path(INSTALL_FOLDER), platform::WINDOWS_FILE_NAMES);
    std::vector<Entry> entries(files.size());
    std::vector<Entry*> fetched;
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto& e = entries[i];
        e.entry = &files[i];
        const auto planned = plan.file(*e.entry);
        switch (planned.refusal) {
            case InstallPlan::Refusal::Malformed:
                try {
                    e.entry->check_shape();
                } catch (const std::exception& error) {
                    e.findings.push_back({fmt::format("files[{}]", i), Kind::MalformedEntry, error.what()});
                }
                break;
            case InstallPlan::Refusal::Outside:
                e.add(Kind::UnsafePath, "");
                break;
            case InstallPlan::Refusal::TooLong:
                e.add(Kind::PathTooLong, length_problem(e.entry->path()).value_or(planned.why));
                break;
            case InstallPlan::Refusal::Clash:
                e.add(Kind::Collision, planned.why);
                break;
            case InstallPlan::Refusal::None:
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
    }
    report.fetched = fetched.size();
    progress.files_total = fetched.size();
    progress.probes = unsized.size();
    progress.phase = CheckProgress::Phase::Probing;
    ThreadPool pool(workers_);
    pool.run_indexed(unsized.size(), [&](std::size_t k) {
        RetryWatch::new_request();
        unsized[k]->probe = store.probe_size(store.file_url(unsized[k]->entry->path()));
        ++progress.probed;
    });
    std::uint64_t probed = 0;
    for (const auto* e : unsized) probed += e->probe->size;
    progress.bytes_total = listed + probed;
    progress.phase = CheckProgress::Phase::Downloading;
    pool.run_indexed(fetched.size(), [&](std::size_t k) {
        download(store, *fetched[k], progress);
        ++progress.files;
    });

    for (auto& e : entries) {
        if (e.fetched && (!e.entry->digest() || e.entry->digest()->empty()))
            e.add(Kind::NoDigest, e.entry->digest() ? "empty" : "null");
        if (e.fetched && !e.entry->ignored_options().empty())
            e.add(Kind::IgnoredOptions, std::string(e.entry->ignored_options()));
        if (e.fetched)
            for (auto& f : e.findings) f.url = store.file_url(e.entry->path());
        report.bytes += e.received;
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
    std::string verdict;
    if (report.unreachable()) {
        verdict =
            report.manifest_usable ? "the store could not be reached" : "the manifest could not be reached";
    } else if (!report.manifest_usable) {
        verdict = "no update would get past the manifest";
    } else if (malformed) {
        verdict = "every update would stop at a malformed entry";
    } else if (report.failures() > 0) {
        verdict = fmt::format("{} would not install", plural(report.failures(), "file"));
    } else {
        verdict = "every file would install";
    }
    text += fmt::format("lorv-manifest: {}, {}, {}, {}, {:.1f} s: {}\n", plural(report.files, "file"),
                        fmt_bytes(static_cast<double>(report.bytes)), plural(report.failures(), "failure"),
                        plural(report.warnings(), "warning"), report.seconds, verdict);
    return text;
}

std::string report_json(const CheckReport& report) {
    using json = nlohmann::ordered_json;
    json findings = json::array();
    for (const auto& f : report.findings) {
        const bool digests = !f.served_digest.empty();
        findings.push_back(json{{"path", f.path},
                                {"severity", f.is_failure() ? "failure" : "warning"},
                                {"kind", kind_name(f.kind)},
                                {"status", f.status != 0 ? json(f.status) : json()},
                                {"url", f.url.empty() ? json() : json(f.url)},
                                {"expected_digest", digests ? json(f.manifest_digest) : json()},
                                {"served_digest", digests ? json(f.served_digest) : json()},
                                {"message", f.message()}});
    }
    const json out{{"manifest", report.manifest_url},
                   {"store", report.store_url.empty() ? json() : json(report.store_url)},
                   {"files", report.files},
                   {"bytes", report.bytes},
                   {"failures", report.failures()},
                   {"warnings", report.warnings()},
                   {"seconds", std::round(report.seconds * 1000) / 1000},
                   {"would_install", report.would_install()},
                   {"unreachable", report.unreachable()},
                   {"findings", std::move(findings)}};
    return out.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace lorv::tools
