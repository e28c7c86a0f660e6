/*
 * Runs a scripted HTTP server on one thread: serve waits for a socket, reads a request, records it
 * under mutex_, passes the connection to the handler and then closes or keeps it. The helpers at
 * the top give Winsock and POSIX the same shape, with sockets held as std::intptr_t and -1 for
 * failure. Waits for a socket last at most 50 ms, so the loop soon sees stopping_, which the
 * destructor sets before it joins the thread.
 */
#include "support/raw_server.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace test_support {
namespace {

// The few socket calls whose names or flags differ between Winsock and POSIX.
#if defined(_WIN32)
using ssize_t = int;
constexpr int send_flags = 0;
constexpr int shut_both = SD_BOTH;
using SendLength = int;
SOCKET native(std::intptr_t fd) { return static_cast<SOCKET>(fd); }
int poll_one(std::intptr_t fd, int milliseconds) {
    WSAPOLLFD p{static_cast<SOCKET>(fd), POLLRDNORM, 0};
    return ::WSAPoll(&p, 1, milliseconds);
}
// Which of two sockets is readable: 0, 1, or -1 for neither within the time.
int poll_two(std::intptr_t a, std::intptr_t b, int milliseconds) {
    WSAPOLLFD p[2] = {{static_cast<SOCKET>(a), POLLRDNORM, 0}, {static_cast<SOCKET>(b), POLLRDNORM, 0}};
    if (::WSAPoll(p, 2, milliseconds) <= 0) return -1;
    // The second socket wins when both are ready, so serve answers a request on the kept
    // connection before it accepts a new client. A hang-up also sets revents and counts as ready.
    return p[1].revents != 0 ? 1 : (p[0].revents != 0 ? 0 : -1);
}
void close_socket(std::intptr_t fd) { ::closesocket(static_cast<SOCKET>(fd)); }
std::intptr_t open_socket() {
    // Winsock must be started before the first socket call. The static runs this once per process
    // and remembers whether it worked.
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) return -1;
    const SOCKET fd = ::socket(AF_INET, SOCK_STREAM, 0);
    return fd == INVALID_SOCKET ? -1 : static_cast<std::intptr_t>(fd);
}
std::intptr_t accept_one(std::intptr_t fd) {
    const SOCKET client = ::accept(static_cast<SOCKET>(fd), nullptr, nullptr);
    if (client == INVALID_SOCKET) return -1;
    // A client that stops reading (a body past its cap) must not stall the server for good:
    // Wine does not always wake a blocked send when the peer closes.
    const DWORD send_timeout_ms = 10000;
    ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&send_timeout_ms),
                 sizeof send_timeout_ms);
    return static_cast<std::intptr_t>(client);
}
#else
// Sending to a peer that has gone then returns an error instead of raising SIGPIPE, which would
// end the test process.
constexpr int send_flags = MSG_NOSIGNAL;
constexpr int shut_both = SHUT_RDWR;
using SendLength = std::size_t;
int native(std::intptr_t fd) { return static_cast<int>(fd); }
int poll_one(std::intptr_t fd, int milliseconds) {
    pollfd p{static_cast<int>(fd), POLLIN, 0};
    return ::poll(&p, 1, milliseconds);
}
int poll_two(std::intptr_t a, std::intptr_t b, int milliseconds) {
    pollfd p[2] = {{static_cast<int>(a), POLLIN, 0}, {static_cast<int>(b), POLLIN, 0}};
    if (::poll(p, 2, milliseconds) <= 0) return -1;
    return p[1].revents != 0 ? 1 : (p[0].revents != 0 ? 0 : -1);
}
void close_socket(std::intptr_t fd) { ::close(static_cast<int>(fd)); }
// Close-on-exec keeps programs started by a test from inheriting the socket and holding it open
// after the server closes it.
std::intptr_t open_socket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
std::intptr_t accept_one(std::intptr_t fd) {
    return ::accept4(static_cast<int>(fd), nullptr, nullptr, SOCK_CLOEXEC);
}
#endif

