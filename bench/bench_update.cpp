// The whole program against the usual command-line tools, side by side on the same trees from
// the same local nginx: the verified download with the window off screen against fetching
// with curl --parallel 5 and then checking with the faster md5sum, the window against the
// engine alone, and our integrity check against md5sum. Every contender of a target is timed
// the same way, as a whole process from spawn to exit (ours in a fresh process of this program,
// as curl and md5sum are), so no side is spared its start or its connections. Rounds interleave
// every contender; a target's figure is the median of its per-round ratios, each round's
// verdict counted beside it, so a verdict near its limit shows as such.
//
//   bench_update                 the targets (BENCH_ROUNDS rounds, 7 by default; a few minutes);
//                                with BENCH_DETAILS=1 also the detailed comparisons (aria2c,
//                                the download alone, CPU time)
//   bench_update download BASE_URL FILE_LIST DEST
//                                one download run in a fresh process (used by the above, so
//                                that its peak memory is its own)
//   bench_update window MANIFEST_URL DEST
//   bench_update engine MANIFEST_URL DEST
//                                one whole update run (manifest, check, downloads) with the
//                                window off screen, or with no window at all, likewise
//   bench_update manifest-scale  only the manifests of 200 000 and 1 000 000 entries: the
//                                peak memory per entry and the time of reading and checking
//   bench_update start          only the no-op start of 20 000 files / 4 GiB, QUICK_CHECK on
//                                against the full check, warm and cold
//   bench_update start MANIFEST_URL DEST quick|full
//                                one start with nothing to do in DEST, in a fresh process
//   bench_update check FILE_LIST DIR
//                                one integrity check of DIR in a fresh process, with the
//                                window's per-file callback work
//   bench_update manifest MANIFEST_URL DEST
//                                one manifest fetched and checked against the empty folder DEST
//                                in a fresh process, as the update run does before downloading
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "frame/config.h"
#include "frame/log.h"
#include "net/http_session.h"
#include "update/downloader.h"
#include "update/format.h"
#include "update/integrity_checker.h"
#include "update/manifest.h"
#include "update/manifest_client.h"
#include "update/md5.h"
#include "window_run.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

int run(const std::string& command) { return std::system(command.c_str()); }

// CPU seconds (user + system) of every child this process has waited for, from
// /proc/self/stat (cutime, cstime; clock ticks of 1/100 s on Linux).
double children_cpu_seconds() {
    std::ifstream in("/proc/self/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(all.substr(all.rfind(')') + 2));
    std::string field;
    double cutime = 0, cstime = 0;
    // After the name: state is field 3; cutime and cstime are fields 16 and 17.
    for (int i = 3; i <= 17 && fields >> field; ++i) {
        if (i == 16) cutime = std::stod(field);
        if (i == 17) cstime = std::stod(field);
    }
    return (cutime + cstime) / 100.0;
}

// Wall and CPU time of a shell command; fails the benchmark when the command fails.
struct Timing {
    double wall = 1e300;
    double cpu = 1e300;
};

Timing timed_run(const std::string& command) {
    const double cpu_before = children_cpu_seconds();
    const double start = now_seconds();
    const int rc = run(command);
    Timing t{now_seconds() - start, children_cpu_seconds() - cpu_before};
    if (rc != 0) throw std::runtime_error("command failed (" + std::to_string(rc) + "): " + command);
    return t;
}

double timed(const std::string& command) { return timed_run(command).wall; }

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// ---- deterministic trees ----

struct Tree {
    std::string name;
    fs::path dir;
    json files = json::array();        // manifest entries [path, md5]
    json sized_files = json::array();  // the same with their sizes: [path, md5, size]
    std::uint64_t bytes = 0;
};

// `count` files summing to `total` bytes; the first sizes in `fixed` are given, the rest vary.
std::vector<std::uint64_t> file_sizes(std::size_t count, std::uint64_t total,
                                      const std::vector<std::uint64_t>& fixed, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<std::uint64_t> sizes(fixed);
    std::uint64_t left = total;
    for (auto s : fixed) left -= s;
    const std::size_t n = count - fixed.size();
    std::vector<double> weights(n);
    double sum = 0;
    std::uniform_real_distribution<double> u(0.05, 1.95);
    for (auto& w : weights) sum += (w = u(rng));
    std::uint64_t given = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto s = i + 1 == n ? left - given
                                  : static_cast<std::uint64_t>(weights[i] / sum * static_cast<double>(left));
        sizes.push_back(s);
        given += s;
    }
    std::shuffle(sizes.begin(), sizes.end(), rng);
    return sizes;
}

Tree generate(const std::string& name, const fs::path& dir, std::size_t count, std::uint64_t total,
              const std::vector<std::uint64_t>& fixed, std::uint64_t seed) {
    Tree tree{name, dir, json::array(), json::array(), 0};
    const auto sizes = file_sizes(count, total, fixed, seed);
    std::vector<char> buffer(4 * MiB);
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::size_t i = 0; i < count; ++i) {
        const auto rel = fmt::format("pkg{:03}/f{:05}.bin", i / 100, i);
        fs::create_directories((dir / rel).parent_path());
        std::ofstream out(dir / rel, std::ios::binary);
        lorv::Md5 md5;
        for (std::uint64_t left = sizes[i]; left > 0;) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
            for (std::size_t k = 0; k < n; k += 8) {  // xorshift: incompressible, fast
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                std::memcpy(buffer.data() + k, &x, std::min<std::size_t>(8, n - k));
            }
            out.write(buffer.data(), static_cast<std::streamsize>(n));
            md5.update(buffer.data(), n);
            left -= n;
        }
        const auto digest = md5.hex_digest();  // once: it ends the digest
        tree.files.push_back(json::array({rel, digest}));
        tree.sized_files.push_back(json::array({rel, digest, sizes[i]}));
        tree.bytes += sizes[i];
    }
    return tree;
}

// The files a download or check process works on, written as a manifest and read as the
// launcher reads its manifest (one streaming pass, no document built), so its start costs what
// the launcher's does.
void write_file_list(const fs::path& file, const json& files) {
    std::ofstream(file) << json{{"url", nullptr}, {"files", files}}.dump();
}

