#include "update/manifest_state.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "base/paths.h"
#include "frame/log.h"
#include "platform/platform.h"
#include "update/path_rules.h"

namespace lorv {
namespace {

// The file holds one small object; anything larger is not it.
constexpr std::size_t STATE_LIMIT = 4096;

}  // namespace

std::uint64_t AcceptedVersion::read() const {
    const platform::Place place{folder_, u8path(MANIFEST_STATE_FILE)};
    try {
        if (platform::kind_of(place) == platform::FileKind::None) return 0;
        auto file = platform::OpenFile::read(place);
        const auto state = parse_json(file.read_all(STATE_LIMIT));
        if (const auto version = state.is_object() && state.contains("version")
                                     ? json_whole_number(state["version"])
                                     : std::nullopt)
            return *version;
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
    const platform::Place place{folder_, u8path(MANIFEST_STATE_FILE)};
    const platform::Place temporary{folder_, u8path(temporary_name(MANIFEST_STATE_FILE))};
    {
        auto file = platform::OpenFile::create(temporary);
        file.write(nlohmann::json{{"version", version}}.dump() + "\n");
        file.sync();
        file.close();
    }
    platform::rename_file(temporary, place);
}

}  // namespace lorv
