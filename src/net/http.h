// The blocking HTTP client every download and request of the launcher goes through: a pull-style
// reader over libcurl with a time limit on each blocking step.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace net {

// Time limits of the blocking steps; the product uses 30 s for each. A streamed body must also
// keep a floor rate: fewer than `floor_bytes` in any `floor_window` (1 KiB/s over 60 s) fails it,
// so a server that drips a byte now and then cannot hold a download forever.
struct Limits {
    std::chrono::milliseconds response{30000};    // until the response headers are in
    std::chrono::milliseconds read{30000};        // each read of a streamed body
    std::chrono::milliseconds whole_body{30000};  // reading a whole body
    std::uint64_t floor_bytes = 61440;            // 60 KiB
    std::chrono::milliseconds floor_window{60000};
    // The most the client's transfers receive together, per second (0: no limit). The network is
    // paced, not only the reads: the server sends no faster than this plus a short burst.
    std::uint64_t bytes_per_second = 0;
    // Until a host has answered this client once, how long its requests wait for an answer (0: the
    // response limit). With another host to turn to, a silent one should not cost the full wait.
    std::chrono::milliseconds first_contact{0};
    // Whether a host that fails at the transport level is given up on for the rest of this
    // client's life (see Client::gave_up_on); a client that makes one pass over its hosts wants
    // this, a tool that retries on its own terms may not.
    bool learn_down_hosts = false;
    // Connections to one host at once over HTTP/1.1 (six, as browsers open); a tool that sends many
    // uploads side by side to one store may want more.
    std::size_t connections_per_host = 6;
};

// The most one read of a streamed body returns.
inline constexpr std::size_t read_chunk_size = 65536;

struct Transfer;

// A response whose headers are in; the body is read from it.
class Response {
public:
    explicit Response(std::unique_ptr<Transfer> transfer);
    Response(Response&& other) noexcept;
    Response& operator=(Response&& other) noexcept;
    ~Response();

    int status() const;
    // The declared Content-Length, when the server sent one.
    std::optional<std::uint64_t> content_length() const;
    // A header of the final response by name (any case), its value without surrounding blanks.
    std::optional<std::string> header(std::string_view name) const;

    // The next piece of the body, at most 64 KiB; empty at the end of the body. Fails with the
    // transfer's error (a body cut short included), when no byte arrives within the read limit,
    // or with "stalled: fewer than {n} bytes in {s} s" below the floor rate.
    common::Result<std::string> read();
    // The same into `piece`, whose storage is handed back and forth with the transfer's: a
    // streamed download reads without allocating or copying its bytes once more.
    common::Result<void> read_into(std::string& piece);

    // The rest of the body, within the whole-body limit; fails once it grows past `max_bytes`.
    common::Result<std::string> read_all(std::size_t max_bytes = SIZE_MAX);

private:
    std::unique_ptr<Transfer> transfer_;
};

// A GET sent and not yet waited for: a thread keeps several requests in flight (ranges of one
// file) and takes their answers in its own order.
class Sent {
public:
    explicit Sent(std::unique_ptr<Transfer> transfer);
    Sent(Sent&& other) noexcept;
    Sent& operator=(Sent&& other) noexcept;
    ~Sent();

    // Waits for the headers, as get() does (the response limit counts from the send); once only.
    common::Result<Response> answer();

private:
    std::unique_ptr<Transfer> transfer_;
};

// What a client's finished requests measured of the link to its hosts; zero where nothing
// measured it yet.
struct Link {
    // The shortest wait from a request going out to its answer's first byte.
    std::chrono::microseconds round_trip{0};
    // Body bytes per second of one transfer, over bodies large enough to time (slow ones weigh
    // most: a rate guessed high would cost a slow link bytes it could have saved), never above
    // the download limit.
    double bytes_per_second = 0;
    bool known() const { return round_trip.count() > 0 && bytes_per_second > 0; }
};

