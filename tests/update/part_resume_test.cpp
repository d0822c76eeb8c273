// A large download cut short is continued at the next run from its ".part".
#include "update/part_resume.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "support/test_support.h"
#include "test_server.h"
#include "update/downloader.h"
#include "update/md5.h"
#include "update/path_rules.h"

namespace lorv {
namespace {

namespace fs = std::filesystem;

// A store of one file with an ETag that honours Range with If-Range as static servers do,
// counting the body bytes it sends; it can break the connection off after `cut` bytes.
struct ResumingStore {
    std::string body = test::random_bytes(3 << 20, 1);
    std::string etag = "\"v1\"";
    // Set while the server runs (it reads them as it answers).
    std::atomic<std::size_t> cut{0};  // 0: never
    std::atomic<bool> wrong_range{false};
    std::atomic<std::uint64_t> sent{0};
    std::atomic<int> ranges{0};
};

void serve(test::TestServer& server, const std::shared_ptr<ResumingStore>& store) {
    server.server().Get("/files/big.bin", [store](const httplib::Request& req, httplib::Response& res) {
        const_cast<httplib::Request&>(req).ranges.clear();  // answered here, as the store decides
        std::size_t from = 0;
        if (req.has_header("Range") && req.get_header_value("If-Range") == store->etag) {
            unsigned long long first = 0;
            if (std::sscanf(req.get_header_value("Range").c_str(), "bytes=%llu-", &first) == 1) from = first;
        }
        res.set_header("ETag", store->etag);
        if (from > 0) {
            ++store->ranges;
            res.status = 206;
            const auto shown = store->wrong_range ? from + 1 : from;
            res.set_header("Content-Range",
                           fmt::format("bytes {}-{}/{}", shown, store->body.size() - 1, store->body.size()));
        }
        const auto length = store->body.size() - from;
        res.set_content_provider(
            length, "application/octet-stream",
            [store, from, length](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                auto n = length - offset;
                if (store->cut && from + offset + n > store->cut) {
                    if (from + offset >= store->cut) return false;  // the line drops
                    n = store->cut - from - offset;
                }
                n = std::min<std::size_t>(n, 65536);
                sink.write(store->body.data() + from + offset, n);
                store->sent += n;
                return true;
            });
    });
}

class PartResumeTest : public ::testing::Test {
protected:
    Downloader::Result download(test::TestServer& server, std::uint64_t* fetched = nullptr) {
        Downloader d(test::no_wait_session(), server.url("/files/"), Downloader::Settings{15.0, 32768, 1});
        const ManifestEntries entries{{"big.bin", Md5::hex_of(store->body), store->body.size()}};
        auto result = d.download_all(entries);
        if (fetched) *fetched = d.bytes_done();
        EXPECT_LE(d.bytes_done(), d.bytes_total());
        return result;
    }

    test::TempDir dir;
    test::ScopedCwd cwd{dir.path()};
    test::LogCapture captured;
    std::shared_ptr<ResumingStore> store = std::make_shared<ResumingStore>();
};

TEST_F(PartResumeTest, AnInterruptedDownloadContinuesWithoutFetchingTheKeptBytesAgain) {
    {
        test::TestServer first;
        serve(first, store);
        first.start();
        store->cut = 2 << 20;
        EXPECT_EQ(download(first).ok, 0u);
    }
    ASSERT_EQ(fs::file_size(dir / "big.bin.part"), 2u << 20);
    ASSERT_TRUE(fs::exists(dir / std::string(RESUME_FILE)));

    store->cut = 0;
    store->sent = 0;
    test::TestServer second;
    serve(second, store);
    second.start();
    std::uint64_t fetched = 0;
    EXPECT_EQ(download(second, &fetched).ok, 1u);
    EXPECT_EQ(test::read_file(dir / "big.bin"), store->body);
    EXPECT_EQ(store->sent.load(), 1u << 20);  // the rest alone
    EXPECT_EQ(fetched, 1u << 20);
    EXPECT_EQ(store->ranges.load(), 1);
    EXPECT_TRUE(captured.has(LogLevel::Info, "Retomando big.bin a partir de 2.0 MB"));
    EXPECT_FALSE(fs::exists(dir / std::string(RESUME_FILE)));  // nothing under way any more
}

// A record of a download no run continues (its file current since, or gone from the manifest)
// goes at the next downloads; the one continued stays until its file is in place.
TEST_F(PartResumeTest, TheRecordKeepsOnlyTheDownloadsUnderWay) {
    test::write_file(dir / std::string(RESUME_FILE), R"({"gone.bin": "\"old\"", "big.bin": "\"v1\""})");
    store->cut = 2 << 20;
    test::TestServer server;
    serve(server, store);
    server.start();
    EXPECT_EQ(download(server).ok, 0u);
    const auto kept = nlohmann::json::parse(test::read_file(dir / std::string(RESUME_FILE)));
    EXPECT_FALSE(kept.contains("gone.bin"));
    EXPECT_TRUE(kept.contains("big.bin"));
}

// The file changed on the store since (another ETag: the store answers 200), or the store
// continues from elsewhere: the file comes whole, and the digest decides.
TEST_F(PartResumeTest, AChangedFileOrAWrongContinuationStartsFromEmpty) {
    for (const bool wrong_range : {false, true}) {
        SCOPED_TRACE(wrong_range ? "wrong Content-Range" : "changed ETag");
        store = std::make_shared<ResumingStore>();
        {
            test::TestServer first;
            serve(first, store);
            first.start();
            store->cut = 2 << 20;
            EXPECT_EQ(download(first).ok, 0u);
        }
        store->cut = 0;
        store->sent = 0;
        if (wrong_range) {
            store->wrong_range = true;
        } else {
            store->etag = "\"v2\"";
            store->body = test::random_bytes(3 << 20, 2);
        }
        test::TestServer second;
        serve(second, store);
        second.start();
        EXPECT_EQ(download(second).ok, 1u);
        EXPECT_EQ(test::read_file(dir / "big.bin"), store->body);
        EXPECT_GE(store->sent.load(), 3u << 20);
        if (wrong_range) {
            bool refused = false;
            for (const auto& m : captured.messages())
                refused = refused || m.ends_with("; baixando big.bin desde o inicio");
            EXPECT_TRUE(refused);
        }
        fs::remove(dir / "big.bin");
    }
}

TEST(ValidatorOf, AStrongETagElseLastModified) {
    const auto head = [](std::vector<HttpHeader> headers) {
        Response r;
        r.headers = std::move(headers);
        return validator_of(r);
    };
    EXPECT_EQ(head({{"ETag", "\"abc\""}, {"Last-Modified", "Sat, 02 Jan 2027 10:00:00 GMT"}}), "\"abc\"");
    EXPECT_EQ(head({{"ETag", "W/\"abc\""}, {"Last-Modified", "Sat, 02 Jan 2027 10:00:00 GMT"}}),
              "Sat, 02 Jan 2027 10:00:00 GMT");
    EXPECT_EQ(head({{"ETag", "W/\"abc\""}}), std::nullopt);
    EXPECT_EQ(head({}), std::nullopt);
}

}  // namespace
}  // namespace lorv
