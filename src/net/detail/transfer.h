// Inside the HTTP client: one request's curl handles and state, the handles and connections a
// client's requests share, and the loop that runs a transfer while its caller waits.
#pragma once

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/result.h"
#include "net/http.h"

namespace net {

using Clock = std::chrono::steady_clock;

// A transfer's pair of curl handles.
struct Handles {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
};

// The connection cache and DNS answers a client's transfers share, and the handles of finished
// transfers, reset for the next: a new pair per request would cost a wake-up socket pair and
// fresh buffers each time.
struct Share {
    CURLSH* handle = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    // The trust store with SSL_CERT_FILE's bundle, read at the client's first https request.
    std::once_flag ca_once;
    std::shared_ptr<const std::string> ca_bundle;
    std::mutex idle_lock;
    std::vector<Handles> idle;

    static constexpr std::size_t max_idle = 2;

    Share() = default;
    ~Share();
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;

    // An idle pair, else a new one (null handles when curl cannot make them).
    Handles take();
    // Keeps the pair for the next transfer; false when enough are kept already.
    bool keep(CURLM* multi, CURL* easy);
};

// A new share with curl's global set-up done once per process.
common::Result<std::shared_ptr<Share>> make_share();

struct Transfer {
    std::shared_ptr<Share> share;  // outlives the easy handle below, which uses it
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::string post_body;
    std::shared_ptr<const std::string> ca_bundle;  // kept alive while the easy handle uses it
    std::array<char, CURL_ERROR_SIZE> error_buffer{};
    Limits limits;
    Clock::time_point window_start{};  // the floor rate's current window, from the first read
    std::uint64_t window_bytes = 0;

    std::string buffer;  // received body bytes not yet handed out
    bool paused = false;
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
};

// One turn of the transfer: curl's work, then its finished messages.
common::Result<void> perform(Transfer& transfer);

std::string timeout_text(std::chrono::milliseconds limit);

// Runs the transfer until `ready` holds, the transfer ends, or the deadline passes.
template <class Ready>
common::Result<void> drive(Transfer& transfer, std::chrono::milliseconds limit, Ready ready) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        if (auto turned = perform(transfer); !turned.ok()) return turned;
        if (ready() || transfer.done) return {};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return common::fail(timeout_text(limit));
        curl_multi_poll(transfer.multi, nullptr, 0, static_cast<int>(std::min<long long>(left.count(), 100)),
                        nullptr);
    }
}

}  // namespace net
