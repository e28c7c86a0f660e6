// Starting a request: the URL rules, every curl option (each one checked: a guard that silently
// failed to apply would be no guard), and the wait for the answer's headers.
#include <curl/curl.h>

#include <algorithm>

#include "common/file.h"
#include "common/fs.h"
#include "common/text.h"
#include "net/detail/proxy.h"
#include "net/detail/transfer.h"
#include "net/http.h"
#include "net/url.h"
#include "platform/platform.h"

namespace net {
namespace {

using common::fail;
using common::Result;

// A body no larger than the buffer's mark is never paused: only a larger one asks for a
// connection of its own.
static_assert(large_body_above == pause_above);

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    const std::lock_guard hold(transfer->lock);
    // Past the high mark the transfer waits for reads to take the buffer below the low one; curl
    // hands these bytes over again after the resume. Memory per transfer stays within the mark
    // and one piece.
    if (transfer->buffered() >= pause_above) {
        transfer->paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    // Over the download limit the transfer waits, paused, and curl stops reading its connection:
    // the server's sending slows down with it, not only the reads.
    Share& share = *transfer->share;
    {
        const std::lock_guard limit(share.state);
        if (!share.pace.try_take(bytes, Clock::now())) {
            transfer->paced = true;
            transfer->paced_since = Clock::now();
            share.paced.push_back(transfer);
            return CURL_WRITEFUNC_PAUSE;
        }
    }
    if (!transfer->headers_done) transfer->keep_response_facts();
    transfer->headers_done = true;
    transfer->got_response = true;
    transfer->buffer.append(data, bytes);
    share.wake_later(*transfer);
    return bytes;
}

// The request goes out on a connection (each hop of a redirect too): its response limit starts.
int on_sending(void* user, char* /*conn_primary_ip*/, char* /*conn_local_ip*/, int /*conn_primary_port*/,
               int /*conn_local_port*/) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::lock_guard hold(transfer->lock);
    transfer->sent = true;
    transfer->answer_due = Clock::now() + transfer->limits.response;
    transfer->share->wake_later(*transfer);
    return CURL_PREREQFUNC_OK;
}

// Where the redirect now being received points: its Location resolved against the URL asked.
std::string redirect_target(const Transfer& transfer) {
    std::string location;
    for (const auto& line : transfer.header_lines) {
        if (common::starts_with_ignoring_case(line, "location:"))
            location = std::string(common::trim_unicode_space(std::string_view(line).substr(9)));
    }
    char* asked = nullptr;
    curl_easy_getinfo(transfer.easy, CURLINFO_EFFECTIVE_URL, &asked);
    auto target = follow_link(asked != nullptr ? asked : "", location);
    return target.ok() ? target.value() : location;
}

// Marks the headers as complete at the blank line that ends a final response: not a 1xx, and
// not a redirect that curl is about to follow.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    const std::lock_guard hold(transfer->lock);
    if (common::starts_with_ignoring_case(line, "location:")) transfer->saw_location = true;
    if (line.starts_with("HTTP/")) transfer->header_lines.clear();  // a new response begins
    if (line != "\r\n" && line != "\n" && transfer->header_lines.size() < 200)
        transfer->header_lines.emplace_back(line.substr(0, std::min<std::size_t>(line.size(), 8192)));
    if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
        const bool interim = status >= 100 && status < 200;
        const bool redirect = status >= 300 && status < 400 && transfer->saw_location;
        // A request that carries a secret goes no further than its own origin: the transfer ends
        // here, before curl sends it again elsewhere.
        if (redirect && transfer->same_origin_only) {
            const std::string next = redirect_target(*transfer);
            const auto where = origin_of(next);
            if (!where.ok() || where.value().text != transfer->origin) {
                transfer->failure = "redirected to another site: " + next;
                return 0;
            }
        }
        if (!interim && !redirect) {
            transfer->keep_response_facts();
            transfer->headers_done = transfer->got_response = true;
            transfer->share->wake_later(*transfer);
        }
        transfer->saw_location = false;
    }
    return size * count;
}

