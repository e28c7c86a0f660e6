// The HTTP client over libcurl's multi interface. A transfer runs only while the caller waits in
// get(), read() or read_all(); each wait has its own deadline. The body is gathered into chunks of
// up to 64 KiB: the transfer pauses when a chunk is full and resumes at the next read.
#include "net/http.h"

#include <curl/curl.h>

#include <array>
#include <cstring>
#include <mutex>

#include "common/fs.h"
#include "common/text.h"
#include "net/proxy.h"
#include "platform/platform.h"

namespace net {

using common::fail;
using common::Result;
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

    ~Share() {
        for (const Handles& handles : idle) {
            curl_easy_cleanup(handles.easy);
            curl_multi_cleanup(handles.multi);
        }
        if (handle != nullptr) curl_share_cleanup(handle);
    }

    Handles take() {
        {
            std::lock_guard lock(idle_lock);
            if (!idle.empty()) {
                const Handles handles = idle.back();
                idle.pop_back();
                return handles;
            }
        }
        return {curl_multi_init(), curl_easy_init()};
    }

    // Keeps the pair for the next transfer; false when enough are kept already.
    bool keep(CURLM* multi, CURL* easy) {
        curl_easy_reset(easy);
        std::lock_guard lock(idle_lock);
        if (idle.size() >= max_idle) return false;
        idle.push_back({multi, easy});
        return true;
    }
};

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

    ~Transfer() {
        if (multi != nullptr && easy != nullptr) {
            // A response left before its end (a short body, a cap, a stall) may leave bytes on
            // its connection: never send the next request over it.
            if (!done || result != CURLE_OK) curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
            curl_multi_remove_handle(multi, easy);
            // Reset before the header list below is freed: the handle no longer points at it.
            if (share && share->keep(multi, easy)) multi = easy = nullptr;
        }
        if (easy != nullptr) curl_easy_cleanup(easy);
        if (multi != nullptr) curl_multi_cleanup(multi);
        curl_slist_free_all(headers);
    }

    std::string error_text() const {
        if (error_buffer[0] != '\0') return error_buffer.data();
        return curl_easy_strerror(result);
    }
};

namespace {

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    // Once a full chunk is gathered the transfer waits for the next read; curl hands these bytes
    // over again after the resume. The buffer never holds more than a chunk and one piece.
    if (transfer->buffer.size() >= read_chunk_size) {
        transfer->paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    transfer->headers_done = true;
    transfer->got_response = true;
    transfer->buffer.append(data, bytes);
    return bytes;
}

// Marks the headers as complete at the blank line that ends a final response: not a 1xx, and
// not a redirect that curl is about to follow.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (common::starts_with_ignoring_case(line, "location:")) transfer->saw_location = true;
    if (line.starts_with("HTTP/")) transfer->header_lines.clear();  // a new response begins
    if (line != "\r\n" && line != "\n" && transfer->header_lines.size() < 200)
        transfer->header_lines.emplace_back(line.substr(0, std::min<std::size_t>(line.size(), 8192)));
    if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
        const bool interim = status >= 100 && status < 200;
        const bool redirect = status >= 300 && status < 400 && transfer->saw_location;
        if (!interim && !redirect) transfer->headers_done = transfer->got_response = true;
        transfer->saw_location = false;
    }
    return size * count;
}

void collect_messages(Transfer& transfer) {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(transfer.multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == transfer.easy) {
            transfer.done = true;
            transfer.result = message->data.result;
            transfer.headers_done = true;
        }
    }
}

std::string timeout_text(std::chrono::milliseconds limit) {
    return "Operation timed out after " + std::to_string(limit.count()) + " milliseconds";
}

// Runs the transfer until `ready` holds, the transfer ends, or the deadline passes.
template <class Ready>
Result<void> drive(Transfer& transfer, std::chrono::milliseconds limit, Ready ready) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        int running = 0;
        const CURLMcode code = curl_multi_perform(transfer.multi, &running);
        if (code != CURLM_OK) return fail(curl_multi_strerror(code));
        collect_messages(transfer);
        if (ready() || transfer.done) return {};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return fail(timeout_text(limit));
        curl_multi_poll(transfer.multi, nullptr, 0, static_cast<int>(std::min<long long>(left.count(), 100)),
                        nullptr);
    }
}

// The system's trust store plus the extra bundle named by SSL_CERT_FILE, as one PEM blob.
std::string extra_ca_bundle(CURL* easy) {
    const auto extra = platform::get_env("SSL_CERT_FILE");
    if (!extra || extra->empty()) return {};
    std::string bundle;
    char* system_bundle = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CAINFO, &system_bundle) == CURLE_OK && system_bundle != nullptr) {
        if (auto system = common::read_file(system_bundle); system.ok()) bundle = system.value() + "\n";
    }
    if (auto added = common::read_file(common::path_from_utf8(*extra)); added.ok()) bundle += added.value();
    return bundle;
}