lorv::ManifestEntries read_file_list(const fs::path& file) {
    return lorv::Manifest::parse(read_text(file)).files;
}

// ---- one download run, in its own process ----

int download_main(const std::string& base_url, const fs::path& pairs_file, const fs::path& dest) {
    const auto pairs = read_file_list(pairs_file);
    fs::create_directories(dest);
    fs::current_path(dest);
    // The log file gets its "OK: {path}" line per file, as in the program.
    lorv::log().add_output(std::make_shared<lorv::RotatingFileOutput>(dest / "bench.log"));

    auto session = lorv::make_session();
    lorv::Downloader downloader(session, base_url);
    std::atomic<std::uint64_t> sink{0};
    const double start = now_seconds();
    const auto result = downloader.download_all(pairs, [&] {
        // What the update run's progress callback does per chunk: stats into figures, no text.
        const auto s = downloader.stats();
        const lorv::InfoFigures figures{lorv::InfoFigures::Kind::Transferred, s.bytes_done, s.bytes_total,
                                        s.speed, s.eta};
        sink += figures.done;
    });
    const double elapsed = now_seconds() - start;
    std::cout << fmt::format("RESULT {} {} {:.3f} {}\n", result.ok, result.total, elapsed, peak_rss_kib());
    return result.ok == result.total ? 0 : 1;
}

// ---- one integrity check, in its own process ----

int check_main(const fs::path& pairs_file, const fs::path& dir) {
    const auto entries = read_file_list(pairs_file);
    fs::current_path(dir);
    std::atomic<std::uint64_t> sink{0};
    const double start = now_seconds();
    const auto outdated =
        lorv::IntegrityChecker::check_all(entries, [&](std::size_t done, std::size_t total) {
            sink += lorv::InfoFigures{lorv::InfoFigures::Kind::Hashed, done, total}.done;
        });
    std::cout << fmt::format("RESULT {} {:.3f} {}\n", outdated.size(), now_seconds() - start, peak_rss_kib());
    return outdated.empty() ? 0 : 1;
}

// ---- one manifest read and checked, in its own process ----

int manifest_main(const std::string& manifest_url, const fs::path& dest) {
    fs::create_directories(dest);
    fs::current_path(dest);
    lorv::Config::set("MANIFEST_URL", manifest_url);
    const double start = now_seconds();
    lorv::ManifestClient client(lorv::make_session());
    auto manifest = client.fetch();
    const double fetched = now_seconds();
    // The folder is empty: every entry is claimed, looked for and found outdated.
    const auto outdated = lorv::IntegrityChecker::check_all(manifest.files);
    const double checked = now_seconds();
    std::cout << fmt::format("RESULT {} {} {:.3f} {:.3f} {}\n", manifest.files.size(), outdated.size(),
                             fetched - start, checked - fetched, peak_rss_kib());
    return outdated.size() == manifest.files.size() ? 0 : 1;
}

// A manifest of `count` entries as lorv-manifest writes them, in folders of 100 files.
std::uint64_t write_large_manifest(const fs::path& file, std::size_t count, const std::string& store_url) {
    std::ofstream out(file, std::ios::binary);
    std::mt19937_64 rng(count);
    out << "{\"expires\": \"2099-01-01T00:00:00Z\", \"files\": [";
    for (std::size_t i = 0; i < count; ++i) {
        out << fmt::format("{}[\"data/pkg{:05}/file_{:07}.bin\", \"{:016x}{:016x}\", {}]",
                           i == 0 ? "" : ",\n ", i / 100, i, rng(), rng(), rng() % 300000);
    }
    out << "],\n \"url\": \"" << store_url << "\", \"version\": 1}\n";
    out.close();
    return fs::file_size(file);
}

struct ManifestRun {
    double fetch = 0, check = 0;
    std::uint64_t peak_kib = 0;
};

ManifestRun manifest_run(const fs::path& self, const std::string& manifest_url, const fs::path& dest,
                         const fs::path& scratch, std::size_t count) {
    fs::remove_all(dest);
    const auto out_file = scratch / "manifest-result.txt";
    timed_run(shell_quote(self.string()) + " manifest " + shell_quote(manifest_url) + " " +
              shell_quote(dest.string()) + " > " + shell_quote(out_file.string()) + " 2>/dev/null");
    std::istringstream in(read_text(out_file));
    std::string tag;
    std::size_t entries = 0, outdated = 0;
    ManifestRun r;
    in >> tag >> entries >> outdated >> r.fetch >> r.check >> r.peak_kib;
    if (tag != "RESULT" || entries != count) throw std::runtime_error("the manifest run did not finish");
    fs::remove_all(dest);
    return r;
}

