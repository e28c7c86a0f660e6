// A TCP server on 127.0.0.1 with an ephemeral port that answers each connection with whatever
// bytes, pauses and cuts a test scripts: for well-formed responses with faults and for malformed
// ones. Connections are served one at a time on the server's own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class RawConnection {
public:
    explicit RawConnection(std::intptr_t fd) : fd_(fd) {}
    // The request head and, when it declares a length, its body.
    const std::string& request() const { return request_; }
    // Sends bytes; false once the peer has gone.
    bool send(std::string_view bytes);
    void pause_ms(int milliseconds);
    // Keeps the connection for the client's next request (HTTP keep-alive) instead of closing
    // it after this answer; a new connection from anyone ends the wait.
    void keep_alive() { keep_alive_ = true; }

    std::string request_;
    bool keep_alive_ = false;

private:
    std::intptr_t fd_;  // a socket: an int on POSIX, a SOCKET on Windows
};

class RawServer {
public:
    using Handler = std::function<void(RawConnection&)>;

    explicit RawServer(Handler handler);
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    int port() const { return port_; }
    std::string url(std::string_view path = "/") const;
    // The requests received so far.
    std::vector<std::string> requests() const;
    // The connections accepted so far.
    int accepts() const { return accepts_; }

private:
    void serve();

    Handler handler_;
    std::intptr_t listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepts_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// "HTTP/1.1 {status} X\r\n" + headers + "\r\n".
std::string response_head(int status, const std::vector<std::string>& headers);

}  // namespace test_support