// Far above any real bundle of certificates (a few hundred KiB).
constexpr std::uint64_t max_ca_bundle_size = 16u << 20;

// The system's trust store plus the extra bundle named by SSL_CERT_FILE, as one PEM blob.
std::string extra_ca_bundle(CURL* easy) {
    const auto extra = platform::get_env("SSL_CERT_FILE");
    if (!extra || extra->empty()) return {};
    std::string bundle;
    char* system_bundle = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CAINFO, &system_bundle) == CURLE_OK && system_bundle != nullptr) {
        if (auto system =
                common::read_file(system_bundle, max_ca_bundle_size, common::File::Mode::read_named);
            system.ok())
            bundle = system.value() + "\n";
    }
    if (auto added = common::read_file(common::path_from_utf8(*extra), max_ca_bundle_size,
                                       common::File::Mode::read_named);
        added.ok())
        bundle += added.value();
    return bundle;
}

// Options set on one handle; the first refusal is kept, and the request is not sent with it.
class Options {
public:
    explicit Options(CURL* easy) : easy_(easy) {}

    template <class Value>
    void set(CURLoption option, Value value) {
        const CURLcode code = curl_easy_setopt(easy_, option, value);
        if (code != CURLE_OK && first_failure_ == CURLE_OK) first_failure_ = code;
    }

    Result<void> status() const {
        if (first_failure_ == CURLE_OK) return {};
        return fail(std::string("setting up the request: ") + curl_easy_strerror(first_failure_));
    }

private:
    CURL* easy_;
    CURLcode first_failure_ = CURLE_OK;
};

// The proxy chosen for the request's origin (or none: an empty CURLOPT_PROXY also keeps curl from
// reading the environment itself). The proxy's own answer to CONNECT never reaches the header
// callback: only the host's response is the response.
void use_route(Options& options, const ProxyRoute& route) {
    options.set(CURLOPT_PROXY, route.proxy.c_str());
    if (route.proxy.empty()) return;
    options.set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (route.credentials) {
        // The scheme the proxy asks for, with the user and password of its address.
        options.set(CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
        return;
    }
#if defined(_WIN32)
    // No password given: a proxy that asks for NTLM or Negotiate gets the player's own Windows
    // sign-in (SSPI), as browsers on the same machine do.
    options.set(CURLOPT_PROXYUSERPWD, ":");
    options.set(CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_NEGOTIATE | CURLAUTH_NTLM));
#endif
}

// Where the request goes and how: schemes, redirects, callbacks, trust and proxy.
void set_transport(Options& options, Transfer& transfer, const std::string& url, bool secure,
                   const ProxyRoute& route) {
    CURL* easy = transfer.easy;
    options.set(CURLOPT_ERRORBUFFER, transfer.error_buffer.data());
    options.set(CURLOPT_URL, url.c_str());
    options.set(CURLOPT_PROTOCOLS_STR, "http,https");
    // A request that starts on https never follows a redirect to plain http.
    options.set(CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    options.set(CURLOPT_FOLLOWLOCATION, 1L);
    options.set(CURLOPT_MAXREDIRS, 10L);
    options.set(CURLOPT_NOSIGNAL, 1L);
    options.set(CURLOPT_PRIVATE, &transfer);  // how a round finds whose transfer ended
    // A request made while another is connecting waits to share its connection when the server
    // turns out to speak HTTP/2, instead of opening one more.
    if (secure) options.set(CURLOPT_PIPEWAIT, 1L);
    // Under a download limit, and for a large body, each transfer has a connection of its own: a
    // paused HTTP/1.1 transfer leaves its socket unread, so the server slows down, where this
    // libcurl keeps receiving a paused HTTP/2 stream up to its window (megabytes past the limit,
    // or past what a slow reader takes).
    if (transfer.limits.bytes_per_second != 0 || transfer.own_connection)
        options.set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // One receive can fill a whole read: fewer system calls and callbacks per byte. Under a low
    // download limit, pieces of a quarter second's worth: a piece of 64 KiB at 1 KiB/s would stop
    // every transfer for a minute, long enough for a server to give up on the connection.
    std::uint64_t piece = read_chunk_size;
    if (transfer.limits.bytes_per_second != 0)
        piece = std::clamp<std::uint64_t>(transfer.limits.bytes_per_second / 4, 1024, read_chunk_size);
    options.set(CURLOPT_BUFFERSIZE, static_cast<long>(piece));
    options.set(CURLOPT_WRITEFUNCTION, on_body);
    options.set(CURLOPT_WRITEDATA, &transfer);
    options.set(CURLOPT_HEADERFUNCTION, on_header);
    options.set(CURLOPT_HEADERDATA, &transfer);
    options.set(CURLOPT_PREREQFUNCTION, on_sending);
    options.set(CURLOPT_PREREQDATA, &transfer);
    options.set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(transfer.limits.response.count()));
    options.set(CURLOPT_SSL_VERIFYPEER, 1L);
    options.set(CURLOPT_SSL_VERIFYHOST, 2L);
#if defined(_WIN32)
    // Windows' own trust store; a revocation server that cannot be reached does not fail the
    // request (players behind captive portals and strict firewalls), a revoked certificate does.
    options.set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA | CURLSSLOPT_REVOKE_BEST_EFFORT));
