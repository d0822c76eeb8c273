// The manifest: whatever the server sends, reading it fails only with its own errors, the
// entries read as it is parsed are those a whole JSON tree gives, and a path is called safe
// exactly when the file system's own lexical resolution keeps it (and its ".part" file)
// strictly inside the working folder.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "frame/config.h"
#include "fuzz_support.h"
#include "update/file_store.h"
#include "update/install_plan.h"
#include "update/integrity_checker.h"
#include "update/manifest.h"
#include "update/path_rules.h"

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

void check_path(const std::string& path, const FileStore& store) {
    const bool safe = is_safe_path(path, WORKING_FOLDER);
    if (safe != strictly_inside(path)) fuzz::fail("is_safe_path disagrees with lexical resolution");
    if (safe && !is_safe_path(path + ".part", WORKING_FOLDER))
        fuzz::fail("safe path with an unsafe .part file");
    const auto url = store.file_url(path);
    if (url.find('\\') != std::string::npos) fuzz::fail("backslash left in a file URL");
    if (!url.starts_with(store.base_url())) fuzz::fail("file URL outside the base URL");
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
    static const FileStore store(nullptr, "http://127.0.0.1:9/files///", 15.0, 32768);
    const auto text = fuzz::as_text(data, size);

    // The bytes as one manifest path.
    check_path(std::string(text), store);

    // The manifest read as it is parsed, against the whole JSON tree read entry by entry.
    Manifest manifest;
    try {
        manifest = Manifest::parse(text);
    } catch (const nlohmann::json::exception&) {
        try {
            parse_json(text);
        } catch (const nlohmann::json::exception&) {
            return 0;
        }
        fuzz::fail("the manifest reader refused JSON that the parser takes");
    } catch (const ManifestError&) {
        return 0;
    }
    const auto tree = parse_json(text);
    if (!tree.is_object() || !tree.contains("files") || !tree.contains("url") || !tree["files"].is_array())
        fuzz::fail("the manifest reader took a manifest of another shape");
    const auto& files = tree.at("files");
    if (files.size() != manifest.files.size()) fuzz::fail("the manifest reader lost or added entries");
    auto members = tree;
    members.erase("files");
    if (members != manifest.members) fuzz::fail("the manifest reader changed a member");
    bool malformed = false;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto entry = ManifestEntry::read(files[i]);
        const auto& read = manifest.files[i];
        if (entry.path() != read.path() || entry.digest() != read.digest() || entry.size() != read.size() ||
            entry.is_malformed() != read.is_malformed())
            fuzz::fail("an entry read as it is parsed differs from the same entry of the tree");
        malformed = malformed || entry.is_malformed();
        if (!entry.is_malformed()) check_path(std::string(entry.path()), store);
    }
    // The checker over the same list: a malformed entry fails it, otherwise every entry whose
    // file is missing is outdated unless its digest is null. A refused entry (one clashing with
    // an earlier one) is passed on whatever its digest, for the downloader to report it.
    if (files.size() <= 64) {
        try {
            const InstallPlan plan(refs_of(manifest.files), folder.path());
            const auto outdated = IntegrityChecker::check(plan, IntegrityChecker::Settings::from_config());
            if (malformed) fuzz::fail("the check passed a malformed entry");
            for (const auto* entry : outdated)
                if (!entry->digest() && !plan.file(*entry).refused())
                    fuzz::fail("missing file with a null digest outdated");
        } catch (const ManifestError&) {
            if (!malformed) fuzz::fail("check_all refused a well-formed list");
        }
    }
    return 0;
}
