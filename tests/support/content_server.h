// A sync server and releases host on 127.0.0.1 for tests: each path answers with a status and a
// body, optionally without a declared length or cut short. Routes can change between passes.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/raw_server.h"

namespace test_support {

struct Route {
    int status = 200;
    std::string body;
    bool declare_length = true;
    std::size_t cut_after = std::string::npos;  // close the connection after this many body bytes
    std::string etag = {};                      // sent as ETag when not empty
    bool ranges =
        false;  // answers "Range: bytes=N-" and "bytes=N-M" with 206 while If-Range (if sent) matches etag
    int range_refusal = 0;  // when set, a request with Range gets this status (a proxy that dislikes ranges)
    std::string retry_after = {};  // sent as Retry-After when not empty
};

class ContentServer {
public:
    ContentServer();

    void set(const std::string& path, Route route);
    void set(const std::string& path, std::string body) { set(path, Route{200, std::move(body)}); }
    // Answers the next request for `path` with `route`, then the ones after it as before (a fault
    // that passes); several queue up in order.
    void set_once(const std::string& path, Route route);
    // Every answer waits this long first: a far server's round trip.
    void set_delay(std::chrono::milliseconds delay) { delay_ = delay; }
    std::string url(std::string_view path = "") const { return server_->url("") + std::string(path); }
    // The paths requested so far, in order.
    std::vector<std::string> requested() const;
    // The connections accepted so far (whole answers keep theirs open).
    int accepts() const { return server_->accepts(); }
    // Body bytes sent so far, over all answers.
    std::size_t body_bytes_sent() const { return body_bytes_sent_; }

private:
    void answer(RawConnection& connection);

    mutable std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::map<std::string, std::vector<Route>> once_;
    std::atomic<std::size_t> body_bytes_sent_{0};
    std::atomic<std::chrono::milliseconds> delay_{std::chrono::milliseconds(0)};
    std::unique_ptr<RawServer> server_;
};

}  // namespace test_support