#endif
    use_route(options, route);
    if (secure) {
        Share& share = *transfer.share;
        std::call_once(share.ca_once,
                       [&] { share.ca_bundle = std::make_shared<const std::string>(extra_ca_bundle(easy)); });
        transfer.ca_bundle = share.ca_bundle;
    }
    if (transfer.ca_bundle && !transfer.ca_bundle->empty()) {
        curl_blob blob{const_cast<char*>(transfer.ca_bundle->data()), transfer.ca_bundle->size(),
                       CURL_BLOB_NOCOPY};
        options.set(CURLOPT_CAINFO_BLOB, &blob);
    }
}

// Hands curl the next bytes of an upload's body (on the network thread); each piece sent moves
// the response limit on, so only an upload that stops sending, or an answer that does not come
// after it, runs out of time.
std::size_t on_upload(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t room = size * count;
    std::size_t given = 0;
    if (transfer->upload.get() != nullptr) {
        given = static_cast<std::size_t>(std::min<std::uint64_t>(room, transfer->upload_left));
        std::string piece;
        if (given > 0) {
            if (auto read = transfer->upload.read_at(transfer->upload_at, given, piece); !read.ok()) {
                const std::lock_guard hold(transfer->lock);
                transfer->failure = read.error();
                return CURL_READFUNC_ABORT;
            }
            std::copy(piece.begin(), piece.end(), buffer);
        }
        transfer->upload_at += given;
        transfer->upload_left -= given;
    } else {
        given = std::min(room, transfer->post_body.size() - transfer->body_sent);
        std::copy_n(transfer->post_body.begin() + static_cast<std::ptrdiff_t>(transfer->body_sent), given,
                    buffer);
        transfer->body_sent += given;
    }
    const std::lock_guard hold(transfer->lock);
    transfer->answer_due = Clock::now() + transfer->limits.response;
    return given;
}

// Takes an upload's body back to `offset` (from its start): curl asks when it sends the request
// again, on a new connection after a kept-alive one turned out dead, or after a 401 or 307.
int on_upload_seek(void* user, curl_off_t offset, int origin) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::uint64_t length =
        transfer->upload.get() != nullptr ? transfer->upload_length : transfer->post_body.size();
    if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > length)
        return CURL_SEEKFUNC_FAIL;
    const auto to = static_cast<std::uint64_t>(offset);
    if (transfer->upload.get() != nullptr) {
        transfer->upload_at = transfer->upload_start + to;
        transfer->upload_left = length - to;
    } else {
        transfer->body_sent = static_cast<std::size_t>(to);
    }
    return CURL_SEEKFUNC_OK;
}

