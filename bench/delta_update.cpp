// One update of the files a manifest lists, in the working folder, as the launcher makes it (the
// integrity check, then the downloads of what it found outdated): prints the bytes fetched, the wall time and
// the peak RSS as one JSON line. With
// --whole the entries' block maps are left out, as a launcher released before reads them.
//   delta_update MANIFEST [--whole]
#include <fmt/format.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "net/http_session.h"
#include "platform/platform.h"
#include "update/downloader.h"
#include "update/integrity_checker.h"
#include "update/manifest.h"

int main(int argc, char** argv) {
    using namespace lorv;
    if (argc < 2) {
        std::fprintf(stderr, "usage: delta_update MANIFEST [--whole]\n");
        return 2;
    }
    const bool whole = argc > 2 && std::string(argv[2]) == "--whole";
    const auto text = platform::OpenFile::read(std::filesystem::path(argv[1])).read_all(1 << 30);
    auto manifest = Manifest::parse(text);
    ManifestEntries entries;
    const auto started = std::chrono::steady_clock::now();
    for (const auto* outdated : IntegrityChecker::check_all(manifest.files)) {
        const auto& entry = *outdated;
        if (!whole || !entry.block_map()) {
            entries.push_back(entry);
            continue;
        }
        entries.emplace_back(entry.path(), entry.digest(), entry.size(), entry.executable());
    }
    SessionOptions options;
    options.user_agent = "LorvOnline/bench";
    options.retry = RetryPolicy([](RetryPolicy::Seconds) {});
    auto session = std::make_shared<HttpSession>(std::move(options));
    Downloader downloader(session, manifest.members["url"].get<std::string>(), Downloader::Settings{});
    const auto result = downloader.download_all(entries);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf(
        "%s\n",
        fmt::format(R"({{"ok": {}, "total": {}, "fetched": {}, "seconds": {:.3f}, "peak_rss_kib": {}}})",
                    result.ok, result.total, downloader.bytes_done(), took.count(), usage.ru_maxrss)
            .c_str());
    return result.ok == result.total ? 0 : 1;
}
