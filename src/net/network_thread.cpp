// The network thread of a client: the one owner of its multi handle. It starts, resumes and ends
// the transfers callers queue, moves received bytes into their buffers, and wakes their readers.
#include <algorithm>
#include <system_error>

#include "net/detail/transfer.h"

namespace net {
namespace {

// How long the thread sleeps in a poll with nothing to do; a queued request wakes it at once.
constexpr int idle_poll_ms = 1000;

// The smallest body whose receiving time is taken as a measure of the link's rate.
constexpr curl_off_t timed_body = curl_off_t{16} << 10;

}  // namespace

Share::~Share() {
    if (network.joinable()) {
        {
            const std::lock_guard held(state);
            stopping = true;
        }
        curl_multi_wakeup(multi);
        network.join();
    }
    if (multi != nullptr) curl_multi_cleanup(multi);
}

ProxyRoute Share::route(std::string_view url, const std::string& origin) {
    {
        const std::lock_guard held(state);
        if (const auto known = routes.find(origin); known != routes.end()) return known->second;
    }
    // Outside the lock: a configuration script may take a while to fetch and run.
    ProxyRoute chosen = route_for(url);
    const std::lock_guard held(state);
    return routes.emplace(origin, std::move(chosen)).first->second;
}

bool is_transport_failure(CURLcode result) {
    switch (result) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER: return true;
        default: return false;
    }
}

void Share::judge_unanswered(Transfer& transfer, CURL* easy) {
    if (transfer.got_response || transfer.result == CURLE_OK || !transfer.failure.empty()) return;
    if (!transfer.proxy_shown.empty()) {
        long refused = 0;
        curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &refused);
        if (refused != 0 && (refused < 200 || refused > 299)) {
            transfer.failure = "the proxy " + transfer.proxy_shown + " refused to connect to " +
                               transfer.origin + ": " + status_text(static_cast<int>(refused));
        } else if (transfer.result == CURLE_COULDNT_CONNECT ||
                   transfer.result == CURLE_COULDNT_RESOLVE_PROXY) {
            // Through a proxy curl connects to nothing else.
            transfer.failure =
                "cannot reach the proxy " + transfer.proxy_shown + ": " + transfer.error_text();
        }
    }
    if (!transfer.failure.empty() || is_transport_failure(transfer.result))
        learn_down(transfer, transfer.error_text());
}

void Share::learn_down(const Transfer& transfer, const std::string& why) {
    if (!transfer.limits.learn_down_hosts) return;
    const std::lock_guard held(state);
    down.emplace(transfer.origin, why);
}

void Share::ask(std::vector<Transfer*> Share::*queue, Transfer& transfer) {
    (this->*queue).push_back(&transfer);
    // One wake-up until the thread takes the queues: more would each cost a system call.
    if (woken) return;
    woken = true;
    curl_multi_wakeup(multi);
}

void Share::run() {
    for (;;) {
        serve_queues();
        resume_paced();
        {
            const std::lock_guard held(state);
            // Every transfer holds the share: none is left when the last client goes.
            if (stopping && running_.empty()) return;
        }
        int running = 0;
        const CURLMcode performed = curl_multi_perform(multi, &running);
        if (performed != CURLM_OK) {
            // Nothing more can move on this handle: every transfer on it fails with the cause.
            for (Transfer* transfer : running_) {
                const std::lock_guard held(transfer->lock);
                if (transfer->done) continue;
                transfer->failure = std::string("receiving: ") + curl_multi_strerror(performed);
                transfer->done = transfer->headers_done = true;
                transfer->changed.notify_all();
            }
        }
        collect_ended();
        wake_readers();
        if (curl_multi_poll(multi, nullptr, 0, poll_ms(), nullptr) != CURLM_OK)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // never a busy loop
    }
}

