// The one streaming download of the launcher: a GET written to a file and held to the checks the
// caller gives (a size cap, an exact size, BLAKE3, SHA-1, SHA-256), all computed while the bytes
// stream, so the file is never read a second time. Data packs, the client archive and launcher
// packages all come through here.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "net/checks.h"
#include "net/http.h"

namespace net {

struct Fetched {
    std::uint64_t bytes = 0;  // the whole file's size
    bool resumed = false;     // the file continues a kept partial one
};

struct DownloadFailure {
    // Where it failed: the server's side (request, status, body), content that is not what was
    // announced (a body past the cap, a whole file that fails its checks), or the file.
    enum class Stage { request, status, read, too_large, mismatch, create, write } stage;
    std::string message;  // "GET {url} failed: …", "GET {url} returned {status}", "reading {url}: …",
                          // "checksum mismatch for {url}: expected … got …", "creating {path}: …",
                          // "writing {path}: …"
    std::string cause;    // the message's last part alone: the library's or the system's words
    int status = 0;       // the answer's status, for Stage::status
    std::optional<Mismatch> mismatch;                 // for Stage::mismatch
    std::optional<std::chrono::seconds> retry_after;  // a status answer's Retry-After, in seconds

    // The server could not deliver (an outage): not the disk, and not content that is wrong.
    bool on_server_side() const {
        return stage == Stage::request || stage == Stage::status || stage == Stage::read;
    }
    // The kind of failure that often passes by itself: no answer, a cut or stalled body, or a
    // status that says "later" (408, 425, 429, 500, 502, 503, 504). Not a refusal (404, 403, 410),
    // not wrong content, not the disk, not a stop.
    bool transient() const;
};

// How a download tries again after a transient failure, resuming from the kept bytes: up to
// `retries` more times, waiting about `first_wait`, then twice and four times as long (with
// jitter), or what the server's Retry-After asks, up to `longest_wait`. `said` hears one line per
// retry.
struct Retry {
    int retries = 3;
    std::chrono::milliseconds first_wait{1000};
    std::chrono::milliseconds longest_wait{30000};
    std::function<void(const std::string&)> said;

    // How long before retry `number` (0 for the first): the server's Retry-After when it gave
    // one (up to the longest wait), else about 1, 2, 4 … times the first wait, give or take a
    // quarter, so that players cut off by one outage do not all come back at the same moment.
    std::chrono::milliseconds wait_before(int number, std::optional<std::chrono::seconds> retry_after) const;
    // Whether retry `number` of `what` goes ahead: false once the retries are spent or when `stop`
    // is asked for during the wait; else it is said and waited for.
    bool again(int number, const std::string& what, const std::string& failure,
               std::optional<std::chrono::seconds> retry_after, const std::atomic<bool>* stop) const;
};

// The statuses that say "later": 408, 425, 429, 500, 502, 503, 504.
bool is_transient_status(int status);

// Retry-After's value in seconds (its other form, an HTTP date, gives nothing).
std::optional<std::chrono::seconds> retry_after_seconds(const std::optional<std::string>& value);

// What the downloads of one pass share: a stop the caller may ask for (another download failed).
// A stopped download fails like a cut body ("reading {url}: stopped") and keeps its partial file
// for resuming. (Their download limit is the client's: net::Limits::bytes_per_second.)
struct Shared {
    const std::atomic<bool>* stop = nullptr;
    const Retry* retry = nullptr;  // none: the first failure is the answer
};

// Bytes so far and the expected total (the larger of the declared length and the bytes so far).
using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// GETs `url` into `path` (created or truncated) and holds it to the checks; only a 2xx answer is
// a body. A body past the cap fails with "reading {url}: body larger than {n} bytes" and deletes
// `path`.
//
// Resumable downloads keep a cut file and the server's validator (a strong ETag, else
// Last-Modified) in validator_path(path); without a validator the cut file is deleted. The next
// call feeds the kept bytes to the checks and asks for the rest with Range and If-Range; a server
// that answers with the whole file (it ignores ranges, or the file changed) is taken from the
// start, and any other answer to the ranged request starts over with the whole file once. A
// resumed file that fails its checks (the kept part was damaged) is fetched once more from
// nothing. A resumable download leaves only what it can resume from: a file that fails its
// checks, or that the disk refused, is deleted. A one-shot download keeps a whole file that fails
// its checks, for its caller to name.
common::Result<Fetched, DownloadFailure> download_to_file(Client& http, const std::string& url,
                                                          const std::filesystem::path& path,
                                                          const Checks& checks, const Progress& progress,
                                                          const Shared& shared = {});

// The longest validator kept; a longer one is never written, and one found is dropped with its
// partial file.
inline constexpr std::uint64_t max_validator_size = 1024;

// A body declared shorter than this gets no validator, so a cut one is fetched again whole: that
// costs about what a resume costs, where thousands of small packs would each pay a file created
// and deleted beside them.
inline constexpr std::uint64_t resume_from = 128u << 10;

// "{path}.validator": where a partial download keeps its server's validator.
std::filesystem::path validator_path(const std::filesystem::path& path);

// Deletes a partial download and its validator.
void forget_partial(const std::filesystem::path& path);

}  // namespace net
