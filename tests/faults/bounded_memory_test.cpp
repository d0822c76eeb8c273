// Outside input built to exhaust the launcher, against the whole window in this process: a
// manifest that unpacks to a gigabyte, a feed of a million items, a body of 800 000 characters
// without a break, a small PNG of 5600 x 5600 pixels. Each runs in a test process of its own,
// whose peak memory (VmHWM) stays below 150 MiB, while the UI thread never goes 100 ms without
// turning its event loop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <QLabel>
#include <QScrollArea>
#include <QTimer>
#include <chrono>
#include <fstream>
#include <functional>

#include "frame/config.h"
#include "qt_test.h"
#include "support/test_support.h"
#include "test_server.h"
#include "ui/main_window.h"
#include "ui/news/news_card.h"
#include "ui/wrapped_label.h"
#include "widget_peers.h"

namespace lorv {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t MIB = 1024 * 1024;
constexpr std::uint64_t PEAK_LIMIT = 150 * MIB;
constexpr auto BLOCK_LIMIT = 100ms;

// A field of /proc/self/status in bytes ("VmHWM", "VmRSS").
std::uint64_t status_bytes(const std::string& field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(field + ":")) return std::stoull(line.substr(field.size() + 1)) * 1024;
    }
    return 0;
}

// The UI thread's heartbeat: a timer every 10 ms, and the longest stretch between two beats in
// which the thread was kept from its event loop. The time the thread waited for a processor
// (the kernel's run-queue time, in /proc/thread-self/schedstat) is taken off: on a machine busy
// with other work that is the machine's delay, not a block of the program's.
class Heartbeat {
public:
    Heartbeat() {
        last_ = now();
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { beat(); });
        timer_.start(10);
    }

    std::chrono::nanoseconds longest_block() const { return longest_; }
    std::chrono::nanoseconds longest_gap() const { return longest_gap_; }

private:
    struct Reading {
        std::chrono::steady_clock::time_point at;
        std::chrono::nanoseconds waited_for_cpu;
    };
    static Reading now() {
        std::ifstream in("/proc/thread-self/schedstat");
        long long on_cpu = 0, waiting = 0;
        in >> on_cpu >> waiting;
        return {std::chrono::steady_clock::now(), std::chrono::nanoseconds(waiting)};
    }
    void beat() {
        const auto reading = now();
        const auto gap = reading.at - last_.at;
        longest_gap_ = std::max<std::chrono::nanoseconds>(longest_gap_, gap);
        longest_ = std::max<std::chrono::nanoseconds>(longest_,
                                                      gap - (reading.waited_for_cpu - last_.waited_for_cpu));
        last_ = reading;
    }

    QTimer timer_;
    Reading last_;
    std::chrono::nanoseconds longest_{0};
    std::chrono::nanoseconds longest_gap_{0};
};

// A gzip stream made as it is sent: `pattern` over and over, up to `total` bytes once unpacked
// (about a thousandth of that compressed).
class GzipBomb {
public:
    GzipBomb(std::string pattern, std::string head, std::uint64_t total)
        : pattern_(std::move(pattern)), head_(std::move(head)), total_(total) {
        deflateInit2(&z_, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);  // 15 + 16: a gzip wrapper
    }
    ~GzipBomb() { deflateEnd(&z_); }
    GzipBomb(const GzipBomb&) = delete;
    GzipBomb& operator=(const GzipBomb&) = delete;

    // The next piece of the compressed stream; empty at its end.
    std::string next() {
        std::string input;
        if (made_ == 0) input = head_;
        while (input.size() < 4 * MIB && made_ + input.size() < total_) input += pattern_;
        if (made_ + input.size() > total_) input.resize(total_ - made_);
        made_ += input.size();
        const bool last = made_ >= total_;
        std::string out(input.size() / 2 + 1024, '\0');
        z_.next_in = reinterpret_cast<Bytef*>(input.data());
        z_.avail_in = static_cast<uInt>(input.size());
        std::string sent;
        do {
            z_.next_out = reinterpret_cast<Bytef*>(out.data());
            z_.avail_out = static_cast<uInt>(out.size());
            deflate(&z_, last ? Z_FINISH : Z_NO_FLUSH);
            sent.append(out.data(), out.size() - z_.avail_out);
        } while (z_.avail_out == 0);
        return sent;
    }

private:
    std::string pattern_;
    std::string head_;
    std::uint64_t total_;
    std::uint64_t made_ = 0;
    z_stream z_{};
};