void Share::serve_queues() {
    std::vector<Transfer*> starting;
    std::vector<Transfer*> resuming;
    std::vector<Transfer*> ending;
    {
        const std::lock_guard held(state);
        woken = false;
        starting.swap(to_start);
        resuming.swap(to_resume);
        ending.swap(to_end);
    }
    for (Transfer* transfer : starting) {
        const CURLMcode added = curl_multi_add_handle(multi, transfer->easy);
        if (added == CURLM_OK) {
            running_.push_back(transfer);
            continue;
        }
        const std::lock_guard held(transfer->lock);
        transfer->failure = std::string("starting the request: ") + curl_multi_strerror(added);
        transfer->done = transfer->headers_done = true;
        transfer->changed.notify_all();
    }
    // One the download limit holds back goes on when the limit lets it, not before.
    std::erase_if(resuming, [](Transfer* transfer) {
        const std::lock_guard held(transfer->lock);
        return transfer->paced;
    });
    // A resume may hand over curl's backlog at once: the callbacks take their transfer's lock.
    for (Transfer* transfer : resuming) {
        if (running(transfer)) curl_easy_pause(transfer->easy, CURLPAUSE_CONT);
    }
    // A response left before its end (a short body, a cap, a stall): curl closes an HTTP/1.1
    // connection that still carries its bytes and resets an HTTP/2 stream, whose connection the
    // other transfers keep using.
    for (Transfer* transfer : ending) retire(*transfer);
}

void Share::retire(Transfer& transfer) {
    if (const auto in = std::find(running_.begin(), running_.end(), &transfer); in != running_.end()) {
        curl_multi_remove_handle(multi, transfer.easy);
        running_.erase(in);
    }
    curl_easy_cleanup(transfer.easy);
    std::erase(to_wake_, &transfer);
    // Both locks: the owner queues the transfer only under its lock and before it ended.
    const std::lock_guard held(transfer.lock);
    {
        const std::lock_guard queues(state);
        std::erase(paced, &transfer);
        std::erase(to_resume, &transfer);
        std::erase(to_end, &transfer);
    }
    transfer.easy = nullptr;
    transfer.ended = true;
    transfer.changed.notify_all();  // under the lock: the owner may free the transfer next
}

void Share::resume_paced() {
    std::vector<Transfer*> freed;
    const auto now = Clock::now();
    {
        const std::lock_guard held(state);
        if (paced.empty() || now < pace.free_at()) return;
        freed.swap(paced);
    }
    for (Transfer* transfer : freed) {
        bool paused = false;
        {
            const std::lock_guard held(transfer->lock);
            transfer->paced = false;
            transfer->held_before += now - transfer->paced_since;
            paused = transfer->paused;  // then its reader resumes it
        }
        if (!paused && running(transfer)) curl_easy_pause(transfer->easy, CURLPAUSE_CONT);
    }
}

// Until curl has something to do, a caller asks for something, or the limit lets bytes in again.
int Share::poll_ms() {
    const std::lock_guard held(state);
    if (paced.empty()) return idle_poll_ms;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(pace.free_at() - Clock::now()).count();
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left, 0, idle_poll_ms));
}

bool Share::running(const Transfer* transfer) const {
    return std::find(running_.begin(), running_.end(), transfer) != running_.end();
}

void Share::collect_ended() {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        char* owner = nullptr;
        if (message->msg != CURLMSG_DONE ||
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner) != CURLE_OK || owner == nullptr)
            continue;
        auto* transfer = reinterpret_cast<Transfer*>(owner);
        {
            const std::lock_guard held(transfer->lock);
            // A response that ended before its headers' end (a body cut short, an answer without
            // headers) still tells what it got.
            if (!transfer->headers_done) transfer->keep_response_facts();
            transfer->done = true;
            transfer->result = message->data.result;
            if (transfer->result == CURLE_OK) measure(message->easy_handle);
            judge_unanswered(*transfer, message->easy_handle);
            transfer->headers_done = true;
        }
        // Its handle is of no more use: cleaned up now, its owner need not ask for it at the end.
        retire(*transfer);
    }
}

void Share::wake_later(Transfer& transfer) {
    if (transfer.wake_queued) return;
    transfer.wake_queued = true;
    to_wake_.push_back(&transfer);
}

void Share::wake_readers() {
    // Outside the lock: a reader woken goes on at once instead of waiting for it. Every transfer
    // here is alive, as only this thread ends one, and an ending one leaves this list first.
    for (Transfer* transfer : to_wake_) {
        transfer->wake_queued = false;
        transfer->changed.notify_all();
    }
    to_wake_.clear();
}

