// The cost of refusing deep nesting in outside JSON: parse_json scans the text once before
// parsing it. Measured on the largest inputs the launcher meets, a manifest of 100 000 entries
// and a feed of 5 000 items, against the plain parser.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "base/json_text.h"

namespace {

// Each entry is a list of two texts, a path and a fixed string, spread over 200 folders of 500
// files. The document nests only three levels, far below the limit, so the whole text is scanned.
std::string manifest_text() {
    nlohmann::json files = nlohmann::json::array();
    for (int i = 0; i < 100'000; ++i)
        files.push_back({"data/d" + std::to_string(i / 500) + "/file_" + std::to_string(i) + ".pak",
                         "0123456789abcdef0123456789abcdef"});
    return nlohmann::json{{"url", "https://cdn.example.test/files/"}, {"files", files}}.dump();
}

// The body holds brackets, braces and quotation marks, which dump escapes, so the depth scan has
// to go through its in-text and escape branches.
std::string feed_text() {
    nlohmann::json items = nlohmann::json::array();
    for (int i = 0; i < 5'000; ++i)
        items.push_back({{"title", "Noticia " + std::to_string(i)},
                         {"type", "patch"},
                         {"date", "2026-12-14T10:00:00Z"},
                         {"body", std::string(300, 'x') + " [colchetes] {chaves} \"aspas\""},
                         {"image", "https://cdn.example.test/news/" + std::to_string(i) + ".png"}});
    return nlohmann::json{{"news", items}}.dump();
}

// Built on the first call and kept until the program ends; later calls only hand out the
// reference.
const std::string& manifest() {
    static const std::string text = manifest_text();
    return text;
}
const std::string& feed() {
    static const std::string text = feed_text();
    return text;
}

// The parsed value is a temporary, so each iteration also pays for destroying it.
void plain_parser(benchmark::State& state, const std::string& (*input)()) {
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(input()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input().size()));
}

// Same loop as plain_parser, so the difference between the two is the cost of check_json_depth.
void depth_limited_parser(benchmark::State& state, const std::string& (*input)()) {
    for (auto _ : state) benchmark::DoNotOptimize(lorv::parse_json(input()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input().size()));
}

// Each input is registered with both parsers, under names such as plain_parser/manifest_100k.
BENCHMARK_CAPTURE(plain_parser, manifest_100k, manifest)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(depth_limited_parser, manifest_100k, manifest)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(plain_parser, feed_5k, feed)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(depth_limited_parser, feed_5k, feed)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