// libcurl follows the proxy environment variables itself; when none is set, the system's own
// proxy settings (Windows) apply.
void use_system_proxy(CURL* easy, bool secure) {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        const auto value = platform::get_env(name);
        if (value && !value->empty()) return;
    }
    const auto settings = platform::system_proxy();
    if (!settings) return;
    const auto proxy = curl_proxy(*settings, secure ? "https" : "http");
    if (!proxy) return;
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy->proxy.c_str());
    if (!proxy->no_proxy.empty()) curl_easy_setopt(easy, CURLOPT_NOPROXY, proxy->no_proxy.c_str());
}

void lock_share(CURL* /*easy*/, curl_lock_data data, curl_lock_access /*access*/, void* user) {
    static_cast<Share*>(user)->locks[static_cast<std::size_t>(data)].lock();
}

void unlock_share(CURL* /*easy*/, curl_lock_data data, void* user) {
    static_cast<Share*>(user)->locks[static_cast<std::size_t>(data)].unlock();
}

Result<std::unique_ptr<Transfer>> start(const std::string& url, const Limits& limits,
                                        const std::shared_ptr<Share>& share, const std::string* json,
                                        const std::vector<std::string>& headers) {
    // libcurl would read "auth.example.com" as http://: a password must never go out over a
    // scheme nobody chose.
    if (!common::starts_with_ignoring_case(url, "http://") &&
        !common::starts_with_ignoring_case(url, "https://"))
        return fail("unsupported URL '" + url + "': only http:// and https:// addresses are accepted");
    auto transfer = std::make_unique<Transfer>();
    transfer->share = share;
    transfer->limits = limits;
    const Handles handles = share->take();
    transfer->multi = handles.multi;
    transfer->easy = handles.easy;
    if (transfer->multi == nullptr || transfer->easy == nullptr) return fail("creating the HTTP client");
    CURL* easy = transfer->easy;
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error_buffer.data());
    curl_easy_setopt(easy, CURLOPT_SHARE, share->handle);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // A request that starts on https never follows a redirect to plain http.
    const bool secure = common::starts_with_ignoring_case(url, "https://");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // One receive can fill a whole read: fewer system calls and callbacks per byte.
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(read_chunk_size));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
#if defined(_WIN32)
    // Windows' own trust store; a revocation server that cannot be reached does not fail the
    // request (players behind captive portals and strict firewalls), a revoked certificate does.
    curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS,
                     static_cast<long>(CURLSSLOPT_NATIVE_CA | CURLSSLOPT_REVOKE_BEST_EFFORT));
#endif
    use_system_proxy(easy, secure);
    if (secure) {
        std::call_once(share->ca_once, [&] {
            share->ca_bundle = std::make_shared<const std::string>(extra_ca_bundle(easy));
        });
        transfer->ca_bundle = share->ca_bundle;
    }
    if (transfer->ca_bundle && !transfer->ca_bundle->empty()) {
        curl_blob blob{const_cast<char*>(transfer->ca_bundle->data()), transfer->ca_bundle->size(),
                       CURL_BLOB_NOCOPY};
        curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    }
    for (const auto& header : headers)
        transfer->headers = curl_slist_append(transfer->headers, header.c_str());
    if (!headers.empty() && json == nullptr) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers);
    if (json != nullptr) {
        transfer->post_body = *json;
        transfer->headers = curl_slist_append(transfer->headers, "Content-Type: application/json");
        transfer->headers = curl_slist_append(transfer->headers, "Expect:");
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, transfer->post_body.c_str());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(transfer->post_body.size()));
    }
    curl_multi_add_handle(transfer->multi, easy);

    Transfer& t = *transfer;
    auto answered = drive(t, limits.response, [&t] { return t.headers_done; });
    if (!answered.ok()) return fail(answered.error());
    // A body that fails after the headers is reported by the reads, after the bytes that came.
    if (t.done && t.result != CURLE_OK && !t.got_response) return fail(t.error_text());
    return transfer;
}

}  // namespace

