// The update engine against the usual command-line tools, side by side on the same trees:
// hashing an up-to-date tree (md5sum, sequential and 6-way parallel) and downloading a whole
// tree from a local nginx (curl --parallel, aria2c -j5 with MD5 checks), plus the peak
// resident memory of our download. Every figure is printed with its ratio and its target.
//
//   bench_update                 the whole benchmark (a few minutes)
//   bench_update download BASE_URL PAIRS_JSON DEST
//                                one download run in a fresh process (used by the above, so
//                                that its peak memory is its own)
//   bench_update window MANIFEST_URL DEST
//   bench_update engine MANIFEST_URL DEST
//                                one whole update run (manifest, check, downloads) with the
//                                window off screen, or with no window at all, likewise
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

#include "app/config.h"
#include "app/log.h"
#include "update/downloader.h"
#include "update/format.h"
#include "update/http_session.h"
#include "update/integrity_checker.h"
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

std::uint64_t peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
    }
    return 0;
}

// ---- deterministic trees ----

struct Tree {
    std::string name;
    fs::path dir;
    json files = json::array();  // manifest entries [path, md5]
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
    Tree tree{name, dir, json::array(), 0};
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
        tree.files.push_back(json::array({rel, md5.hex_digest()}));
        tree.bytes += sizes[i];
    }
    return tree;
}

// ---- one download run, in its own process ----

int download_main(const std::string& base_url, const fs::path& pairs_file, const fs::path& dest) {
    const auto files = json::parse(read_text(pairs_file));
    std::vector<lorv::OutdatedPair> pairs;
    pairs.reserve(files.size());
    for (const auto& f : files) pairs.push_back(lorv::read_manifest_entry(f));
    fs::create_directories(dest);
    fs::current_path(dest);
    // The log file gets its "OK: {path}" line per file, as in the program.
    lorv::log().add_output(std::make_shared<lorv::RotatingFileOutput>(dest / "bench.log"));

    auto session = lorv::make_session();
    lorv::Downloader downloader(session, base_url);
    std::atomic<std::uint64_t> sink{0};
    const double start = now_seconds();
    const auto result = downloader.download_all(pairs, [&] {
        // What the window's progress callback does per chunk: stats and the info text.
        const auto s = downloader.stats();
        const auto text =
            s.bytes_total > 0
                ? fmt::format("{} / {}\n{}/s  -  ETA {}", lorv::fmt_bytes(static_cast<double>(s.bytes_done)),
                              lorv::fmt_bytes(static_cast<double>(s.bytes_total)), lorv::fmt_bytes(s.speed),
                              lorv::fmt_eta(s.eta))
                : fmt::format("{}/{} arquivos", downloader.files_done(), downloader.files_total());
        sink += text.size();
    });
    const double elapsed = now_seconds() - start;
    std::cout << fmt::format("RESULT {} {} {:.3f} {}\n", result.ok, result.total, elapsed, peak_rss_kib());
    return result.ok == result.total ? 0 : 1;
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
        const double start = now_seconds();
        const auto outdated =
            lorv::IntegrityChecker::check_all(tree.files, [&](std::size_t done, std::size_t total) {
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
    { std::ofstream(pairs_file) << tree.files.dump(); }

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
void bench_window(const Tree& tree, const std::string& base_url, const fs::path& nginx_root, const fs::path& scratch,
                  const fs::path& self) {
    const auto manifest = nginx_root / (tree.name + "-index.json");
    { std::ofstream(manifest) << json{{"url", base_url}, {"files", tree.files}}.dump(); }
    const auto manifest_url = base_url.substr(0, base_url.rfind('/', base_url.size() - 2) + 1) + tree.name + "-index.json";
    const auto dest = scratch / ("window-" + tree.name);
    const auto once = [&](const char* mode) {
        fs::remove_all(dest);
        run("sync");
        const auto out_file = scratch / "run-result.txt";
        const auto t = timed_run(shell_quote(self.string()) + " " + mode + " " + shell_quote(manifest_url) + " " +
                                 shell_quote(dest.string()) + " > " + shell_quote(out_file.string()));
        std::istringstream in(read_text(out_file));
        std::string tag;
        double inner = 0, gap = 0;
        long ring = 0;
        in >> tag >> inner >> gap >> ring;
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
    std::cout << fmt::format("    longest UI-thread stall {:.0f} ms, ring redrawn with a new value {} times\n", stall,
                             frames);
    print_ratio("window / engine alone, wall time", window, engine, 1.10);
}

int bench_main(const fs::path& self) {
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
    double start = now_seconds();
    const auto large = generate("large", scratch / "large", 2000, 1024 * MiB,
                                {105 * MiB, 115 * MiB, 125 * MiB, 135 * MiB}, 1);
    const auto small = generate("small", scratch / "small", 20000, 200 * MiB, {}, 2);
    std::cout << fmt::format("generated both trees in {:.1f} s\n", now_seconds() - start);

    const double openssl_rate = openssl_md5_bytes_per_second();
    std::cout << "\n== integrity check of an up-to-date tree\n";
    bench_hashing(large, openssl_rate);
    bench_hashing(small, openssl_rate);

    if (run(shell_quote(LORV_NGINX_SCRIPT) + " start " + shell_quote(nginx_state.string()) +
            " --http --workers 1") != 0) {
        throw std::runtime_error("nginx did not start");
    }
    fs::create_directory_symlink(large.dir, nginx_state / "root" / "large");
    fs::create_directory_symlink(small.dir, nginx_state / "root" / "small");
    const auto port = [&] {
        std::string p = read_text(nginx_state / "port");
        while (!p.empty() && (p.back() == '\n' || p.back() == ' ')) p.pop_back();
        return p;
    }();
    std::cout << "\n== download of the whole tree into an empty folder (plain HTTP, nginx on 127.0.0.1)\n";
    const auto large_url = "http://127.0.0.1:" + port + "/large/";
    const auto small_url = "http://127.0.0.1:" + port + "/small/";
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
        std::cout << std::unitbuf;  // our lines and the tools' stay in order
        return bench_main(fs::canonical("/proc/self/exe"));
    } catch (const std::exception& e) {
        std::cerr << "bench_update: " << e.what() << "\n";
        return 1;
    }
}
