#pragma once
#include <nlohmann/json.hpp>

#include <string>

namespace lorv {

// A JSON value written as text the way the settings and the news feed expect: a text as it
// stands, 2 as "2", 2.0 as "2.0", 1e3 as "1000.0", 1e16 as "1e+16", true as "True",
// null as "None", and lists and objects in the same notation, element by element.
std::string json_to_text(const nlohmann::json& value);

// The shortest text that reads back as the same double, in the notation described above.
std::string double_to_text(double value);

}  // namespace lorv