// The launcher's memory and time on very large manifests: each read (fetched from the local
// nginx, parsed into entries) and checked against an empty folder (every path claimed, looked
// for, found outdated) in a fresh process. The base is the same process with one entry.
bool bench_manifest_scale(const std::string& base_url, const fs::path& nginx_root, const fs::path& scratch,
                          const fs::path& self) {
    const std::size_t counts[] = {1, 200000, 1000000};
    std::vector<std::tuple<std::size_t, std::uint64_t, ManifestRun>> runs;
    for (const auto count : counts) {
        const auto name = fmt::format("scale-{}.json", count);
        const auto bytes = write_large_manifest(nginx_root / name, count, base_url + "client/");
        ManifestRun best{1e300, 1e300, 0};
        for (int round = 0; round < (count > 1 ? 2 : 3); ++round) {
            const auto r = manifest_run(self, base_url + name, scratch / "scale-dest", scratch, count);
            best.fetch = std::min(best.fetch, r.fetch);
            best.check = std::min(best.check, r.check);
            best.peak_kib = best.peak_kib == 0 ? r.peak_kib : std::min(best.peak_kib, r.peak_kib);
        }
        fs::remove(nginx_root / name);
        runs.emplace_back(count, bytes, best);
    }
    const auto base_kib = std::get<2>(runs[0]).peak_kib;
    std::cout << fmt::format(
        "  a manifest read and checked in a fresh process (base: one entry, {:.1f} MiB peak):\n",
        static_cast<double>(base_kib) / 1024.0);
    bool met = true;
    for (std::size_t i = 1; i < runs.size(); ++i) {
        const auto& [count, bytes, r] = runs[i];
        const double per_entry = static_cast<double>(r.peak_kib - std::min(r.peak_kib, base_kib)) * 1024.0 /
                                 static_cast<double>(count);
        const double peak_mib = static_cast<double>(r.peak_kib) / 1024.0;
        std::cout << fmt::format(
            "    {:>9} entries, {:>9} of JSON: read {:6.3f} s ({:.2f} us/entry), check {:6.3f} s ({:.2f} "
            "us/entry), peak {:6.1f} MiB, {:5.0f} bytes/entry above the base   target <= 200   {}\n",
            count, lorv::fmt_bytes(static_cast<double>(bytes)), r.fetch,
            r.fetch * 1e6 / static_cast<double>(count), r.check, r.check * 1e6 / static_cast<double>(count),
            peak_mib, per_entry, per_entry <= 200 ? "MET" : "MISSED");
        met = met && per_entry <= 200;
        if (count == 1000000) {
            std::cout << fmt::format("    1 000 000 entries: peak {:.1f} MiB   target < 256 MiB   {}\n",
                                     peak_mib, peak_mib < 256 ? "MET" : "MISSED");
            met = met && peak_mib < 256;
        }
    }
    // Linear time: five times the entries, about five times the time (1.0 = exactly).
    const auto& [n1, b1, r1] = runs[1];
    const auto& [n2, b2, r2] = runs[2];
    const double scale = static_cast<double>(n2) / static_cast<double>(n1);
    std::cout << fmt::format(
        "    time per entry at {} / at {}: read {:.2f}x, check {:.2f}x   target <= 1.5x (linear)   {}\n", n2,
        n1, r2.fetch / r1.fetch / scale, r2.check / r1.check / scale,
        r2.fetch / r1.fetch / scale <= 1.5 && r2.check / r1.check / scale <= 1.5 ? "MET" : "MISSED");
    return met;
}

// ---- the comparison ----

struct Figure {
    std::string what;
    double value;
    std::string unit;
};

void print_ratio(const std::string& label, double ours, double theirs, double target,
                 bool lower_is_better = true) {
    const double ratio = ours / theirs;
    const bool met = lower_is_better ? ratio <= target : ratio >= target;
    std::cout << fmt::format("    {:<44} {:>7.3f}x   target {} {:.2f}x   {}\n", label, ratio,
                             lower_is_better ? "<=" : ">=", target, met ? "MET" : "MISSED");
}

double openssl_md5_bytes_per_second() {
    const fs::path out = fs::temp_directory_path() / "lorv-bench-openssl.txt";
    run("openssl speed -seconds 2 -bytes 65536 md5 > " + shell_quote(out.string()) + " 2>/dev/null");
    std::istringstream in(read_text(out));
    fs::remove(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("md5", 0) == 0) {
            std::istringstream words(line);
            std::string word, last;
            while (words >> word) last = word;
            if (!last.empty() && last.back() == 'k')
                return std::stod(last.substr(0, last.size() - 1)) * 1000.0;
        }
    }
    return 0;
}

void bench_hashing(const Tree& tree, double openssl_rate) {
    const auto cd = "cd " + shell_quote(tree.dir.string()) + " && ";
    run(cd + "find . -type f -print0 | xargs -0 cat > /dev/null");  // same warm page cache for all

    // "xargs -0 -P6 md5sum" packs as many names into one command line as fit, so on the large
    // tree it runs a single md5sum; "-n" with a 24th of the list really hashes six at a time.
    const auto batch = std::max<std::size_t>(1, tree.files.size() / 24);
    const auto ours_once = [&] {
        const auto previous = fs::current_path();
        fs::current_path(tree.dir);
        std::atomic<std::uint64_t> sink{0};
        auto entries = lorv::read_entries(tree.files);
        const double start = now_seconds();
        const auto outdated =
            lorv::IntegrityChecker::check_all(entries, [&](std::size_t done, std::size_t total) {
                // What the window's callback does per file: the ratio and the info text.
                const double ratio =
                    static_cast<double>(done) / static_cast<double>(std::max<std::size_t>(1, total));
                sink += fmt::format("MD5: {}/{}", done, total).size() + (ratio > 2 ? 1 : 0);
            });
        const double elapsed = now_seconds() - start;
        fs::current_path(previous);
        if (!outdated.empty()) throw std::runtime_error("tree not up to date");
        return elapsed;
    };
    // Rounds interleave the four, best of three each, so that a busy moment of the shared
    // machine hits every one alike.
    double seq = 1e300, par1 = 1e300, par = 1e300, ours = 1e300;
    for (int round = 0; round < 3; ++round) {
        seq = std::min(seq, timed(cd + "find . -type f -print0 | xargs -0 md5sum > /dev/null"));
        par1 = std::min(par1, timed(cd + "find . -type f -print0 | xargs -0 -P6 md5sum > /dev/null"));
        par = std::min(
            par,
            timed(cd + fmt::format("find . -type f -print0 | xargs -0 -P6 -n {} md5sum > /dev/null", batch)));
        ours = std::min(ours, ours_once());
    }
    const double cores = std::thread::hardware_concurrency();
    const double rate = static_cast<double>(tree.bytes) / ours;
    std::cout << fmt::format("  integrity check, {} ({} files, {}):\n", tree.name, tree.files.size(),
                             lorv::fmt_bytes(static_cast<double>(tree.bytes)));
    std::cout << fmt::format("    md5sum sequential                 {:8.3f} s\n", seq);
    std::cout << fmt::format("    xargs -0 -P6 md5sum               {:8.3f} s\n", par1);
    std::cout << fmt::format("    xargs -0 -P6 -n {:<5} md5sum        {:8.3f} s\n", batch, par);
    std::cout << fmt::format("    ours (check_all, 6 workers)       {:8.3f} s   {}/s\n", ours,
                             lorv::fmt_bytes(rate));
    print_ratio("ours / fastest md5sum run", ours, std::min({seq, par1, par}), 1.0);
    print_ratio("ours / md5sum sequential", ours, seq, 1.0);
    print_ratio("ours / xargs -0 -P6 md5sum", ours, par1, 1.0);
    print_ratio(fmt::format("ours / xargs -0 -P6 -n {} md5sum", batch), ours, par, 1.0);
    if (openssl_rate > 0) {
        std::cout << fmt::format("    share of {} cores x OpenSSL MD5 ({}/s per core): {:.1f} %\n", cores,
                                 lorv::fmt_bytes(openssl_rate), 100.0 * rate / (cores * openssl_rate));
    }
}

