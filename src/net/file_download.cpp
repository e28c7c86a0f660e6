// The streaming download with its checks, in four steps: what is kept from last time, the answer
// to the request, the body streamed through the digests to the file, and the file sealed and
// judged.
#include "net/file_download.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <random>
#include <system_error>
#include <thread>
#include <variant>

#include "common/file.h"
#include "common/fs.h"
#include "net/piece_writer.h"
#include "platform/platform.h"

namespace net {
namespace {

using Stage = DownloadFailure::Stage;

// The kept part of an earlier attempt was of no use (the server would not continue it, or it was
// damaged): ask once more for the whole file.
struct StartOver {};

using Attempt = std::variant<Fetched, DownloadFailure, StartOver>;

DownloadFailure failure(Stage stage, std::string message, std::string cause, int status = 0) {
    return DownloadFailure{stage, std::move(message), std::move(cause), status, std::nullopt, std::nullopt};
}

// The first byte of a "bytes {first}-{last}/{total}" Content-Range; nothing when malformed.
std::optional<std::uint64_t> range_start(const std::optional<std::string>& content_range) {
    if (!content_range || !content_range->starts_with("bytes ")) return std::nullopt;
    const char* digits = content_range->c_str() + 6;
    char* end = nullptr;
    const unsigned long long first = std::strtoull(digits, &end, 10);
    if (end == digits || *end != '-') return std::nullopt;
    return first;
}

// What a later request may send as If-Range: a strong ETag, else Last-Modified, else nothing.
std::string validator_of(const Response& response) {
    if (auto etag = response.header("ETag"); etag && !etag->empty() && !etag->starts_with("W/")) return *etag;
    return response.header("Last-Modified").value_or("");
}

bool write_validator(const std::filesystem::path& path, const std::string& validator) {
    if (validator.empty() || validator.size() > max_validator_size) return false;
    auto file = common::File::open(validator_path(path), common::File::Mode::write);
    return file.ok() && file.value().write(validator).ok() && file.value().flush().ok();
}

// The part of an earlier attempt to continue from: its size (0: nothing), the validator the
// server gave then, and the digests fed with its bytes.
struct Kept {
    std::uint64_t bytes = 0;
    std::string validator;
    Digests digests;
    bool validator_on_disk = false;  // a validator file was found, usable or not
};

// Nothing to resume from without both a partial file and its validator. A validator past the
// bound (no real ETag or date comes near it; a server would refuse the header, and a huge one
// would be held in memory) is dropped with its partial file.
Kept kept_part(const std::filesystem::path& path, const Checks& checks, bool may_resume) {
    Kept kept{0, {}, Digests(checks)};
    if (!may_resume) return kept;
    std::error_code ec;
    const auto validator_size = std::filesystem::file_size(validator_path(path), ec);
    if (ec) return kept;
    kept.validator_on_disk = true;
    if (validator_size > max_validator_size) {
        forget_partial(path);
        return kept;
    }
    auto stored = common::read_file(validator_path(path), max_validator_size);
    if (!stored.ok() || stored.value().empty() || stored.value().find_first_of("\r\n") != std::string::npos)
        return kept;
    auto read = common::stream_file(path, [&kept](std::string_view piece) { kept.digests.update(piece); });
    if (!read.ok()) return Kept{0, {}, Digests(checks), true};
    kept.bytes = read.value();
    kept.validator = std::move(stored.value());
    return kept;
}

// The server's answer: a body to stream (the rest of the kept part, or the whole file), a
// failure, or a reason to start over.
std::variant<Response, DownloadFailure, StartOver> ask(Client& http, const std::string& url, const Kept& kept,
                                                       const Checks& checks) {
    Message message;
    if (kept.bytes > 0)
        message.headers = {"Range: bytes=" + std::to_string(kept.bytes) + "-", "If-Range: " + kept.validator};
    message.large_body = std::max(checks.size_cap, checks.size.value_or(0)) > large_body_above;
    auto response = http.request(url, message);
    if (!response.ok())
        return failure(Stage::request, "GET " + url + " failed: " + response.error(), response.error());
    const int status = response.value().status();
    const bool resumed = kept.bytes > 0 && status == 206 &&
                         range_start(response.value().header("Content-Range")) == kept.bytes;
    // Any other answer to a ranged request (a range we did not ask for, 416, or a refusal such as
    // 400, 403 or 500 from a proxy that dislikes ranges) is no reason to give up: the kept part
    // goes and the whole file is asked for once. A plain 200 is the whole file already.
    if (kept.bytes > 0 && !resumed && status != 200) return StartOver{};
    if (!is_success(status)) {
        const std::string text = status_text(status);
        DownloadFailure refused = failure(Stage::status, "GET " + url + " returned " + text, text, status);
        refused.retry_after = retry_after_seconds(response.value().header("Retry-After"));
        return refused;
    }
    return std::move(response.value());
}

// Streams the body into `file` through the digests, from `done` bytes on; the bytes in the file.
common::Result<std::uint64_t, DownloadFailure> stream_body(Response& response, const std::string& url,
                                                           common::File& file, Digests& digests,
                                                           std::uint64_t done, const Checks& checks,
                                                           const Progress& progress, const Shared& shared) {
    const std::uint64_t declared = response.content_length().value_or(0) + done;
    // Hashed, written and reported on a second thread while the next piece is received (large or
    // unknown lengths).
    std::uint64_t written = done;
    PieceWriter writer(
        [&](std::string_view piece) -> common::Result<void> {
            digests.update(piece);
            if (auto stored = file.write(piece); !stored.ok()) return common::fail(stored.error());
            written += piece.size();
            if (progress) progress(written, std::max(declared, written));
            return {};
        },
        response.content_length().value_or(PieceWriter::threaded_from) >= PieceWriter::threaded_from);
    std::string piece;
    for (;;) {
        if (auto chunk = response.read_into(piece); !chunk.ok())
            return failure(Stage::read, "reading " + url + ": " + chunk.error(), chunk.error());
        if (piece.empty()) break;
        if (shared.stop != nullptr && shared.stop->load())
            return failure(Stage::read, "reading " + url + ": stopped", "stopped");
        if (checks.size_cap != 0 && done + piece.size() > checks.size_cap) {
            // A server is not trusted to stop: past the cap the file would only fill the disk.
            const std::string cause = "body larger than " + std::to_string(checks.size_cap) + " bytes";
            std::string message = "reading " + url;
            message += ": ";
            message += cause;
            return failure(Stage::too_large, std::move(message), cause);
        }
        done += piece.size();
        if (auto handed = writer.push(piece); !handed.ok())
            return failure(Stage::write, handed.error(), handed.error());
    }
    if (auto stored = writer.finish(); !stored.ok())
        return failure(Stage::write, stored.error(), stored.error());
    return done;
}

// On the disk before the caller renames it into place: a crash never publishes a torn file.
common::Result<void, DownloadFailure> seal(common::File& file, const Checks& checks) {
    auto stored = checks.sync_to_disk ? file.sync() : file.flush();
    if (!stored.ok()) return failure(Stage::write, stored.error(), stored.error());
    return {};
}

Attempt attempt(Client& http, const std::string& url, const std::filesystem::path& path, const Checks& checks,
                const Progress& progress, const Shared& shared, bool may_resume) {
    Kept kept = kept_part(path, checks, may_resume);
    auto answer = ask(http, url, kept, checks);
    if (auto* refused = std::get_if<DownloadFailure>(&answer)) return std::move(*refused);
    if (std::holds_alternative<StartOver>(answer)) return StartOver{};
    auto& response = std::get<Response>(answer);
    const bool resumed = kept.bytes > 0 && response.status() == 206;
    // The kept bytes are not part of this body.
    if (!resumed) kept = Kept{0, {}, Digests(checks), kept.validator_on_disk};

    auto file = common::File::open(path, resumed ? common::File::Mode::append : common::File::Mode::write);
    if (!file.ok()) {
        return failure(Stage::create, "creating " + common::path_to_utf8(path) + ": " + file.error(),
                       file.error());
    }
    // Written after the file is emptied: a kill between the two leaves nothing to resume wrongly.
    // Not synced to the disk: a torn validator only makes the server send it all.
    const bool worth_resuming = response.content_length().value_or(resume_from) >= resume_from;
    const bool validator_written =
        checks.resumable && !resumed && worth_resuming && write_validator(path, validator_of(response));
    // Nor may one left by an earlier attempt, or half written now, describe this body.
    if (checks.resumable && !resumed && !validator_written && (worth_resuming || kept.validator_on_disk))
        (void)platform::remove_all(validator_path(path));

    auto streamed =
        stream_body(response, url, file.value(), kept.digests, kept.bytes, checks, progress, shared);
    if (!streamed.ok()) return streamed.error();
    if (auto sealed = seal(file.value(), checks); !sealed.ok()) return sealed.error();
    file.value() = common::File();
    // Whole: nothing left to resume.
    if (validator_written || kept.validator_on_disk) (void)platform::remove_all(validator_path(path));

    if (auto differs = kept.digests.compare(checks, streamed.value())) {
        if (resumed) {
            forget_partial(path);  // the kept part was damaged on disk
            return StartOver{};
        }
        DownloadFailure wrong = failure(Stage::mismatch,
                                        std::string(mismatch_noun(differs->what)) + " mismatch for " + url +
                                            ": expected " + differs->expected + " got " + differs->actual,
                                        differs->actual);
        wrong.mismatch = std::move(differs);
        return wrong;
    }
    return Fetched{streamed.value(), resumed};
}

// What stays on disk after a failure. Before a body nothing was touched; a cut body stays when a
// validator lets it resume; a resumable download keeps nothing else (a wrong file would resume
// wrongly, and the disk's refusals give their space back); a one-shot download keeps a whole wrong
// file for its caller to name.
void clean_up_after(const DownloadFailure& failed, const std::filesystem::path& path, const Checks& checks) {
    bool keep = false;
    switch (failed.stage) {
        case Stage::request:
        case Stage::status: keep = true; break;
        case Stage::read: {
            std::error_code ec;
            keep = std::filesystem::exists(validator_path(path), ec);
            break;
        }
        case Stage::too_large: keep = false; break;
        case Stage::mismatch:
        case Stage::create:
        case Stage::write: keep = !checks.resumable; break;
    }
    if (!keep) forget_partial(path);
}

}  // namespace

std::filesystem::path validator_path(const std::filesystem::path& path) {
    auto sidecar = path;
    sidecar += ".validator";
    return sidecar;
}

void forget_partial(const std::filesystem::path& path) {
    (void)platform::remove_all(path);
    (void)platform::remove_all(validator_path(path));
}

namespace {

// One try: what is kept, the answer, the body; once more from nothing when the kept part was of
// no use.
Attempt try_once(Client& http, const std::string& url, const std::filesystem::path& path,
                 const Checks& checks, const Progress& progress, const Shared& shared) {
    Attempt outcome = attempt(http, url, path, checks, progress, shared, checks.resumable);
    // The kept part is replaced only once the whole file is on its way: a host that refuses
    // everything (an outage) leaves it for a later start. Without a kept part there is nothing to
    // start over from, so the second attempt always ends.
    if (std::holds_alternative<StartOver>(outcome))
        outcome = attempt(http, url, path, checks, progress, shared, false);
    return outcome;
}

}  // namespace

bool is_transient_status(int status) {
    return status == 408 || status == 425 || status == 429 || status == 500 || status == 502 ||
           status == 503 || status == 504;
}

std::optional<std::chrono::seconds> retry_after_seconds(const std::optional<std::string>& value) {
    if (!value || value->empty() || value->size() > 9 ||
        value->find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::chrono::seconds(std::stoll(*value));
}

std::chrono::milliseconds Retry::wait_before(int number,
                                             std::optional<std::chrono::seconds> retry_after) const {
    if (retry_after) return std::min<std::chrono::milliseconds>(*retry_after, longest_wait);
    static thread_local std::minstd_rand jitter(std::random_device{}());
    const double scale = std::uniform_real_distribution<double>(0.75, 1.25)(jitter);
    const auto wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(first_wait * (1 << number) * scale);
    return std::min(wait, longest_wait);
}

bool Retry::again(int number, const std::string& what, const std::string& failure,
                  std::optional<std::chrono::seconds> retry_after, const std::atomic<bool>* stop) const {
    if (number >= retries) return false;
    const auto pause = wait_before(number, retry_after);
    if (said)
        said("retrying " + what + " in " + std::to_string(pause.count()) + " ms (" +
             std::to_string(number + 1) + " of " + std::to_string(retries) + "): " + failure);
    const auto until = std::chrono::steady_clock::now() + pause;
    for (;;) {
        if (stop != nullptr && stop->load()) return false;
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return true;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(50), left));
    }
}