Response::Response(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

int Response::status() const {
    long status = 0;
    curl_easy_getinfo(transfer_->easy, CURLINFO_RESPONSE_CODE, &status);
    return static_cast<int>(status);
}

std::optional<std::string> Response::header(std::string_view name) const {
    for (const auto& line : transfer_->header_lines) {
        const auto colon = line.find(':');
        if (colon == std::string::npos || !common::equals_ignoring_case(line.substr(0, colon), name))
            continue;
        std::string_view value = std::string_view(line).substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() &&
               (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        return std::string(value);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> Response::content_length() const {
    curl_off_t length = -1;
    curl_easy_getinfo(transfer_->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length < 0) return std::nullopt;
    return static_cast<std::uint64_t>(length);
}

Result<std::string> Response::read() {
    std::string piece;
    if (auto got = read_into(piece); !got.ok()) return fail(got.error());
    return piece;
}

Result<void> Response::read_into(std::string& piece) {
    piece.clear();
    Transfer& t = *transfer_;
    const auto now = Clock::now();
    if (t.window_start == Clock::time_point{}) t.window_start = now;
    if (now - t.window_start >= t.limits.floor_window) {
        if (t.window_bytes < t.limits.floor_bytes) {
            return fail("stalled: fewer than " + std::to_string(t.limits.floor_bytes) + " bytes in " +
                        std::to_string(t.limits.floor_window.count() / 1000) + " s");
        }
        t.window_start = now;
        t.window_bytes = 0;
    }
    if (t.paused && t.buffer.size() < read_chunk_size) {
        t.paused = false;
        curl_easy_pause(t.easy, CURLPAUSE_CONT);
    }
    // Gather up to a full chunk; a partial one is handed out once no more bytes come within a
    // short pause. Only a read that gets no byte at all within the limit fails.
    const auto deadline = Clock::now() + t.limits.read;
    std::size_t seen = t.buffer.size();
    while (!t.done) {
        int running = 0;
        const CURLMcode code = curl_multi_perform(t.multi, &running);
        if (code != CURLM_OK) return fail(curl_multi_strerror(code));
        collect_messages(t);
        if (t.done || t.paused || t.buffer.size() >= read_chunk_size) break;
        if (!t.buffer.empty() && t.buffer.size() == seen) break;
        seen = t.buffer.size();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            if (!t.buffer.empty()) break;
            return fail(timeout_text(t.limits.read));
        }
        const long long wait = t.buffer.empty() ? 100 : 20;
        curl_multi_poll(t.multi, nullptr, 0, static_cast<int>(std::min<long long>(left.count(), wait)),
                        nullptr);
    }
    if (!t.buffer.empty()) {
        const std::size_t size = std::min(t.buffer.size(), read_chunk_size);
        if (size == t.buffer.size()) {
            piece.swap(t.buffer);  // the common case: the whole buffer, no copy
        } else {
            piece.assign(t.buffer, 0, size);
            t.buffer.erase(0, size);
        }
        t.window_bytes += size;
        return {};
    }
    if (t.result != CURLE_OK) return fail(t.error_text());
    return {};
}

Result<std::string> Response::read_all(std::size_t max_bytes) {
    Transfer& t = *transfer_;
    std::string body;
    // One allocation for a body whose length is told and allowed: growing by doubling would hold
    // the old and the new copy at once.
    if (const auto length = content_length(); length && *length <= max_bytes)
        body.reserve(static_cast<std::size_t>(*length));
    const auto deadline = Clock::now() + t.limits.whole_body;
    const auto too_large = [&] { return "body larger than " + std::to_string(max_bytes) + " bytes"; };
    for (;;) {
        body += t.buffer;
        t.buffer.clear();
        if (body.size() > max_bytes) return fail(too_large());
        if (t.paused) {
            t.paused = false;
            curl_easy_pause(t.easy, CURLPAUSE_CONT);
            continue;
        }
        if (t.done) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return fail(timeout_text(t.limits.whole_body));
        auto driven = drive(t, left, [&t] { return t.paused || !t.buffer.empty(); });
        if (!driven.ok()) return fail(timeout_text(t.limits.whole_body));
    }
    body += t.buffer;
    t.buffer.clear();
    if (body.size() > max_bytes) return fail(too_large());
    if (t.result != CURLE_OK) return fail(t.error_text());
    return body;
}

Result<Client> Client::create(Limits limits) {
    static std::once_flag once;
    static CURLcode init = CURLE_OK;
    std::call_once(once, [] { init = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (init != CURLE_OK) return fail(std::string("creating the HTTP client: ") + curl_easy_strerror(init));
    auto share = std::make_shared<Share>();
    share->handle = curl_share_init();
    if (share->handle == nullptr) return fail("creating the HTTP client: no connection cache");
    curl_share_setopt(share->handle, CURLSHOPT_LOCKFUNC, lock_share);
    curl_share_setopt(share->handle, CURLSHOPT_UNLOCKFUNC, unlock_share);
    curl_share_setopt(share->handle, CURLSHOPT_USERDATA, share.get());
    curl_share_setopt(share->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    return Client(limits, std::move(share));
}

Result<Response> Client::get(const std::string& url, const std::vector<std::string>& headers) {
    auto transfer = start(url, limits_, share_, nullptr, headers);
    if (!transfer.ok()) return fail(transfer.error());
    return Response(std::move(transfer).value());
}

Result<Response> Client::post_json(const std::string& url, const std::string& body) {
    auto transfer = start(url, limits_, share_, &body, {});
    if (!transfer.ok()) return fail(transfer.error());
    return Response(std::move(transfer).value());
}

}  // namespace net
