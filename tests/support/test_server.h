#pragma once
// A scripted HTTP server on 127.0.0.1 for the engine's network tests.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/http_session.h"

namespace lorv::test {

// A session that never waits between attempts (the schedule is tested on its own).
std::shared_ptr<HttpSession> no_wait_session(std::string ca_file = {});

struct Reply {
    Reply(int s = 200, std::string b = {}, std::vector<std::pair<std::string, std::string>> h = {})
        : status(s), body(std::move(b)), headers(std::move(h)) {}

    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string content_type = "application/octet-stream";
};

// Files a TestServer serves from memory (TestServer::serve_files): GET and HEAD of the prefix and a
// file's path answer the file's bytes, any other path below the prefix 404 with MISSING_PAGE. The
// server keeps the store until its threads have stopped, so no test can free it under them; the
// test may add files while the server runs.
class FileStore {
public:
    using Files = std::map<std::string, std::string>;
    // The body of the 404, an error page as real servers send one (a size probe counts it).
    static constexpr const char* MISSING_PAGE = "no such file here";

    FileStore(std::string url, Files files) : url_(std::move(url)), files_(std::move(files)) {}

    // The files' address, as a manifest gives it.
    const std::string& url() const { return url_; }
    void put(const std::string& path, std::string bytes);
    // A file's bytes; std::out_of_range for a path the store does not hold.
    std::string at(const std::string& path) const;
    std::optional<std::string> find(const std::string& path) const;
    std::size_t size() const;

private:
    const std::string url_;
    mutable std::mutex mutex_;
    Files files_;
};

class TestServer {
public:
    struct Hit {
        std::string method;
        std::string path;
        httplib::Headers headers;
        int remote_port = 0;
        std::chrono::steady_clock::time_point at;
    };

    TestServer();  // bound to a free port on 127.0.0.1; handlers may be added until start()
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    httplib::Server& server() { return server_; }
    void start();

    int port() const { return port_; }
    std::string url(const std::string& path) const;

    // Answers GET (and HEAD) on `path` with the replies in turn; the last one repeats.
    void script(const std::string& path, std::vector<Reply> replies);

    // Serves `files` below `prefix` ("/files/"), as a store does; see FileStore. Routes added
    // earlier win over it, as everywhere on the server.
    std::shared_ptr<FileStore> serve_files(const std::string& prefix, FileStore::Files files = {});

    std::vector<Hit> hits() const;
    std::size_t count(const std::string& path) const;

    // True once the server is being torn down: slow handlers end their waits early.
    bool stopping() const { return stopping_; }
    // Sleeps up to `d`, returning early (false) when the server stops.
    bool pause(std::chrono::milliseconds d) const;

private:
    httplib::Server server_;
    int port_ = -1;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<Hit> hits_;
};

// A port on 127.0.0.1 on which nothing listens.
int closed_port();

std::string gzip(const std::string& data);
std::string deflate(const std::string& data);

}  // namespace lorv::test
