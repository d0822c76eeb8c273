/*
 * Keeps the server's validator for each download path in a small JSON file of the install folder.
 * The constructor loads that record into a map; lookups answer from the map, and a change to it
 * rewrites the whole file through save while the mutex is held. Failures on disk are logged and
 * swallowed, so the map in memory stays in force for the rest of the run.
 */
#include "update/part_resume.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/paths.h"
#include "frame/log.h"
#include "platform/platform.h"
#include "update/path_rules.h"

namespace lorv {
namespace {

// The record is the launcher's own small file: never large.
constexpr std::size_t MOST_RECORD_BYTES = 1 << 20;

}  // namespace

std::optional<std::string> validator_of(const Response& head) {
    // The prefix W/ marks a weak ETag: W/"abc" falls through to Last-Modified, while "abc" is
    // returned as it stands.
    if (auto etag = head.header("ETag"); etag && !etag->empty() && !etag->starts_with("W/")) return etag;
    if (auto modified = head.header("Last-Modified"); modified && !modified->empty()) return modified;
    return std::nullopt;
}

PartValidators::PartValidators(std::filesystem::path install_folder) : folder_(std::move(install_folder)) {
    const platform::Place place{folder_, u8path(RESUME_FILE)};
    try {
        // Having no record is normal, so it returns without a warning.
        if (platform::kind_of(place) != platform::FileKind::Regular) return;
        const auto json = nlohmann::json::parse(platform::OpenFile::read(place).read_all(MOST_RECORD_BYTES));
        for (const auto& [path, validator] : json.items())
            if (validator.is_string()) validators_.emplace(path, validator.get<std::string>());
    } catch (const std::exception& e) {
        log().warning(fmt::format("{} ignorado: {}", RESUME_FILE, e.what()));
    }
}

std::optional<std::string> PartValidators::of(std::string_view path) const {
    const std::lock_guard lock(mutex_);
    const auto it = validators_.find(path);
    if (it == validators_.end()) return std::nullopt;
    return it->second;
}

void PartValidators::record(std::string_view path, const std::string& validator) {
    const std::lock_guard lock(mutex_);
    // An unchanged validator costs no disk write.
    if (const auto it = validators_.find(path); it != validators_.end() && it->second == validator) return;
    validators_.insert_or_assign(std::string(path), validator);
    save();
}

void PartValidators::forget(std::string_view path) {
    const std::lock_guard lock(mutex_);
    const auto it = validators_.find(path);
    if (it == validators_.end()) return;
    validators_.erase(it);
    save();
}

void PartValidators::keep_only(const std::set<std::string, std::less<>>& wanted) {
    const std::lock_guard lock(mutex_);
    // The file is rewritten once however many paths go, and not at all when none does.
    const auto dropped =
        std::erase_if(validators_, [&](const auto& kept) { return !wanted.contains(kept.first); });
    if (dropped > 0) save();
}

void PartValidators::save() {
    const platform::Place place{folder_, u8path(RESUME_FILE)};
    const platform::Place temporary{folder_, u8path(temporary_name(RESUME_FILE))};
    try {
        if (validators_.empty()) {
            platform::remove_file(place);
            return;
        }
        nlohmann::json json = nlohmann::json::object();
        for (const auto& [path, validator] : validators_) json[path] = validator;
        auto out = platform::OpenFile::create(temporary);
        // Invalid UTF-8 in a path or validator becomes U+FFFD; the strict handler would throw and
        // the whole record would go unsaved.
        out.write(json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        out.close();
        // Reached only when write and close did not throw, so a failed write leaves the previous
        // record in place.
        platform::replace_file(temporary, place);
    } catch (const std::exception& e) {
        log().warning(fmt::format("{} nao gravado: {}", RESUME_FILE, e.what()));
    }
}

}  // namespace lorv