bool DownloadFailure::transient() const {
    switch (stage) {
        case Stage::request: return !cause.starts_with("unsupported URL");
        case Stage::read: return cause != "stopped";
        case Stage::status: return is_transient_status(status);
        default: return false;
    }
}

common::Result<Fetched, DownloadFailure> download_to_file(Client& http, const std::string& url,
                                                          const std::filesystem::path& path,
                                                          const Checks& checks, const Progress& progress,
                                                          const Shared& shared) {
    for (int number = 0;; ++number) {
        Attempt outcome = try_once(http, url, path, checks, progress, shared);
        if (auto* fetched = std::get_if<Fetched>(&outcome)) return *fetched;
        auto& failed = std::get<DownloadFailure>(outcome);
        // What stays is what a retry resumes from: a cut body with its validator.
        clean_up_after(failed, path, checks);
        // A host the client gave up on (here or in another transfer) is not waited for again.
        if (shared.retry == nullptr || !failed.transient() || http.gave_up_on(url)) return std::move(failed);
        if (!shared.retry->again(number, url, failed.message, failed.retry_after, shared.stop)) {
            // Failing through every retry: the rest of the pass goes to another host.
            if (number >= shared.retry->retries) http.give_up_on(url, failed.message);
            return std::move(failed);
        }
    }
}

}  // namespace net
