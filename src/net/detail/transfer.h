// Inside the HTTP client: one request's curl handle and state, the multi handle and connections a
// client's requests share, and the loop that runs a transfer while its caller waits.
#pragma once

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "net/http.h"

namespace net {

using Clock = std::chrono::steady_clock;

// What a client's requests share: one multi handle, so that requests made side by side from
// several threads are multiplexed on one connection where the server speaks HTTP/2 (and spread
// over connections of their own where it does not), the connection cache and DNS answers.
//
// curl lets one thread at a time inside a multi handle: a thread takes the turn for its curl
// calls (others wait, and a poll in progress is woken), and one turn's round of work serves
// every transfer. What curl's callbacks write into the transfers is guarded by `state`.
struct Share {
    CURLSH* handle = nullptr;
    CURLM* multi = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    // The trust store with SSL_CERT_FILE's bundle, read at the client's first https request.
    std::once_flag ca_once;
    std::shared_ptr<const std::string> ca_bundle;

    std::mutex state;  // every transfer's received state (below), and `busy`
    std::condition_variable turned;
    bool busy = false;        // a thread is inside the multi handle
    std::size_t wanting = 0;  // threads waiting for a turn of their own: they go before rounds

    Share() = default;
    ~Share();
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;

    // Runs `work` inside the multi handle; `held` (a lock on `state`) is released meanwhile, so
    // that the callbacks `work` may run can take it.
    template <class Work>
    void with_turn(std::unique_lock<std::mutex>& held, Work work) {
        ++wanting;
        while (busy) {
            curl_multi_wakeup(multi);
            turned.wait(held);
        }
        --wanting;
        busy = true;
        held.unlock();
        work();
        held.lock();
        busy = false;
        turned.notify_all();
    }

    // One round for every transfer: waits up to `wait` for any of them to have something to do,
    // then does it. When another thread is inside or waits to be, waits (at most as long) for it:
    // a round serves every transfer, so whoever runs it, the others' bytes come in too.
    common::Result<void> round(std::unique_lock<std::mutex>& held, std::chrono::milliseconds wait);
};

// A new share with curl's global set-up done once per process.
common::Result<std::shared_ptr<Share>> make_share();

struct Transfer {
    std::shared_ptr<Share> share;  // outlives the easy handle below, which uses it
    CURL* easy = nullptr;
    bool added = false;  // to the share's multi handle
    curl_slist* headers = nullptr;
    std::string post_body;
    std::shared_ptr<const std::string> ca_bundle;  // kept alive while the easy handle uses it
    std::array<char, CURL_ERROR_SIZE> error_buffer{};
    Limits limits;
    Clock::time_point window_start{};  // the floor rate's current window, from the first read
    std::uint64_t window_bytes = 0;

    // Written by curl's callbacks and the rounds: read and written under the share's `state`.
    // Received body bytes not yet handed out are buffer[head, end): reads advance `head`, and the
    // front is given back only once it is the larger part, so a read never moves the rest.
    std::string buffer;
    std::size_t head = 0;
    bool paused = false;
    int status = 0;                               // of the final response, kept when its headers end
    std::optional<std::uint64_t> content_length;  // likewise
    bool saw_location = false;
    std::vector<std::string> header_lines;  // of the response being received
    bool headers_done = false;              // the final response's headers are in (or the transfer ended)
    bool got_response = false;              // a final response began, even if its body later failed
    bool done = false;
    CURLcode result = CURLE_OK;

    Transfer() = default;
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    std::string error_text() const;

    std::size_t buffered() const { return buffer.size() - head; }
    // Up to `most` buffered bytes into `piece` (its storage reused).
    void take(std::string& piece, std::size_t most);
    // Status and declared length of the response now ending its headers (inside curl's turn).
    void keep_response_facts();
};

// A transfer's buffer is let grow to this before it is paused, and resumed once reads take it
// below the low mark: over HTTP/2 libcurl keeps receiving a paused stream and hands the backlog
// over again on every resume, so a pause must be rare, never one per read.
inline constexpr std::size_t pause_above = 4u << 20;
inline constexpr std::size_t resume_below = 1u << 20;

std::string timeout_text(std::chrono::milliseconds limit);

// Runs rounds until `ready` holds, the transfer ends, or the deadline passes; `held` is a lock on
// the share's `state`, under which `ready` is asked.
template <class Ready>
common::Result<void> drive(Transfer& transfer, std::unique_lock<std::mutex>& held,
                           std::chrono::milliseconds limit, Ready ready) {
    const auto deadline = Clock::now() + limit;
    std::chrono::milliseconds wait{0};
    for (;;) {
        if (auto turned = transfer.share->round(held, wait); !turned.ok()) return turned;
        if (ready() || transfer.done) return {};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return common::fail(timeout_text(limit));
        wait = std::min(left, std::chrono::milliseconds(100));
    }
}

}  // namespace net