struct DownloadRun {
    double wall = 0;
    double cpu = 0;
    double inner = 0;
    std::uint64_t peak_kib = 0;
};

void bench_downloads(const Tree& tree, const std::string& base_url, const fs::path& scratch,
                     const fs::path& self, double curl_target) {
    const auto dest = scratch / ("dest-" + tree.name);
    const auto clean = [&] {
        fs::remove_all(dest);
        run("sync");
    };
    const auto pairs_file = scratch / (tree.name + "-pairs.json");
    write_file_list(pairs_file, tree.files);

    // curl: 5 transfers at a time, verifies nothing.
    const auto curl_config = scratch / (tree.name + "-curl.txt");
    {
        std::ofstream out(curl_config);
        for (const auto& f : tree.files) {
            const auto rel = f[0].get<std::string>();
            out << "url = \"" << base_url << rel << "\"\noutput = \"" << (dest / rel).string() << "\"\n";
        }
    }
    // aria2c: 5 downloads at a time, each checked against its MD5.
    const auto aria_input = scratch / (tree.name + "-aria2.txt");
    {
        std::ofstream out(aria_input);
        for (const auto& f : tree.files) {
            const auto rel = f[0].get<std::string>();
            out << base_url << rel << "\n  out=" << rel << "\n  checksum=md5=" << f[1].get<std::string>()
                << "\n";
        }
    }

    const auto ours_once = [&] {
        clean();
        const auto out_file = scratch / "ours-result.txt";
        const auto t = timed_run(shell_quote(self.string()) + " download " + shell_quote(base_url) + " " +
                                 shell_quote(pairs_file.string()) + " " + shell_quote(dest.string()) + " > " +
                                 shell_quote(out_file.string()));
        DownloadRun r;
        r.wall = t.wall;
        r.cpu = t.cpu;
        std::istringstream in(read_text(out_file));
        std::string tag;
        std::size_t ok = 0, total = 0;
        in >> tag >> ok >> total >> r.inner >> r.peak_kib;
        if (tag != "RESULT" || ok != total) {
            throw std::runtime_error(fmt::format("our download failed: {} of {} files", ok, total));
        }
        return r;
    };
    const auto curl_once = [&] {
        clean();
        return timed_run("curl -s -f --parallel --parallel-max 5 --create-dirs -K " +
                         shell_quote(curl_config.string()) + " 2>/dev/null");
    };
    // aria2c is far slower here; past the cap it is stopped and reported as "more than".
    const auto aria_once = [&](double cap) {
        clean();
        return timed_run(
            "timeout -k 5 " + fmt::format("{:.0f}", cap) + " aria2c -q -i " +
            shell_quote(aria_input.string()) + " -d " + shell_quote(dest.string()) +
            " -j5 -x1 -s1 --file-allocation=none --allow-overwrite=true --auto-file-renaming=false "
            "--console-log-level=error --summary-interval=0 --download-result=hide; "
            "rc=$?; [ $rc -eq 124 ] && exit 0; exit $rc");
    };

    // curl and ours interleaved, best of three each, so that a busy moment of the shared
    // machine hits both alike; aria2c is an order of magnitude slower here, so once is enough.
    DownloadRun ours{1e300, 1e300, 1e300, 0};
    Timing curl;
    for (int round = 0; round < 3; ++round) {
        const auto c = curl_once();
        curl.wall = std::min(curl.wall, c.wall);
        curl.cpu = std::min(curl.cpu, c.cpu);
        const auto r = ours_once();
        ours.wall = std::min(ours.wall, r.wall);
        ours.cpu = std::min(ours.cpu, r.cpu);
        ours.inner = std::min(ours.inner, r.inner);
        ours.peak_kib = std::max(ours.peak_kib, r.peak_kib);
    }
    const double aria_cap = std::max(60.0, 10 * ours.wall);
    const auto aria = aria_once(aria_cap);
    const bool aria_capped = aria.wall >= aria_cap - 0.5;
    clean();

    std::cout << fmt::format("  download, {} ({} files, {}), from the local nginx:\n", tree.name,
                             tree.files.size(), lorv::fmt_bytes(static_cast<double>(tree.bytes)));
    const auto line = [&](const char* label, const Timing& t, const char* note) {
        std::cout << fmt::format("    {:<34}{:8.3f} s   {:>10}/s   client CPU {:6.2f} s{}\n", label, t.wall,
                                 lorv::fmt_bytes(static_cast<double>(tree.bytes) / t.wall), t.cpu, note);
    };
    line("curl --parallel --parallel-max 5", curl, "   (verifies nothing)");
    if (aria_capped) {
        std::cout << fmt::format("    {:<34}{:8.3f} s   (stopped at this cap: slower than that)\n",
                                 "aria2c -j5 with MD5 checks", aria.wall);
    } else {
        line("aria2c -j5 with MD5 checks", aria, "");
    }
    line("ours (download_all, verifying)", {ours.wall, ours.cpu}, "");
    std::cout << fmt::format(
        "    (ours: download_all alone {:.3f} s; the rest is process start and manifest load)\n", ours.inner);
    print_ratio("ours / curl, wall time", ours.wall, curl.wall, curl_target);
    print_ratio("ours / aria2c, wall time", ours.wall, aria.wall, 1.0);
    std::cout << fmt::format(
        "    ours / curl, client CPU time                 {:7.3f}x   (ours hashes every byte)\n",
        ours.cpu / curl.cpu);
    std::cout << fmt::format("    peak resident memory of our download: {:.1f} MiB   target <= 64 MiB   {}\n",
                             static_cast<double>(ours.peak_kib) / 1024.0,
                             ours.peak_kib <= 64 * 1024 ? "MET" : "MISSED");
}