// Reads the request head and a body of the declared length (bounded by a short deadline).
std::string read_request(std::intptr_t fd) {
    std::string data;
    char buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // npos means the end of the head has not been seen yet, so the full length is still unknown.
    std::size_t wanted = std::string::npos;
    while (std::chrono::steady_clock::now() < deadline) {
        if (wanted != std::string::npos && data.size() >= wanted) break;
        // The short poll lets the loop check its deadline again even when the client sends
        // nothing.
        if (poll_one(fd, 100) <= 0) continue;
        const auto got = ::recv(native(fd), buffer, sizeof buffer, 0);
        // The peer closed or the read failed: what has arrived so far is returned, which is an
        // empty string when nothing came. serve takes empty as a closed connection.
        if (got <= 0) break;
        data.append(buffer, static_cast<std::size_t>(got));
        const auto head_end = data.find("\r\n\r\n");
        if (head_end != std::string::npos && wanted == std::string::npos) {
            std::size_t length = 0;
            const auto at = data.find("Content-Length: ");
            if (at != std::string::npos && at < head_end)
                length = std::strtoul(data.c_str() + at + 16, nullptr, 10);
            // The 4 is the blank line's "\r\n\r\n". With head_end at 50 and a declared length of
            // 10, reading stops at 64 bytes; without the header it stops at 54.
            wanted = head_end + 4 + length;
        }
    }
    return data;
}

}  // namespace

bool RawConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        const auto sent =
            ::send(native(fd_), bytes.data(), static_cast<SendLength>(bytes.size()), send_flags);
        if (sent <= 0) return false;
        // One call may take only part of the bytes, so the loop goes on with what is left.
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

void RawConnection::pause_ms(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

RawServer::RawServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = open_socket();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(native(listen_fd_), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(native(listen_fd_), 16) != 0) {
        throw std::runtime_error("test server cannot listen");
    }
    socklen_t size = sizeof address;  // NOLINT: the socket API's own type
    ::getsockname(native(listen_fd_), reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    // The thread starts last because serve uses listen_fd_ at once. The socket already listens by
    // then, so a client may connect as soon as the constructor returns.
    thread_ = std::thread([this] { serve(); });
}

RawServer::~RawServer() {
    stopping_ = true;
    // Joined before the listening socket is closed, since serve may still be polling it. A handler
    // that is still running is waited for.
    thread_.join();
    close_socket(listen_fd_);
}

std::string RawServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> RawServer::requests() const {
    // The server thread may be appending, so the copy is made under the lock.
    std::lock_guard lock(mutex_);
    return requests_;
}

void RawServer::serve() {
    // At most one kept connection: it is served while no new connection waits.
    std::intptr_t kept = -1;
    const auto close_connection = [](std::intptr_t fd) {
        ::shutdown(native(fd), shut_both);
        close_socket(fd);
    };
    while (!stopping_) {
        std::intptr_t fd = -1;
        // 0 means a new client, 1 the kept connection, -1 nothing within 50 ms. With no kept
        // connection only the listener is polled.
        const int ready = kept < 0 ? (poll_one(listen_fd_, 50) > 0 ? 0 : -1) : poll_two(listen_fd_, kept, 50);
        if (ready < 0) continue;
        if (ready == 1) {
            fd = kept;
        } else {
            if (kept >= 0) close_connection(kept);
            fd = accept_one(listen_fd_);
            if (fd < 0) continue;
            // Further requests on a kept connection do not count here, so accepts() can be lower
            // than the number of requests.
            ++accepts_;
        }
        // Keeping lasts for one answer: the handler must call keep_alive() again for each request.
        kept = -1;
        RawConnection connection(fd);
        connection.request_ = read_request(fd);
        if (connection.request_.empty()) {  // the client closed its kept connection
            close_connection(fd);
            continue;
        }
        {
            // Recorded before the handler answers, so a client that has its answer finds its
            // request in requests(). The lock ends before the handler runs, so a slow one does not
            // block readers.
            std::lock_guard lock(mutex_);
            requests_.push_back(connection.request_);
        }
        handler_(connection);
        if (connection.keep_alive_)
            kept = fd;
        else
            close_connection(fd);
    }
    if (kept >= 0) close_connection(kept);
}

// Headers come without line ends, and none is added: 404 with {"Content-Length: 0"} gives
// "HTTP/1.1 404 X\r\nContent-Length: 0\r\n\r\n".
std::string response_head(int status, const std::vector<std::string>& headers) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
    for (const auto& header : headers) head += header + "\r\n";
    return head + "\r\n";
}

}  // namespace test_support