// Bytes [offset, offset + length) of a file, sent as a request's body as they go out.
struct FilePart {
    std::filesystem::path path;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// AWS Signature Version 4 over a request (S3 and the stores that speak its API). The caller
// sends the payload's SHA-256 as x-amz-content-sha256, which the signature covers; the secret
// goes to the signer only.
struct AwsSigning {
    std::string region;
    std::string service = "s3";
    std::string key_id;
    std::string secret;
};

// A request beyond a plain GET: its method, header lines and body (the bytes in `body`, or a
// part of a file), optionally signed. A signed request never follows a redirect: the signature
// is for the address asked. One that carries a secret may follow redirects within its own origin
// only: a redirect elsewhere fails it with "redirected to another site: {url}".
struct Message {
    std::string method = "GET";  // GET, HEAD, PUT, POST or DELETE
    std::vector<std::string> headers;
    std::string body;
    std::optional<FilePart> file;
    std::optional<AwsSigning> aws;
    bool same_origin_redirects_only = false;
    // The caller expects a body of megabytes (a data pack, an archive, a package): it gets a
    // connection of its own over HTTP/1.1, where a transfer paused for a slow reader leaves its
    // socket unread and the server slows down. This libcurl keeps receiving a paused HTTP/2
    // stream up to its window (32 MiB), so each slow reader of a large body there would hold that
    // much in memory.
    bool large_body = false;
};

// A download asks for a body past this size as a large one (see Message::large_body): one no
// larger fits a transfer's buffer whole, so it is never paused.
inline constexpr std::uint64_t large_body_above = std::uint64_t{4} << 20;

struct Share;

// One client keeps its connections and DNS answers between requests (a pass reuses one
// connection per host); copies share them, and one network thread of its own receives for all
// of them. Several threads may make requests through one client at once: over HTTP/2 they are
// streams of one connection, over HTTP/1.1 they spread over up to six connections per host (more
// wait for one to be free). One Response is read from one thread at a time.
class Client {
public:
    // Fails when the HTTP library cannot be initialised.
    static common::Result<Client> create(Limits limits = {});

    // Both requests accept only URLs that start with http:// or https:// (in any case); anything
    // else fails with "unsupported URL '{url}': only http:// and https:// addresses are accepted".

    // Sends a GET with any extra header lines ("Range: bytes=10-") and waits for the response
    // headers.
    common::Result<Response> get(const std::string& url, const std::vector<std::string>& headers = {});
    // Whether an answer to this client came as a stream of a shared connection (HTTP/2 or later):
    // then many requests at once cost no connection each.
    bool multiplexing() const;
    // The link as this client's requests found it so far.
    Link link() const;

    // A host that its caller gave up on, or (with Limits::learn_down_hosts) that failed this
    // client at the transport level (refused, unreachable, no answer in time, a TLS failure, its
    // proxy's refusal), is not asked again by this client: a request to it fails at once with
    // "{origin} is not asked again: {why}". A pass makes a client of its own, so a host is learned
    // once per pass.
    bool gave_up_on(std::string_view url) const;
    void give_up_on(std::string_view url, const std::string& why);

    // The same GET, without waiting for its answer.
    common::Result<Sent> send(const std::string& url, const std::vector<std::string>& headers = {});

    // Sends a POST with the JSON body ("Content-Type: application/json") and waits for the
    // response headers. The body may be a secret: redirects are followed within the URL's origin
    // only.
    common::Result<Response> post_json(const std::string& url, const std::string& body);

    // Sends the message and waits for the response headers; while a body goes out the response
    // limit counts from its last piece sent. Fails with "reading {path}: …" when the file part
    // cannot be read.
    common::Result<Response> request(const std::string& url, const Message& message);

private:
    Client(Limits limits, std::shared_ptr<Share> share) : limits_(limits), share_(std::move(share)) {}
    Limits limits_;
    std::shared_ptr<Share> share_;
};

// "404 Not Found": the status number and its standard reason phrase (the number alone when the
// status has none).
std::string status_text(int status);

// A 2xx answer: the only ones whose body is the thing asked for.
constexpr bool is_success(int status) { return status >= 200 && status <= 299; }

}  // namespace net