// The whole window (ring, status posts per chunk, news) against the same update run with no
// window, on one tree: manifest, check of an empty folder, probes and downloads in both.
void bench_window(const Tree& tree, const std::string& base_url, const fs::path& nginx_root,
                  const fs::path& scratch, const fs::path& self) {
    const auto manifest = nginx_root / (tree.name + "-index.json");
    { std::ofstream(manifest) << json{{"url", base_url}, {"files", tree.files}}.dump(); }
    const auto manifest_url =
        base_url.substr(0, base_url.rfind('/', base_url.size() - 2) + 1) + tree.name + "-index.json";
    const auto dest = scratch / ("window-" + tree.name);
    const auto once = [&](const char* mode) {
        fs::remove_all(dest);
        run("sync");
        const auto out_file = scratch / "run-result.txt";
        const auto t = timed_run(shell_quote(self.string()) + " " + mode + " " + shell_quote(manifest_url) +
                                 " " + shell_quote(dest.string()) + " > " + shell_quote(out_file.string()));
        std::istringstream in(read_text(out_file));
        std::string tag;
        double inner = 0, span = 0, peak = 0, gap = 0;
        long ring = 0;
        in >> tag >> inner >> span >> peak >> gap >> ring;
        if (tag.empty()) throw std::runtime_error(std::string("the ") + mode + " run did not finish");
        return std::tuple{t.wall, gap, ring};
    };
    // Interleaved, best of two each, so that a busy moment hits both alike.
    double window = 1e300, engine = 1e300, stall = 0;
    long frames = 0;
    for (int round = 0; round < 2; ++round) {
        engine = std::min(engine, std::get<0>(once("engine")));
        const auto [wall, gap, ring] = once("window");
        if (wall < window) window = wall, stall = gap, frames = ring;
    }
    fs::remove_all(dest);
    std::cout << fmt::format("  the whole update run of the {} tree into an empty folder:\n", tree.name);
    std::cout << fmt::format("    {:<34}{:8.3f} s\n", "no window (engine alone)", engine);
    std::cout << fmt::format("    {:<34}{:8.3f} s\n", "the window, off screen", window);
    std::cout << fmt::format(
        "    longest UI-thread stall {:.0f} ms, ring redrawn with a new value {} times\n", stall, frames);
    print_ratio("window / engine alone, wall time", window, engine, 1.10);
}

// ---- the targets: every contender once per round, medians ----

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One tree's figures from every round, each a whole process's wall time (spans for the record).
struct TreeFigures {
    std::vector<double> curl, md5sum_seq, md5sum_par, check, engine, window, window_span, engine_span;
    std::vector<double> download, sized_download;  // the list of files, without and with sizes
    std::vector<double> check_span;                // check_all alone, inside its process
    double stall_ms = 0;
    std::uint64_t peak_kib = 0;

    // Round i's two-step way: curl, then the faster md5sum of that round.
    double two_step(std::size_t i) const { return curl[i] + faster_md5sum(i); }
    double faster_md5sum(std::size_t i) const { return std::min(md5sum_seq[i], md5sum_par[i]); }
    std::vector<double> two_steps() const {
        std::vector<double> v;
        for (std::size_t i = 0; i < curl.size(); ++i) v.push_back(two_step(i));
        return v;
    }
    std::vector<double> faster_md5sums() const {
        std::vector<double> v;
        for (std::size_t i = 0; i < curl.size(); ++i) v.push_back(faster_md5sum(i));
        return v;
    }
};

// One whole run of the program (window or engine alone) into an empty folder; the fields of
// its result line after the tag.
std::vector<double> whole_run(const fs::path& self, const char* mode, const std::string& manifest_url,
                              const fs::path& dest, const fs::path& scratch) {
    fs::remove_all(dest);
    run("sync");
    const auto out_file = scratch / "run-result.txt";
    // Qt's notes on stderr (no runtime folder off screen) would break up the table.
    try {
        timed_run(shell_quote(self.string()) + " " + mode + " " + shell_quote(manifest_url) + " " +
                  shell_quote(dest.string()) + " > " + shell_quote(out_file.string()) + " 2>> " +
                  shell_quote((scratch / "runs-stderr.txt").string()));
    } catch (const std::exception&) {
        // Why it failed is in the run's log, which goes with the scratch folder.
        run("grep -v '\\[INFO\\] OK: ' " + shell_quote((dest / "LorvOnline.log").string()) +
            " | tail -n 20 >&2");
        throw;
    }
    std::istringstream in(read_text(out_file));
    std::string tag;
    in >> tag;
    std::vector<double> fields;
    for (double f; in >> f;) fields.push_back(f);
    if (tag.empty() || fields.size() < 3)
        throw std::runtime_error(std::string("the ") + mode + " run did not finish");
    fs::remove_all(dest);
    return fields;
}

