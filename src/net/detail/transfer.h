// Inside the HTTP client: one request's curl handle and state, and the network thread that owns
// the multi handle a client's requests share.
#pragma once

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/file.h"
#include "common/result.h"
#include "net/detail/proxy.h"
#include "net/http.h"
#include "net/rate_limit.h"

namespace net {

using Clock = std::chrono::steady_clock;

struct Transfer;

// What a client's requests share: one multi handle, owned by one network thread. Over HTTP/2 the
// requests made side by side are streams of one connection, over HTTP/1.1 they spread over up to
// six connections per host; connections and DNS answers are kept between requests.
//
// Only the network thread calls into curl for a request once it is handed over: callers queue
// what they need (start, resume, end) under `state` and wake the thread; the thread moves bytes
// into each transfer's buffer and wakes its reader. Hashing and writing stay with the callers.
//
// Each transfer has its own lock, so its reader waits on nobody else's: with many streams ending
// in one turn their readers do not queue for one lock. Where both are taken, the transfer's
// comes first.
struct Share {
    CURLM* multi = nullptr;
    // The trust store with SSL_CERT_FILE's bundle, read at the client's first https request.
    std::once_flag ca_once;
    std::shared_ptr<const std::string> ca_bundle;

    std::mutex state;  // the queues and what the client learns of the link and its hosts (below)
    std::vector<Transfer*> to_start;
    std::vector<Transfer*> to_resume;
    std::vector<Transfer*> to_end;
    bool woken = false;  // the thread was woken for what the queues hold
    bool stopping = false;
    // The client's download limit, booked by the network thread as bytes come in; the transfers
    // it paused wait in `paced` until it lets bytes in again.
    RateLimit pace{0};
    std::vector<Transfer*> paced;
    bool multiplexed = false;  // an answer came over HTTP/2 or later
    // The link as finished transfers found it: the shortest wait for a first byte, and the bytes
    // and receiving time of the bodies large enough to time.
    std::chrono::microseconds fastest_answer{0};
    std::uint64_t timed_bytes = 0;
    std::chrono::microseconds timed_for{0};
    // Hosts by origin ("https://host:443"): those given up on in this client, with why, and those
    // that answered it at least once.
    std::map<std::string, std::string> down;
    std::set<std::string> answered;
    // The proxy route of each origin, chosen once (a configuration script is not run per request).
    std::map<std::string, ProxyRoute> routes;
    std::thread network;

    Share() = default;
    ~Share();
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;

    // Queues `transfer` (held: a lock on `state`) and wakes the network thread.
    void ask(std::vector<Transfer*> Share::*queue, Transfer& transfer);
    // The proxy route for a URL of `origin`, chosen at the origin's first request.
    ProxyRoute route(std::string_view url, const std::string& origin);
    // Learns that the transfer's host failed at the transport level, when its client learns such
    // hosts (Limits::learn_down_hosts); takes `state`.
    void learn_down(const Transfer& transfer, const std::string& why);
    // Wakes the transfer's reader once this turn of the loop is over (on the network thread):
    // a stream's headers, body and end often come in one turn, and its reader is woken once,
    // with its lock free, not once per callback into a lock the thread still holds.
    void wake_later(Transfer& transfer);

private:
    void run();
    // What callers queued since the last turn of the loop, done in the order a transfer needs it.
    void serve_queues();
    void collect_ended();
    // Takes a transfer out of the multi handle and cleans its handle up, once it ended or its
    // owner let it go; its owner may free it as soon as `ended` is set, so nothing of this
    // thread points at it afterwards.
    void retire(Transfer& transfer);
    bool running(const Transfer* transfer) const;
    // Books what a transfer that ended well tells of the link; takes `state`.
    void measure(CURL* easy);
    // Says what failed when a transfer ended before any answer, and learns a host that cannot be
    // reached (held: the transfer's lock).
    void judge_unanswered(Transfer& transfer, CURL* easy);
    void resume_paced();
    void wake_readers();
    int poll_ms();
    std::vector<Transfer*> running_;  // in the multi handle; the network thread's own
    std::vector<Transfer*> to_wake_;  // likewise: readers to wake at the end of the turn
    friend common::Result<std::shared_ptr<Share>> make_share(std::uint64_t bytes_per_second,
                                                             long connections_per_host);
};

// A new share, its network thread running, with curl's global set-up done once per process.
common::Result<std::shared_ptr<Share>> make_share(std::uint64_t bytes_per_second, long connections_per_host);

struct Transfer {
    std::shared_ptr<Share> share;  // outlives the easy handle below, which uses it
    CURL* easy = nullptr;
    bool handed_over = false;       // to the network thread, which then alone touches `easy`
    bool same_origin_only = false;  // redirects elsewhere end the transfer
    bool own_connection = false;    // HTTP/1.1 on a connection of its own (Message::large_body)
    curl_slist* headers = nullptr;
    std::string post_body;
    // A body that goes out from a file part, read on the network thread as curl asks.
    common::File upload;
    std::uint64_t upload_start = 0;                // the part's first byte in the file
    std::uint64_t upload_length = 0;               // the part's length
    std::uint64_t upload_at = 0;                   // the next byte of the file to send
    std::uint64_t upload_left = 0;                 // bytes of the part not sent yet
    std::size_t body_sent = 0;                     // of `post_body`, when it goes out as an upload
    std::shared_ptr<const std::string> ca_bundle;  // kept alive while the easy handle uses it
    std::array<char, CURL_ERROR_SIZE> error_buffer{};
    Limits limits;
    std::string origin;                // "scheme://host:port" of the URL asked
    std::string proxy_shown;           // the proxy it goes through, as messages name it; empty: none
    Clock::time_point window_start{};  // the floor rate's current window, from the first read
    Clock::duration window_held{};     // held_back() when the window began
    // Written by the network thread under `lock`: since when the download limit holds the
    // transfer back (while `paced`), and its holds that ended.
    Clock::time_point paced_since{};
    Clock::duration held_before{};
    std::uint64_t window_bytes = 0;

