#include "update/manifest_state.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "base/paths.h"
#include "frame/log.h"
#include "update/path_rules.h"

namespace lorv {
namespace {

// The record of a million files takes some 150 MB; anything much larger is not the state file.
constexpr std::size_t STATE_LIMIT = std::size_t{1} << 30;
constexpr std::int64_t NS_PER_SECOND = 1'000'000'000;

platform::Place state_place(const std::filesystem::path& folder) {
    return {folder, u8path(MANIFEST_STATE_FILE)};
}

// The state file's object; an empty object when there is none. `without`: a member left out as
// it is read (the record of many files, when only the version is wanted); `dropped` is then set
// when it was there. Throws platform::OsError and nlohmann::json::exception.
nlohmann::json read_state(const std::filesystem::path& folder, std::string_view without = {},
                          bool* dropped = nullptr) {
    const auto place = state_place(folder);
    if (platform::kind_of(place) == platform::FileKind::None) return nlohmann::json::object();
    auto file = platform::OpenFile::read(place);
    const auto text = file.read_all(STATE_LIMIT);
    check_json_depth(text);
    auto state = nlohmann::json::parse(
        text, [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
            const bool drop = !without.empty() && depth == 1 && event == nlohmann::json::parse_event_t::key &&
                              parsed == without;
            if (drop && dropped) *dropped = true;
            return !drop;
        });
    if (!state.is_object()) throw nlohmann::json::type_error::create(302, "nao e um objeto JSON", nullptr);
    return state;
}

// The state file's object as the base of a rewrite: one that cannot be read as JSON gives way
// (its members are lost, the new one is kept); a file there that cannot be read fails.
nlohmann::json state_to_rewrite(const std::filesystem::path& folder) {
    // A link or anything else at the name holds no state of ours: the rename replaces it.
    if (platform::kind_of(state_place(folder)) != platform::FileKind::Regular)
        return nlohmann::json::object();
    try {
        return read_state(folder);
    } catch (const nlohmann::json::exception& e) {
        log().warning(fmt::format("{} escrito de novo: {}", MANIFEST_STATE_FILE, e.what()));
    }
    return nlohmann::json::object();
}

// Writes `state` through the temporary name; `stamp`, when given, is set to the temporary's
// stamp as it was made, before anything is written into it (`fill` completes the state then).
void write_state(const std::filesystem::path& folder, nlohmann::json& state,
                 const std::function<void(nlohmann::json&, const platform::FileStamp&)>& fill = {}) {
    const platform::Place temporary{folder, u8path(temporary_name(MANIFEST_STATE_FILE))};
    {
        auto file = platform::OpenFile::create(temporary);
        if (fill) fill(state, file.stamp());
        file.write(state.dump() + "\n");
        file.sync();
        file.close();
    }
    platform::rename_file(temporary, state_place(folder));
}

// The second a time lies in (rounded down, also before 1970).
std::int64_t whole_seconds(std::int64_t ns) {
    return ns >= 0 ? ns / NS_PER_SECOND : -((-ns + NS_PER_SECOND - 1) / NS_PER_SECOND);
}

}  // namespace

std::uint64_t AcceptedVersion::read() const {
    try {
        bool record = false;
        const auto state = read_state(folder_, "verified", &record);
        if (const auto version =
                state.contains("version") ? json_whole_number(state["version"]) : std::nullopt)
            return *version;
        // A record of verified files alone is the state of an install without a signed store.
        if (state.contains("version") || !record)
            log().warning(fmt::format("{} ignorado: sem 'version'", MANIFEST_STATE_FILE));
    } catch (const platform::OsError& e) {
        log().warning(fmt::format("{} ignorado: {}", MANIFEST_STATE_FILE, e.what()));
    } catch (const nlohmann::json::exception& e) {
        log().warning(fmt::format("{} ignorado: {}", MANIFEST_STATE_FILE, e.what()));
    }
    return 0;
}

void AcceptedVersion::record(std::uint64_t version) const {
    if (records_ == Records::No) return;
    auto state = state_to_rewrite(folder_);
    state["version"] = version;
    write_state(folder_, state);
}

bool VerifiedRecord::racy(const platform::FileStamp& stamp, std::int64_t taken_ns) {
    const auto taken = whole_seconds(taken_ns);
    return whole_seconds(stamp.modified_ns) >= taken - 1 || whole_seconds(stamp.changed_ns) >= taken - 1;
}

const std::string* VerifiedRecord::vouched(std::string_view path, const platform::FileStamp& now) const {
    const auto it = files.find(std::string(path));
    if (it == files.end() || it->second.stamp != now || racy(now, taken_ns)) return nullptr;
    return &it->second.digest;
}

VerifiedRecord VerifiedRecord::read(const std::filesystem::path& folder) {
    VerifiedRecord record;
    try {
        const auto state = read_state(folder);
        const auto member = state.find("verified");
        if (member == state.end()) return record;
        record.taken_ns = member->at("taken").get<std::int64_t>();
        const auto& files = member->at("files");
        record.files.reserve(files.size());
        for (const auto& f : files) {
            platform::FileStamp stamp{f.at(2).get<std::uint64_t>(), f.at(3).get<std::int64_t>(),
                                      f.at(4).get<std::int64_t>(), f.at(5).get<std::uint64_t>(),
                                      f.at(6).get<std::uint64_t>()};
            record.files.insert_or_assign(f.at(0).get<std::string>(),
                                          File{f.at(1).get<std::string>(), stamp});
        }
        return record;
    } catch (const platform::OsError& e) {
        log().warning(fmt::format("Registro de verificacao ignorado: {}", e.what()));
    } catch (const nlohmann::json::exception& e) {
        log().warning(fmt::format("Registro de verificacao ignorado: {}", e.what()));
    }
    return {};
}

void VerifiedRecord::write(const std::filesystem::path& folder) {
    auto state = state_to_rewrite(folder);
    auto rows = nlohmann::json::array();
    for (const auto& [path, file] : files) {
        const auto& s = file.stamp;
        rows.push_back({path, file.digest, s.size, s.modified_ns, s.changed_ns, s.volume, s.index});
    }
    write_state(folder, state, [&](nlohmann::json& out, const platform::FileStamp& made) {
        taken_ns = std::max(made.modified_ns, made.changed_ns);
        out["verified"] = {{"taken", taken_ns}, {"files", std::move(rows)}};
    });
}

}  // namespace lorv