void Share::measure(CURL* easy) {
    curl_off_t sent = 0;   // µs from the start until the request went out
    curl_off_t first = 0;  // until the first byte of the answer
    curl_off_t total = 0;  // until its end
    curl_off_t bytes = 0;
    if (curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &sent) != CURLE_OK ||
        curl_easy_getinfo(easy, CURLINFO_STARTTRANSFER_TIME_T, &first) != CURLE_OK ||
        curl_easy_getinfo(easy, CURLINFO_TOTAL_TIME_T, &total) != CURLE_OK ||
        curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &bytes) != CURLE_OK || first <= sent)
        return;
    const std::chrono::microseconds waited(first - sent);
    const std::lock_guard held(state);
    if (fastest_answer.count() == 0 || waited < fastest_answer) fastest_answer = waited;
    // A small body comes in one burst: its time says nothing of the rate. A large one arriving in
    // less than a millisecond is counted as taking one.
    if (bytes < timed_body) return;
    timed_bytes += static_cast<std::uint64_t>(bytes);
    timed_for += std::max(std::chrono::microseconds(total - first), std::chrono::microseconds(1000));
}

common::Result<std::shared_ptr<Share>> make_share(std::uint64_t bytes_per_second, long connections_per_host) {
    static std::once_flag once;
    static CURLcode init = CURLE_OK;
    std::call_once(once, [] { init = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (init != CURLE_OK)
        return common::fail(std::string("creating the HTTP client: ") + curl_easy_strerror(init));
    auto share = std::make_shared<Share>();
    share->pace = RateLimit(bytes_per_second);
    share->multi = curl_multi_init();
    if (share->multi == nullptr) return common::fail("creating the HTTP client: no connection cache");
    // HTTP/1.1 has no streams: a few connections to a host at once, as browsers and curl do; more
    // requests wait their turn. Over HTTP/2 the requests are streams of one connection.
    if (const CURLMcode set = curl_multi_setopt(share->multi, CURLMOPT_MAX_HOST_CONNECTIONS,
                                                std::max(1L, connections_per_host));
        set != CURLM_OK)
        return common::fail(std::string("creating the HTTP client: ") + curl_multi_strerror(set));
    try {
        share->network = std::thread([raw = share.get()] { raw->run(); });
    } catch (const std::system_error& error) {
        return common::fail(std::string("creating the HTTP client: no network thread: ") + error.what());
    }
    return share;
}

Transfer::~Transfer() {
    if (handed_over) {
        // One that ended is cleaned up already; one still running is ended now.
        std::unique_lock held(lock);
        if (!ended) {
            {
                const std::lock_guard queues(share->state);
                share->ask(&Share::to_end, *this);
            }
            changed.wait(held, [this] { return ended; });
        }
    } else if (easy != nullptr) {
        curl_easy_cleanup(easy);
    }
    curl_slist_free_all(headers);
}

void Transfer::resume_if_drained() {
    if (!paused || ended || buffered() >= resume_below) return;
    paused = false;
    const std::lock_guard queues(share->state);
    share->ask(&Share::to_resume, *this);
}

void Transfer::take(std::string& piece, std::size_t most) {
    const std::size_t size = std::min(buffered(), most);
    // The whole buffer goes without a copy while it is small; a large one stays here, so the
    // storage a piece carries on (to the writer's queue) is never more than a piece needs.
    if (head == 0 && size == buffer.size() && buffer.capacity() <= 2 * read_chunk_size) {
        piece.swap(buffer);
        buffer.clear();
        return;
    }
    piece.assign(buffer, head, size);
    head += size;
    if (head == buffer.size()) {
        buffer.clear();
        head = 0;
    } else if (head > buffer.size() / 2) {
        buffer.erase(0, head);
        head = 0;
    }
}

void Transfer::keep_response_facts() {
    long code = 0;
    if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK) status = static_cast<int>(code);
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
        content_length = static_cast<std::uint64_t>(length);
    long version = 0;
    const bool streams = curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version) == CURLE_OK &&
                         version >= CURL_HTTP_VERSION_2_0;
    const std::lock_guard held(share->state);
    if (status != 0) share->answered.insert(origin);
    if (streams) share->multiplexed = true;
}

std::string Transfer::error_text() const {
    if (!failure.empty()) return failure;
    if (error_buffer[0] != '\0') return error_buffer.data();
    return curl_easy_strerror(result);
}

}  // namespace net