void round_of(const Tree& tree, const std::string& base_url, const fs::path& nginx_root,
              const fs::path& scratch, const fs::path& self, TreeFigures& fig) {
    const auto curl_dest = scratch / ("curl-" + tree.name);
    const auto curl_config = scratch / (tree.name + "-curl.txt");
    if (!fs::exists(curl_config)) {
        std::ofstream out(curl_config);
        for (const auto& f : tree.files) {
            const auto rel = f[0].get<std::string>();
            out << "url = \"" << base_url << rel << "\"\noutput = \"" << (curl_dest / rel).string() << "\"\n";
        }
    }
    const auto manifest = nginx_root / (tree.name + "-index.json");
    if (!fs::exists(manifest))
        std::ofstream(manifest) << json{{"url", base_url}, {"files", tree.files}}.dump();
    const auto manifest_url =
        base_url.substr(0, base_url.rfind('/', base_url.size() - 2) + 1) + tree.name + "-index.json";

    // The two-step way: fetch everything with curl, then check what it wrote with md5sum.
    fs::remove_all(curl_dest);
    run("sync");
    fig.curl.push_back(timed("curl -s -f --parallel --parallel-max 5 --create-dirs -K " +
                             shell_quote(curl_config.string()) + " 2>/dev/null"));
    const auto cd = "cd " + shell_quote(curl_dest.string()) + " && ";
    // "-n" with a 24th of the list really hashes six at a time, also on a tree of few names.
    const auto batch = std::max<std::size_t>(1, tree.files.size() / 24);
    fig.md5sum_seq.push_back(timed(cd + "find . -type f -print0 | xargs -0 md5sum > /dev/null"));
    fig.md5sum_par.push_back(
        timed(cd + fmt::format("find . -type f -print0 | xargs -0 -P6 -n {} md5sum > /dev/null", batch)));

    // Our integrity check of the same up-to-date files, in a fresh process as md5sum runs.
    const auto pairs = scratch / (tree.name + "-pairs.json");
    const auto sized_pairs = scratch / (tree.name + "-sized-pairs.json");
    if (!fs::exists(pairs)) write_file_list(pairs, tree.files);
    if (!fs::exists(sized_pairs)) write_file_list(sized_pairs, tree.sized_files);
    const auto check_out = scratch / "check-result.txt";
    fig.check.push_back(timed(shell_quote(self.string()) + " check " + shell_quote(pairs.string()) + " " +
                              shell_quote(curl_dest.string()) + " > " + shell_quote(check_out.string())));
    {
        std::istringstream in(read_text(check_out));
        std::string tag;
        double outdated = 0, span = 0;
        in >> tag >> outdated >> span;
        fig.check_span.push_back(span);
    }
    fs::remove_all(curl_dest);

    // Our verified download of the same list of files, in a fresh process as curl runs: with the
    // sizes listed (no probes) and without (a probe per file).
    const auto dest = scratch / ("run-" + tree.name);
    for (const auto& [list, times] :
         {std::pair{&sized_pairs, &fig.sized_download}, {&pairs, &fig.download}}) {
        fs::remove_all(dest);
        run("sync");
        times->push_back(timed(shell_quote(self.string()) + " download " + shell_quote(base_url) + " " +
                               shell_quote(list->string()) + " " + shell_quote(dest.string()) +
                               " > /dev/null"));
    }
    fs::remove_all(dest);

    const auto engine = whole_run(self, "engine", manifest_url, dest, scratch);
    fig.engine.push_back(engine[0]);
    fig.engine_span.push_back(engine[1]);
    const auto window = whole_run(self, "window", manifest_url, dest, scratch);
    fig.window.push_back(window[0]);
    fig.window_span.push_back(window[1]);
    fig.peak_kib = std::max(
        {fig.peak_kib, static_cast<std::uint64_t>(engine[2]), static_cast<std::uint64_t>(window[2])});
    if (window.size() > 3) fig.stall_ms = std::max(fig.stall_ms, window[3]);
}