// The request's method, its own headers, its body and its signature.
Result<void> set_message(Options& options, Transfer& transfer, const Message& message) {
    for (const auto& header : message.headers)
        transfer.headers = curl_slist_append(transfer.headers, header.c_str());
    const bool has_body = !message.body.empty() || message.file.has_value();
    // A body goes out at once: waiting for "100 Continue" costs a round trip, or a second where
    // a server does not send one. Not on a signed request: this libcurl would sign the emptied
    // header as if it were sent. There curl's own "Expect: 100-continue" on an upload stays
    // (unsigned); S3-compatible stores answer it at once.
    if (has_body && !message.aws) transfer.headers = curl_slist_append(transfer.headers, "Expect:");
    if (transfer.headers != nullptr) options.set(CURLOPT_HTTPHEADER, transfer.headers);
    if (message.method == "HEAD") {
        options.set(CURLOPT_NOBODY, 1L);
    } else if (message.method == "DELETE") {
        options.set(CURLOPT_CUSTOMREQUEST, "DELETE");
    } else if (message.method == "POST" && !message.file) {
        transfer.post_body = message.body;
        options.set(CURLOPT_POSTFIELDS, transfer.post_body.c_str());
        options.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer.post_body.size()));
    } else if (message.method == "PUT") {
        std::uint64_t length = message.body.size();
        if (message.file) {
            auto file = common::File::open(message.file->path, common::File::Mode::read_named);
            if (!file.ok())
                return fail("reading " + common::path_to_utf8(message.file->path) + ": " + file.error());
            transfer.upload = std::move(file).value();
            transfer.upload_start = transfer.upload_at = message.file->offset;
            transfer.upload_length = transfer.upload_left = length = message.file->length;
        } else {
            transfer.post_body = message.body;
        }
        options.set(CURLOPT_UPLOAD, 1L);
        options.set(CURLOPT_READFUNCTION, on_upload);
        options.set(CURLOPT_READDATA, &transfer);
        options.set(CURLOPT_SEEKFUNCTION, on_upload_seek);
        options.set(CURLOPT_SEEKDATA, &transfer);
        options.set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(length));
    } else if (message.method != "GET" || has_body) {
        return fail("unsupported request: " + message.method + (has_body ? " with a body" : ""));
    }
    if (message.aws) {
        const std::string scope = "aws:amz:" + message.aws->region + ":" + message.aws->service;
        options.set(CURLOPT_AWS_SIGV4, scope.c_str());
        options.set(CURLOPT_USERNAME, message.aws->key_id.c_str());
        options.set(CURLOPT_PASSWORD, message.aws->secret.c_str());
        options.set(CURLOPT_FOLLOWLOCATION, 0L);
    }
    return {};
}

Result<std::unique_ptr<Transfer>> start(const std::string& url, const Limits& limits,
                                        const std::shared_ptr<Share>& share, const Message& message) {
    // libcurl would read "auth.example.com" as http://: a password must never go out over a
    // scheme nobody chose.
    if (!common::starts_with_ignoring_case(url, "http://") &&
        !common::starts_with_ignoring_case(url, "https://"))
        return fail("unsupported URL '" + url + "': only http:// and https:// addresses are accepted");
    auto transfer = std::make_unique<Transfer>();
    transfer->share = share;
    transfer->limits = limits;
    transfer->same_origin_only = message.same_origin_redirects_only;
    transfer->own_connection = message.large_body;
    if (auto origin = origin_of(url); origin.ok()) transfer->origin = origin.value().text;
    const ProxyRoute route = share->route(url, transfer->origin);
    transfer->proxy_shown = route.shown;
    {
        const std::lock_guard held(share->state);
        if (const auto down = share->down.find(transfer->origin); down != share->down.end())
            return fail(transfer->origin + " is not asked again: " + down->second);
        if (limits.first_contact.count() > 0 && !share->answered.contains(transfer->origin))
            transfer->limits.response = std::min(limits.response, limits.first_contact);
    }
    // A new handle each time: a used one keeps its receive buffer, whose size curl then refuses
    // to set again.
    transfer->easy = curl_easy_init();
    if (transfer->easy == nullptr) return fail("creating the HTTP client");
    Options options(transfer->easy);
    set_transport(options, *transfer, url, common::starts_with_ignoring_case(url, "https://"), route);
    if (auto set = set_message(options, *transfer, message); !set.ok()) return fail(set.error());
    if (auto set = options.status(); !set.ok()) return fail(set.error());
    const std::lock_guard held(share->state);
    share->ask(&Share::to_start, *transfer);
    transfer->handed_over = true;
    return transfer;
}

