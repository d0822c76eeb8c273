/*
 * Runs an httplib server on a free loopback port, with its accept loop in a thread of its own. The
 * port is bound on construction, so url() gives a usable address before start(), and routes are
 * added in between. Each request is recorded in hits_ before routing, under the mutex that hits()
 * and count() also take. A FileStore has a mutex of its own, so a test can add files while
 * handlers read them.
 */
#include "test_server.h"

#include <zlib.h>

#include <regex>
#include <stdexcept>

namespace lorv::test {

TestServer::TestServer() {
    server_.set_keep_alive_timeout(5);
    server_.set_keep_alive_max_count(1000);
    server_.set_tcp_nodelay(true);
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        std::lock_guard lock(mutex_);
        hits_.push_back(
            {req.method, req.path, req.headers, req.remote_port, std::chrono::steady_clock::now()});
        // Unhandled lets the routes answer as usual; a request that no route matches has been
        // recorded by then too.
        return httplib::Server::HandlerResponse::Unhandled;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("test server: no free port");
}

void TestServer::start() {
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Waits for the loop to run, for about two seconds at most (1000 sleeps of 2 ms).
    for (int i = 0; i < 1000 && !server_.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

TestServer::~TestServer() {
    // Set before the join, so that a handler waiting in pause() gives up at its next check, within
    // about 10 ms, and does not hold up the teardown.
    stopping_ = true;
    server_.stop();
    if (thread_.joinable()) thread_.join();
}

std::string TestServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void TestServer::script(const std::string& path, std::vector<Reply> replies) {
    // httplib keeps the handler in a std::function, which must be copyable; a mutex is not, so the
    // handler holds it by pointer. The counter beside it starts at 0.
    auto state = std::make_shared<std::pair<std::mutex, std::size_t>>();
    auto all = std::make_shared<std::vector<Reply>>(std::move(replies));
    server_.Get(path, [state, all](const httplib::Request&, httplib::Response& res) {
        std::size_t index;
        {
            std::lock_guard lock(state->first);
            // With three replies the requests get 0, 1, 2, 2 and so on. The list must hold at
            // least one reply, as size() - 1 is unsigned.
            index = std::min(state->second++, all->size() - 1);
        }
        const Reply& r = (*all)[index];
        res.status = r.status;
        for (const auto& [name, value] : r.headers) res.set_header(name.c_str(), value);
        res.set_content(r.body, r.content_type.c_str());
    });
}

std::shared_ptr<FileStore> TestServer::serve_files(const std::string& prefix, FileStore::Files files) {
    auto store = std::make_shared<FileStore>(url(prefix), std::move(files));
    // httplib reads a route as a regular expression, so special characters in the prefix are
    // escaped: "/v1.0/" becomes "/v1\.0/". The group appended below captures the file's path as
    // matches[1].
    const auto literal = std::regex_replace(prefix, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
    // The handler holds the store: the server destroys it after its threads have stopped.
    server_.Get(literal + "(.*)", [store](const httplib::Request& req, httplib::Response& res) {
        // A type the server never compresses: the bytes arrive as stored.
        const auto bytes = store->find(req.matches[1]);
        if (!bytes) {
            res.status = 404;
            res.set_content(FileStore::MISSING_PAGE, "application/octet-stream");
            return;
        }
        res.set_content(*bytes, "application/octet-stream");
    });
    return store;
}

void FileStore::put(const std::string& path, std::string bytes) {
    std::lock_guard lock(mutex_);
    files_[path] = std::move(bytes);
}

std::string FileStore::at(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return files_.at(path);
}

std::optional<std::string> FileStore::find(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto it = files_.find(path);
    if (it == files_.end()) return std::nullopt;
    // A copy, made under the lock: a later put() on the same path cannot change the bytes a
    // handler is sending.
    return it->second;
}

std::size_t FileStore::size() const {
    std::lock_guard lock(mutex_);
    return files_.size();
}

std::vector<TestServer::Hit> TestServer::hits() const {
    std::lock_guard lock(mutex_);
    return hits_;
}

std::size_t TestServer::count(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& h : hits_) n += h.path == path;
    return n;
}

bool TestServer::pause(std::chrono::milliseconds d) const {
    const auto until = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < until) {
        if (stopping_) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::shared_ptr<HttpSession> no_wait_session(std::string ca_file) {
    SessionOptions options;
    options.user_agent = "LorvOnline/2.1.0";
    options.ca_file = std::move(ca_file);
    // The function that should sleep between attempts returns at once.
    options.retry = RetryPolicy([](RetryPolicy::Seconds) {});
    return std::make_shared<HttpSession>(std::move(options));
}

int closed_port() {
    TestServer probe;
    probe.start();
    return probe.port();  // closed again when `probe` stops
}

namespace {

std::string compress(const std::string& data, int window_bits) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("zlib");
    }
    // deflateBound gives the room that a single Z_FINISH call needs for the whole input; the
    // string is then cut to the bytes really written.
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    ::deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace

// 15 is zlib's largest window, and 16 more asks for a gzip header and trailer. Without it the
// stream has the zlib wrapper, which is what HTTP calls "deflate".
std::string gzip(const std::string& data) { return compress(data, 15 + 16); }
std::string deflate(const std::string& data) { return compress(data, 15); }

}  // namespace lorv::test