std::string load_average() {
    std::istringstream in(read_text("/proc/loadavg"));
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// One target's verdict in one run of the targets.
struct Verdict {
    std::string target, figure, limit;
    bool met;
};

std::vector<Verdict> bench_targets(const Tree& large, const Tree& small, const std::string& large_url,
                                   const std::string& small_url, const fs::path& nginx_root,
                                   const fs::path& scratch, const fs::path& self, int rounds) {
    TreeFigures fl, fs_;
    const std::string load_before = load_average();
    for (int round = 1; round <= rounds; ++round) {
        round_of(large, large_url, nginx_root, scratch, self, fl);
        round_of(small, small_url, nginx_root, scratch, self, fs_);
        std::cout << fmt::format(
            "  round {}/{}: large download {:.2f} s, window {:.2f} s; small download {:.2f} s, window {:.2f} "
            "s "
            "(load {})\n",
            round, rounds, fl.sized_download.back(), fl.window.back(), fs_.sized_download.back(),
            fs_.window.back(), load_average());
    }

    const auto tree_line = [](const Tree& t, const TreeFigures& f) {
        return fmt::format(
            "  {:<6} {:>6} files {:>9}   curl {:6.3f} s   md5sum {:6.3f} s   -P6 md5sum {:6.3f} s   check "
            "{:6.3f} s (check_all alone {:6.3f} s)\n"
            "                                   download {:6.3f} s, with sizes listed {:6.3f} s\n"
            "                                   engine {:6.3f} s (download span {:6.3f} s)   window {:6.3f} "
            "s (download span {:6.3f} s)\n",
            t.name, t.files.size(), lorv::fmt_bytes(static_cast<double>(t.bytes)), median(f.curl),
            median(f.md5sum_seq), median(f.md5sum_par), median(f.check), median(f.check_span),
            median(f.download), median(f.sized_download), median(f.engine), median(f.engine_span),
            median(f.window), median(f.window_span));
    };
    std::cout << fmt::format("\n== medians of {} round(s), each a whole process; load before {}, after {}\n",
                             rounds, load_before, load_average());
    std::cout << tree_line(large, fl) << tree_line(small, fs_);

    std::vector<Verdict> rows;
    // The median of the rounds' ratios: each round times both sides within seconds of each
    // other, so a busy moment of the machine weighs on both alike.
    const auto ratio_row = [&](std::string what, const std::vector<double>& ours,
                               const std::vector<double>& theirs, double limit) {
        std::vector<double> ratios;
        int met_rounds = 0;
        for (std::size_t i = 0; i < ours.size(); ++i) {
            ratios.push_back(ours[i] / theirs[i]);
            met_rounds += ratios.back() <= limit ? 1 : 0;
        }
        const double r = median(ratios);
        rows.push_back({std::move(what),
                        fmt::format("{:.3f} s / {:.3f} s, {:.2f}x ({}/{} rounds)", median(ours),
                                    median(theirs), r, met_rounds, ratios.size()),
                        fmt::format("<= {:.2f}x", limit), r <= limit});
    };
    ratio_row("1 large: download / (curl + faster md5sum)", fl.download, fl.two_steps(), 0.90);
    ratio_row("1 large, sizes listed: download / (curl + md5sum)", fl.sized_download, fl.two_steps(), 0.75);
    ratio_row("2 small: download / (curl + faster md5sum)", fs_.download, fs_.two_steps(), 1.25);
    ratio_row("2 small, sizes listed: download / (curl + md5sum)", fs_.sized_download, fs_.two_steps(), 1.0);
    ratio_row("3 large: whole run, window / engine alone", fl.window, fl.engine, 1.10);
    ratio_row("3 small: whole run, window / engine alone", fs_.window, fs_.engine, 1.10);
    const double stall = std::max(fl.stall_ms, fs_.stall_ms);
    rows.push_back(
        {"3 longest UI-thread stall, both trees", fmt::format("{:.0f} ms", stall), "<= 50 ms", stall <= 50});
    const double peak = static_cast<double>(std::max(fl.peak_kib, fs_.peak_kib)) / 1024.0;
    rows.push_back(
        {"3 peak resident memory of a run", fmt::format("{:.1f} MiB", peak), "<= 64 MiB", peak <= 64});
    ratio_row("4 large: integrity check / faster md5sum", fl.check, fl.faster_md5sums(), 1.0);
    ratio_row("4 small: integrity check / faster md5sum", fs_.check, fs_.faster_md5sums(), 1.0);

    std::cout << fmt::format("\n  {:<52} {:<44} {:<10} {}\n", "target", "figure (rounds within the limit)",
                             "limit", "");
    for (const auto& r : rows)
        std::cout << fmt::format("  {:<52} {:<44} {:<10} {}\n", r.target, r.figure, r.limit,
                                 r.met ? "met" : "not met");
    return rows;
}

// The verdicts of several runs of the targets side by side: which ones flipped.
void report_flips(const std::vector<std::vector<Verdict>>& runs) {
    if (runs.size() < 2) return;
    std::size_t flipped = 0;
    std::cout << fmt::format("\n== verdicts over {} runs of the targets\n", runs.size());
    for (std::size_t t = 0; t < runs[0].size(); ++t) {
        std::string seen;
        int met = 0;
        for (const auto& run : runs) {
            seen += run[t].met ? 'M' : '-';
            met += run[t].met ? 1 : 0;
        }
        const bool flip = met != 0 && met != static_cast<int>(runs.size());
        flipped += flip ? 1 : 0;
        std::cout << fmt::format("  {:<52} {}{}\n", runs[0][t].target, seen, flip ? "   flipped" : "");
    }
    std::cout << fmt::format("  {} of {} verdicts flipped between runs (M: met)\n", flipped, runs[0].size());
}

// `scale_only`: the manifests of many entries, without the trees.
// ---- a start with nothing to do ----

// Drops the page cache, when this process may: a cold start reads from the disk.
bool drop_page_cache() {
    run("sync");
    std::ofstream drop("/proc/sys/vm/drop_caches");
    drop << "3\n";
    drop.flush();
    return static_cast<bool>(drop);
}

// 20 000 files of 4 GiB in all, every one current, 100 of them (20 MB) in the client's folder,
// which is always hashed; the start with QUICK_CHECK on (the record made by a first start)
// against one with it off, the whole process timed, warm and with the page cache dropped
// before each cold start. The median of `rounds` rounds; target: quick <= 0.1 x full.
bool bench_start(const std::string& base_url, const fs::path& nginx_root, const fs::path& scratch,
                 const fs::path& self, int rounds) {
    const auto install = scratch / "start";
    double begun = now_seconds();
    auto tree = generate("start", install, 20000, 4096 * MiB, {}, 3);
    fs::rename(install / "pkg000", install / "runtime");
    for (auto& entry : tree.files) {
        auto path = entry[0].get<std::string>();
        if (path.starts_with("pkg000/")) entry[0] = "runtime/" + path.substr(7);
    }
    std::cout << fmt::format("generated 20 000 files, {:.2f} GiB, in {:.1f} s\n",
                             static_cast<double>(tree.bytes) / (1024.0 * MiB), now_seconds() - begun);
    {
        std::ofstream out(nginx_root / "start.json", std::ios::binary);
        out << json{{"url", base_url + "start/"}, {"files", tree.files}}.dump();
    }
    // The floor of both: the process, its session and a manifest that lists nothing.
    {
        std::ofstream(nginx_root / "start-empty.json")
            << json{{"url", base_url}, {"files", json::array()}}.dump();
    }
    const auto manifest_url = base_url + "start.json";
    const auto start_in = [&](const std::string& manifest, const fs::path& folder, const char* mode) {
        return timed_run(shell_quote(self.string()) + " start " + shell_quote(manifest) + " " +
                         shell_quote(folder.string()) + " " + mode + " >/dev/null")
            .wall;
    };
    const auto start = [&](const char* mode) { return start_in(manifest_url, install, mode); };
    const auto floor = [&] {
        return start_in(base_url + "start-empty.json", scratch / "start-empty", "quick");
    };
    // The first quick start hashes all and makes the record; a record vouches only for files
    // older than the second before it was written.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    start("quick");
    const bool cold = drop_page_cache();
    if (!cold) std::cout << "(not root: no cold rounds, the page cache cannot be dropped)\n";
    std::vector<double> quick_warm, full_warm, quick_cold, full_cold, floor_warm, floor_cold;
    for (int r = 0; r < rounds; ++r) {
        if (cold) {
            drop_page_cache();
            floor_cold.push_back(floor());
            drop_page_cache();
            quick_cold.push_back(start("quick"));
            drop_page_cache();
            full_cold.push_back(start("full"));
        } else {
            start("full");
        }
        full_warm.push_back(start("full"));
        quick_warm.push_back(start("quick"));
        floor_warm.push_back(floor());
        std::cout << fmt::format("  round {}: warm quick {:.3f} s full {:.3f} s", r + 1, quick_warm.back(),
                                 full_warm.back());
        if (cold)
            std::cout << fmt::format("; cold quick {:.3f} s full {:.3f} s", quick_cold.back(),
                                     full_cold.back());
        std::cout << "\n";
    }
    bool met = true;
    const auto row = [&](const char* label, const std::vector<double>& quick,
                         const std::vector<double>& full) {
        const double q = median(quick), f = median(full), ratio = q / f;
        met = met && ratio <= 0.1;
        std::cout << fmt::format("  {:<44}{:8.3f} s {:8.3f} s {:7.3f}x  (target <= 0.10: {})\n", label, q, f,
                                 ratio, ratio <= 0.1 ? "met" : "NOT MET");
    };
    std::cout << fmt::format("  {:<44}{:>10}{:>11}{:>9}\n", "no-op start, whole process, median", "quick",
                             "full", "ratio");
    row("warm", quick_warm, full_warm);
    if (cold) row("cold (page cache dropped before each)", quick_cold, full_cold);
    std::cout << fmt::format("  {:<44}{:8.3f} s warm{}\n", "floor: the same start of an empty manifest",
                             median(floor_warm),
                             cold ? fmt::format(", {:.3f} s cold", median(floor_cold)) : std::string());
    std::error_code ec;
    fs::remove_all(install, ec);
    return met;
}

int bench_main(const fs::path& self, bool scale_only, bool start_only) {
    const auto scratch = fs::temp_directory_path() / fmt::format("lorv-bench-{}", std::random_device{}());
    const auto nginx_state = scratch / "nginx";
    struct Cleanup {
        fs::path scratch, state;
        ~Cleanup() {
            run(shell_quote(LORV_NGINX_SCRIPT) + " stop " + shell_quote(state.string()) + " >/dev/null 2>&1");
            std::error_code ec;
            fs::remove_all(scratch, ec);
        }
    } cleanup{scratch, nginx_state};

    std::cout << fmt::format("machine: {} cores; scratch {}\n", std::thread::hardware_concurrency(),
                             scratch.string());
    fs::create_directories(scratch);
    if (run(shell_quote(LORV_NGINX_SCRIPT) + " start " + shell_quote(nginx_state.string()) +
            " --http --workers 1") != 0) {
        throw std::runtime_error("nginx did not start");
    }
    const auto port = [&] {
        std::string p = read_text(nginx_state / "port");
        while (!p.empty() && (p.back() == '\n' || p.back() == ' ')) p.pop_back();
        return p;
    }();
    const char* rounds_text = std::getenv("BENCH_ROUNDS");
    const int rounds = std::max(1, rounds_text != nullptr ? std::atoi(rounds_text) : 7);
    if (start_only) {
        std::cout << "\n== a start with nothing to do: QUICK_CHECK on against the full check\n";
        return bench_start("http://127.0.0.1:" + port + "/", nginx_state / "root", scratch, self, rounds) ? 0
                                                                                                          : 1;
    }
    std::cout << "\n== manifests of 200 000 and 1 000 000 entries\n";
    bench_manifest_scale("http://127.0.0.1:" + port + "/", nginx_state / "root", scratch, self);
    if (scale_only) return 0;

    double start = now_seconds();
    const auto large = generate("large", scratch / "large", 2000, 1024 * MiB,
                                {105 * MiB, 115 * MiB, 125 * MiB, 135 * MiB}, 1);
    const auto small = generate("small", scratch / "small", 20000, 200 * MiB, {}, 2);
    std::cout << fmt::format("generated both trees in {:.1f} s\n", now_seconds() - start);

    // BENCH_RUNS=2 runs the targets twice on the same trees and says which verdicts differ.
    const char* runs_text = std::getenv("BENCH_RUNS");
    const int runs = std::max(1, runs_text != nullptr ? std::atoi(runs_text) : 1);
    const char* details_text = std::getenv("BENCH_DETAILS");
    const bool details = details_text != nullptr && std::string(details_text) == "1";

    fs::create_directory_symlink(large.dir, nginx_state / "root" / "large");
    fs::create_directory_symlink(small.dir, nginx_state / "root" / "small");
    const auto large_url = "http://127.0.0.1:" + port + "/large/";
    const auto small_url = "http://127.0.0.1:" + port + "/small/";
    std::vector<std::vector<Verdict>> verdicts;
    for (int r = 1; r <= runs; ++r) {
        std::cout << fmt::format(
            "\n== the targets, run {}/{} (plain HTTP, nginx on 127.0.0.1; every contender once per round)\n",
            r, runs);
        verdicts.push_back(
            bench_targets(large, small, large_url, small_url, nginx_state / "root", scratch, self, rounds));
    }
    report_flips(verdicts);
    std::cout << "\n== a start with nothing to do: QUICK_CHECK on against the full check\n";
    bench_start("http://127.0.0.1:" + port + "/", nginx_state / "root", scratch, self, rounds);
    if (!details) return 0;

    const double openssl_rate = openssl_md5_bytes_per_second();
    std::cout << "\n== integrity check of an up-to-date tree\n";
    bench_hashing(large, openssl_rate);
    bench_hashing(small, openssl_rate);
    std::cout << "\n== download of the whole tree into an empty folder\n";
    bench_downloads(large, large_url, scratch, self, 1.25);
    bench_downloads(small, small_url, scratch, self, 2.0);
    std::cout << "\n== the whole window against the engine alone\n";
    bench_window(large, large_url, nginx_state / "root", scratch, self);
    bench_window(small, small_url, nginx_state / "root", scratch, self);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 5 && std::string(argv[1]) == "download") return download_main(argv[2], argv[3], argv[4]);
        if (argc == 4 && std::string(argv[1]) == "window") return window_main(argv[2], argv[3]);
        if (argc == 4 && std::string(argv[1]) == "engine") return engine_run_main(argv[2], argv[3]);
        if (argc == 4 && std::string(argv[1]) == "manifest") return manifest_main(argv[2], argv[3]);
        if (argc == 5 && std::string(argv[1]) == "start")
            return start_run_main(argv[2], argv[3], std::string(argv[4]) == "quick");
        if (argc == 4 && std::string(argv[1]) == "check") return check_main(argv[2], argv[3]);
        std::cout << std::unitbuf;  // our lines and the tools' stay in order
        const bool scale_only = argc == 2 && std::string(argv[1]) == "manifest-scale";
        const bool start_only = argc == 2 && std::string(argv[1]) == "start";
        return bench_main(fs::canonical("/proc/self/exe"), scale_only, start_only);
    } catch (const std::exception& e) {
        std::cerr << "bench_update: " << e.what() << "\n";
        return 1;
    }
}