// Waits for the answer's headers: the response limit from when the request went out.
Result<Response> answer(std::unique_ptr<Transfer> transfer) {
    Transfer& t = *transfer;
    {
        std::unique_lock held(t.lock);
        while (!t.headers_done) {
            if (!t.sent) {
                t.changed.wait(held);
                continue;
            }
            if (t.changed.wait_until(held, t.answer_due) == std::cv_status::timeout && !t.headers_done &&
                Clock::now() >= t.answer_due) {
                const std::string text = timeout_text(t.limits.response);
                t.share->learn_down(t, text);
                return fail(text);
            }
        }
        // A body that fails after the headers is reported by the reads, after the bytes that came.
        if (t.done && t.result != CURLE_OK && !t.got_response) return fail(t.error_text());
        if (!t.failure.empty()) return fail(t.failure);
        // Only a real answer's status goes on: never a number that no server sent.
        if (t.status < 100 || t.status > 599) return fail("the answer has no HTTP status");
        // Over plain http the proxy answers in the host's place.
        if (t.status == 407 && !t.proxy_shown.empty()) {
            const std::string text =
                "the proxy " + t.proxy_shown + " refused the request: " + status_text(407);
            t.share->learn_down(t, text);
            return fail(text);
        }
    }
    return Response(std::move(transfer));
}

}  // namespace

Result<Client> Client::create(Limits limits) {
    auto share = make_share(limits.bytes_per_second, static_cast<long>(limits.connections_per_host));
    if (!share.ok()) return fail(share.error());
    return Client(limits, std::move(share).value());
}

Link Client::link() const {
    const std::lock_guard held(share_->state);
    Link link{share_->fastest_answer};
    if (share_->timed_for.count() > 0)
        link.bytes_per_second =
            static_cast<double>(share_->timed_bytes) * 1e6 / static_cast<double>(share_->timed_for.count());
    // A small body can come within the download limit's burst: no transfer goes faster for long.
    if (limits_.bytes_per_second > 0 && link.bytes_per_second > static_cast<double>(limits_.bytes_per_second))
        link.bytes_per_second = static_cast<double>(limits_.bytes_per_second);
    return link;
}

bool Client::gave_up_on(std::string_view url) const {
    const auto origin = origin_of(url);
    if (!origin.ok()) return false;
    const std::lock_guard held(share_->state);
    return share_->down.contains(origin.value().text);
}

void Client::give_up_on(std::string_view url, const std::string& why) {
    const auto origin = origin_of(url);
    if (!origin.ok()) return;
    const std::lock_guard held(share_->state);
    share_->down.emplace(origin.value().text, why);
}

bool Client::multiplexing() const {
    const std::lock_guard held(share_->state);
    return share_->multiplexed;
}

Result<Response> Client::get(const std::string& url, const std::vector<std::string>& headers) {
    Message message;
    message.headers = headers;
    return request(url, message);
}

Result<Response> Client::request(const std::string& url, const Message& message) {
    auto transfer = start(url, limits_, share_, message);
    if (!transfer.ok()) return fail(transfer.error());
    return answer(std::move(transfer).value());
}

Result<Sent> Client::send(const std::string& url, const std::vector<std::string>& headers) {
    Message message;
    message.headers = headers;
    auto transfer = start(url, limits_, share_, message);
    if (!transfer.ok()) return fail(transfer.error());
    return Sent(std::move(transfer).value());
}

Sent::Sent(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
Sent::Sent(Sent&&) noexcept = default;
Sent& Sent::operator=(Sent&&) noexcept = default;
Sent::~Sent() = default;

Result<Response> Sent::answer() { return net::answer(std::move(transfer_)); }

Result<Response> Client::post_json(const std::string& url, const std::string& body) {
    Message message;
    message.method = "POST";
    message.headers = {"Content-Type: application/json"};
    message.body = body;
    message.same_origin_redirects_only = true;
    return request(url, message);
}

}  // namespace net
