// The manifest: whatever the server sends, validation and entry reading fail only with their
// own errors, and a path is called safe exactly when the file system's own lexical resolution
// keeps it (and its ".part" file) strictly inside the working folder.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/config.h"
#include "base/json_text.h"
#include "fuzz_support.h"
#include "update/downloader.h"
#include "update/integrity_checker.h"
#include "update/manifest_client.h"
#include "update/safe_path.h"

namespace lorv {
namespace {

const std::string WORKING_FOLDER = "/games/lorv";

// The folders of an absolute path after the file system's lexical normalisation.
std::vector<std::string> resolved_segments(const std::filesystem::path& p) {
    std::vector<std::string> out;
    for (const auto& part : p.lexically_normal().relative_path()) {
        const auto s = part.string();
        if (s.empty() || s == ".") continue;
        if (s == "..") {
            if (!out.empty()) out.pop_back();
            continue;
        }
        out.push_back(s);
    }
    return out;
}

bool strictly_inside(std::string_view manifest_path) {
    if (manifest_path.empty() || manifest_path.front() == '/' || manifest_path.front() == '\\') return false;
    if (manifest_path.find(':') != std::string_view::npos) return false;
    if (manifest_path.find('\0') != std::string_view::npos) return false;
    const auto base = resolved_segments(WORKING_FOLDER);
    const auto full = resolved_segments(std::filesystem::path(WORKING_FOLDER) / local_path(manifest_path));
    return full.size() > base.size() && std::equal(base.begin(), base.end(), full.begin());
}

void check_path(const std::string& path, const Downloader& downloader) {
    const bool safe = is_safe_path(path, WORKING_FOLDER);
    if (safe != strictly_inside(path)) fuzz::fail("is_safe_path disagrees with lexical resolution");
    if (safe && !is_safe_path(path + ".part", WORKING_FOLDER))
        fuzz::fail("safe path with an unsafe .part file");
    const auto url = downloader.file_url(path);
    if (url.find('\\') != std::string::npos) fuzz::fail("backslash left in a file URL");
    if (!url.starts_with(downloader.base_url())) fuzz::fail("file URL outside the base URL");
}

}  // namespace
}  // namespace lorv

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lorv;
    static fuzz::ScratchFolder folder;  // empty: every safe path is missing, nothing is read
    static const bool few_workers = [] {
        Config::set("MAX_WORKERS_HASH", 2);  // a pool is made per input: keep it cheap
        return true;
    }();
    (void)few_workers;
    static const Downloader downloader(nullptr, "http://127.0.0.1:9/files///");
    const auto text = fuzz::as_text(data, size);

    // The bytes as one manifest path.
    check_path(std::string(text), downloader);

    nlohmann::json manifest;
    try {
        manifest = parse_json(text);
        ManifestClient::validate(manifest);
    } catch (const nlohmann::json::exception&) {
        return 0;
    } catch (const ManifestError&) {
        return 0;
    }
    const auto& files = manifest.at("files");
    bool malformed = false;
    for (const auto& entry : files) {
        try {
            const auto pair = read_manifest_entry(entry);
            check_path(pair.path, downloader);
        } catch (const ManifestError&) {
            malformed = true;
        }
    }
    // The checker over the same list: a malformed entry fails it, otherwise every entry whose
    // file is missing is outdated unless its digest is null. A refused entry (one clashing with
    // an earlier one) is passed on whatever its digest, for the downloader to report it.
    if (files.size() <= 64) {
        try {
            const auto outdated = IntegrityChecker::check_all(files);
            if (malformed) fuzz::fail("check_all passed a malformed entry");
            for (const auto& pair : outdated)
                if (is_safe_path(pair.path) && !pair.digest && pair.refusal.empty())
                    fuzz::fail("missing file with a null digest outdated");
        } catch (const ManifestError&) {
            if (!malformed) fuzz::fail("check_all refused a well-formed list");
        }
    }
    return 0;
}