    // Written by the network thread (curl's callbacks, the end of a transfer) and read by the
    // caller: under `lock`; `changed` wakes the caller.
    std::mutex lock;
    std::condition_variable changed;
    // Received body bytes not yet handed out are buffer[head, end): reads advance `head`, and the
    // front is given back only once it is the larger part, so a read never moves the rest.
    std::string buffer;
    std::size_t head = 0;
    bool paused = false;                          // its buffer is full
    bool paced = false;                           // the download limit holds it back
    int status = 0;                               // of the final response, kept when its headers end
    std::optional<std::uint64_t> content_length;  // likewise
    bool saw_location = false;
    std::vector<std::string> header_lines;  // of the response being received
    bool headers_done = false;              // the final response's headers are in (or the transfer ended)
    bool got_response = false;              // a final response began, even if its body later failed
    bool done = false;
    // The response limit runs from when the request goes out on a connection: one that waits for
    // a free connection to its host (six over HTTP/1.1) is not timed meanwhile; connecting is,
    // by curl's connect time-out.
    bool sent = false;
    Clock::time_point answer_due{};
    bool ended = false;        // out of the multi handle and cleaned up: the network thread is done with it
    bool wake_queued = false;  // in the share's readers to wake (the network thread's own)
    CURLcode result = CURLE_OK;
    std::string failure;  // when the network thread could not run the transfer at all

    Transfer() = default;
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    std::string error_text() const;
    // The transfer ended in an error (after its headers, if any came).
    bool failed() const { return result != CURLE_OK || !failure.empty(); }

    std::size_t buffered() const { return buffer.size() - head; }
    // How long the download limit has held this transfer back so far (held: `lock`).
    Clock::duration held_back(Clock::time_point now) const {
        return held_before + (paced ? now - paced_since : Clock::duration{});
    }
    // Up to `most` buffered bytes into `piece` (its storage reused).
    void take(std::string& piece, std::size_t most);
    // Status and declared length of the response now ending its headers (on the network thread,
    // held: `lock`; takes the share's `state`).
    void keep_response_facts();
    // Asks the network thread to go on receiving a paused transfer once reads took its buffer
    // below the low mark (held: `lock`).
    void resume_if_drained();
};

// A transfer's buffer is let grow to this before it is paused, and resumed once reads take it
// below the low mark: over HTTP/2 libcurl keeps receiving a paused stream and hands the backlog
// over again on every resume, so a pause must be rare, never one per read.
inline constexpr std::size_t pause_above = 4u << 20;
inline constexpr std::size_t resume_below = 1u << 20;

std::string timeout_text(std::chrono::milliseconds limit);

// Whether a transfer that ended with `result` before any answer failed at the transport level:
// its host (or its proxy) cannot be reached, did not answer in time, or failed TLS.
bool is_transport_failure(CURLcode result);

}  // namespace net