// A PNG of `size` x `size` pixels of one colour, 8-bit RGB, made row by row: about 100 KB that
// a decoder reading it whole would unpack to size x size x 4 bytes.
std::string large_png(std::uint32_t size) {
    const auto chunk = [](const std::string& type, const std::string& data) {
        std::string out;
        const auto be = [&out](std::uint32_t v) {
            for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
        };
        be(static_cast<std::uint32_t>(data.size()));
        const std::string typed = type + data;
        out += typed;
        be(static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
        return out;
    };
    std::string header;
    for (const std::uint32_t v : {size, size})
        for (int shift = 24; shift >= 0; shift -= 8) header += static_cast<char>((v >> shift) & 0xFF);
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace

    z_stream z{};
    deflateInit(&z, 9);
    std::string row(1 + 3 * std::size_t{size}, '\x40');
    row[0] = '\0';  // no filter
    std::string idat;
    std::string out(64 * 1024, '\0');
    for (std::uint32_t y = 0; y < size; ++y) {
        z.next_in = reinterpret_cast<Bytef*>(row.data());
        z.avail_in = static_cast<uInt>(row.size());
        const int flush = y + 1 == size ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, flush);
            idat.append(out.data(), out.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", idat) +
           chunk("IEND", "");
}

struct Hostile {
    const char* name;
    // Sets the server and the settings up; returns the condition that says the window is done.
    std::function<std::function<bool(LorvUpdaterApp&)>(test::TestServer&)> prepare;
};

void PrintTo(const Hostile& hostile, std::ostream* out) { *out << hostile.name; }

QString status_of(const LorvUpdaterApp& w) { return LorvUpdaterAppTestPeer::lbl_status(w)->text(); }

QList<NewsCard*> cards_of(const LorvUpdaterApp& w) {
    return LorvUpdaterAppTestPeer::news_scroll(w)->widget()->findChildren<NewsCard*>();
}

const Hostile cases[] = {
    {"GzipBombManifest",
     [](test::TestServer& server) {
         // A limit of its own: the mechanism is the same at the default (256 MiB, room for a million
         // files), whose body alone would be over this test's budget.
         Config::set("MAX_MANIFEST_BYTES", 32 * MIB);
         server.server().Get("/index.json", [](const httplib::Request&, httplib::Response& res) {
             res.set_header("Content-Encoding", "gzip");
             auto bomb = std::make_shared<GzipBomb>(
                 R"(["data/maps/map_000123.dat", "0123456789abcdef0123456789abcdef"], )",
                 R"({"url": "http://127.0.0.1:9/", "files": [)", 1024 * MIB);
             // A type the server would not compress once more on its own.
             res.set_chunked_content_provider("application/octet-stream",
                                              [bomb](std::size_t, httplib::DataSink& sink) {
                                                  const auto piece = bomb->next();
                                                  if (piece.empty()) return false;
                                                  return sink.write(piece.data(), piece.size());
                                              });
         });
         return [](LorvUpdaterApp& w) { return status_of(w).startsWith("Erro:"); };
     }},
    {"MillionItemFeed",
     [](test::TestServer& server) {
         std::string feed = "[";
         for (int i = 0; i < 1'000'000; ++i) feed += i ? ",{}" : "{}";
         server.script("/news", {test::Reply(200, feed + "]")});
         return [](LorvUpdaterApp& w) {
             return cards_of(w).size() == static_cast<qsizetype>(NewsClient::MAX_ITEMS);
         };
     }},
    {"BodyOf800000CharactersWithoutABreak",
     [](test::TestServer& server) {
         const auto item = nlohmann::json{{"title", "Longo"}, {"body", std::string(800'000, 'x')}};
         server.script("/news", {test::Reply(200, nlohmann::json::array({item}).dump())});
         return [](LorvUpdaterApp& w) {
             const auto cards = cards_of(w);
             return cards.size() == 1 && cards[0]->body_label()->text().endsWith(WrappedLabel::ELLIPSIS) &&
                    cards[0]->last_width() > 0;
         };
     }},
    {"PngOf5600By5600Pixels",
     [](test::TestServer& server) {
         const auto png = large_png(5600);
         EXPECT_LT(png.size(), 200'000u);
         server.script("/big.png", {test::Reply(200, png)});
         const auto item = nlohmann::json{{"title", "Imagem"}, {"image", server.url("/big.png")}};
         server.script("/news", {test::Reply(200, nlohmann::json::array({item}).dump())});
         return [](LorvUpdaterApp& w) {
             const auto cards = cards_of(w);
             return cards.size() == 1 && cards[0]->image_slot() && !cards[0]->image_slot()->pixmap().isNull();
         };
     }},
};

class BoundedMemory : public ::testing::TestWithParam<Hostile> {};

TEST_P(BoundedMemory, PeakBelow150MiBAndTheWindowNeverHeldUp) {
    test::TempDir dir;
    test::ScopedCwd cwd(dir.path());
    test::ScopedConfig config{{{"RUNTIME_DIR", (dir / "no-client").string()}}};
    test::LogCapture log;
    test::TestServer server;
    // Everything the case does not serve: an empty manifest, an empty feed.
    server.script("/empty.json", {test::Reply(200, R"({"url": null, "files": []})")});
    const auto done = GetParam().prepare(server);
    server.script("/news", {test::Reply(200, "[]")});  // kept only where the case served none
    server.start();
    Config::set(
        "MANIFEST_URL",
        server.url(std::string(GetParam().name) == "GzipBombManifest" ? "/index.json" : "/empty.json"));
    Config::set("NEWS_URL", server.url("/news"));

    Heartbeat heartbeat;
    LorvUpdaterApp window;
    window.show();
    const bool finished = test::pump_until([&] { return done(window); }, 60);
    test::pump_for(300);  // what follows (reflows, the image) has its turn too

    const auto peak = status_bytes("VmHWM");
    std::printf("%s: peak %.1f MiB, UI held up at most %.1f ms (longest gap between beats %.1f ms)\n",
                GetParam().name, double(peak) / MIB,
                std::chrono::duration<double, std::milli>(heartbeat.longest_block()).count(),
                std::chrono::duration<double, std::milli>(heartbeat.longest_gap()).count());
    ASSERT_TRUE(finished) << status_of(window).toStdString() << "\n"
                          << testing::PrintToString(log.messages());
    if (!test::instrumented()) {
        EXPECT_LT(peak, PEAK_LIMIT);
        EXPECT_LT(heartbeat.longest_block(), BLOCK_LIMIT);
    }

    const std::string name = GetParam().name;
    if (name == "GzipBombManifest") {
        EXPECT_EQ(status_of(window).toStdString(),
                  "Erro: Manifest maior que o limite de 33554432 bytes (MAX_MANIFEST_BYTES)");
    } else if (name == "MillionItemFeed") {
        EXPECT_TRUE(log.has(LogLevel::Warning, "News: 1000000 itens recebidos, usados os primeiros 200"));
        EXPECT_LT(std::filesystem::file_size(dir / "news_cache.json"), 100'000u);
    } else if (name == "BodyOf800000CharactersWithoutABreak") {
        EXPECT_EQ(cards_of(window)[0]->body_label()->text().size(), NewsCard::MAX_TEXT_CHARS + 1);
        EXPECT_TRUE(log.has(LogLevel::Info, "Texto de noticia cortado em 4000 caracteres: Longo"));
    } else {
        EXPECT_EQ(cards_of(window)[0]->image_slot()->pixmap().size(), QSize(359, 359));  // as a card shows it
    }
}

INSTANTIATE_TEST_SUITE_P(Hostile, BoundedMemory, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lorv
