// The streaming download with its attached checks.
#include "net/download.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "common/file.h"
#include "common/fs.h"
#include "hash/hash.h"
#include "net/piece_writer.h"
#include "platform/platform.h"

namespace net {
namespace {

using Stage = DownloadFailure::Stage;

// The digests a download was asked for, fed as the bytes come.
struct Digests {
    std::optional<hash::Blake3> blake3;
    std::optional<hash::Sha> sha1;
    std::optional<hash::Sha> sha256;

    explicit Digests(const Checks& checks) {
        if (checks.blake3) blake3.emplace();
        if (checks.sha1) sha1.emplace(hash::ShaKind::sha1);
        if (checks.sha256) sha256.emplace(hash::ShaKind::sha256);
    }
    void update(std::string_view bytes) {
        if (blake3) blake3->update(bytes);
        if (sha1) sha1->update(bytes);
        if (sha256) sha256->update(bytes);
    }
    void fill(Fetched& fetched) {
        if (blake3) fetched.blake3 = blake3->hex();
        if (sha1) fetched.sha1 = sha1->hex();
        if (sha256) fetched.sha256 = sha256->hex();
    }
};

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

// The kept part of an earlier attempt, fed to `digests`: its size, and the validator the server
// gave then. Nothing to resume from without both. A validator past the bound (no real ETag or date
// comes near it; a server would refuse the header, and a huge one would be held in memory) is
// dropped with its partial file.
std::uint64_t kept_prefix(const std::filesystem::path& path, Digests& digests, std::string& validator) {
    std::error_code ec;
    const auto validator_size = std::filesystem::file_size(validator_path(path), ec);
    if (ec) return 0;
    if (validator_size > max_validator_size) {
        forget_partial(path);
        return 0;
    }
    auto stored = common::read_file(validator_path(path));
    if (!stored.ok() || stored.value().empty() || stored.value().find_first_of("\r\n") != std::string::npos)
        return 0;
    auto kept = common::stream_file(path, [&digests](std::string_view piece) { digests.update(piece); });
    if (!kept.ok()) return 0;
    validator = stored.value();
    return kept.value();
}

bool write_validator(const std::filesystem::path& path, const std::string& validator) {
    if (validator.empty() || validator.size() > max_validator_size) return false;
    auto file = common::File::open(validator_path(path), common::File::Mode::write);
    return file.ok() && file.value().write(validator).ok() && file.value().flush().ok();
}

// One request; nothing when the server answered a range we did not ask for (or one past the
// end), and the caller must start over from nothing.
std::optional<common::Result<Fetched, DownloadFailure>> attempt(Client& http, const std::string& url,
                                                                const std::filesystem::path& path,
                                                                const Checks& checks,
                                                                const Progress& progress, bool may_resume) {
    std::optional<Digests> digests(std::in_place, checks);
    std::string validator;
    const std::uint64_t kept = may_resume ? kept_prefix(path, *digests, validator) : 0;
    std::vector<std::string> headers;
    if (kept > 0) headers = {"Range: bytes=" + std::to_string(kept) + "-", "If-Range: " + validator};

    auto response = http.get(url, headers);
    if (!response.ok())
        return DownloadFailure{Stage::request, "GET " + url + " failed: " + response.error(),
                               response.error()};
    const int status = response.value().status();
    const bool resumed =
        kept > 0 && status == 206 && range_start(response.value().header("Content-Range")) == kept;
    // Any other answer to a ranged request (a range we did not ask for, 416, or a refusal such as
    // 400, 403 or 500 from a proxy that dislikes ranges) is no reason to give up: the kept part
    // goes and the whole file is asked for once. A plain 200 is the whole file already.
    if (kept > 0 && !resumed && status != 200) return std::nullopt;
    if (!is_success(status)) {
        const std::string text = status_text(status);
        return DownloadFailure{Stage::status, "GET " + url + " returned " + text, text, status};
    }
    std::uint64_t done = resumed ? kept : 0;
    if (!resumed) digests.emplace(checks);  // the kept bytes are not part of this body
    const std::uint64_t declared = response.value().content_length().value_or(0) + done;

    auto file = common::File::open(path, resumed ? common::File::Mode::append : common::File::Mode::write);
    if (!file.ok()) {
        return DownloadFailure{Stage::create, "creating " + common::path_to_utf8(path) + ": " + file.error(),
                               file.error()};
    }
    bool resumable = resumed;
    if (checks.resumable && !resumed) {
        // Written after the file is emptied: a kill between the two leaves nothing to resume
        // wrongly. Not synced to the disk: a torn validator only makes the server send it all.
        resumable = write_validator(path, validator_of(response.value()));
        if (!resumable) (void)platform::remove_all(validator_path(path));
    }

    // Hashed, written and reported on a second thread while the next piece is received (large
    // or unknown lengths).
    std::uint64_t written = done;
    PieceWriter writer(
        [&](std::string_view piece) -> common::Result<void> {
            digests->update(piece);
            if (auto stored = file.value().write(piece); !stored.ok()) return common::fail(stored.error());
            written += piece.size();
            if (progress) progress(written, std::max(declared, written));
            return {};
        },
        response.value().content_length().value_or(PieceWriter::threaded_from) >= PieceWriter::threaded_from);
    std::string piece;
    for (;;) {
        auto chunk = response.value().read_into(piece);
        if (!chunk.ok()) {
            (void)writer.finish();  // the file is the writer's until it is done
            // Kept for the next attempt when it can resume; else its space is given back.
            if (!resumable) {
                file.value() = common::File();
                forget_partial(path);
            }
            return DownloadFailure{Stage::read, "reading " + url + ": " + chunk.error(), chunk.error()};
        }
        if (piece.empty()) break;
        if (checks.size_cap != 0 && done + piece.size() > checks.size_cap) {
            // A server is not trusted to stop: past the cap the file would only fill the disk.
            (void)writer.finish();
            file.value() = common::File();
            forget_partial(path);
            const std::string cause = "body larger than " + std::to_string(checks.size_cap) + " bytes";
            std::string message = "reading " + url;
            message += ": ";
            message += cause;
            return DownloadFailure{Stage::too_large, std::move(message), cause};
        }
        done += piece.size();
        if (auto handed = writer.push(piece); !handed.ok())
            return DownloadFailure{Stage::write, handed.error(), handed.error()};
    }
    if (auto stored = writer.finish(); !stored.ok())
        return DownloadFailure{Stage::write, stored.error(), stored.error()};
    // On the disk before the caller renames it into place: a crash never publishes a torn file.
    if (checks.sync_to_disk) {
        if (auto synced = file.value().sync(); !synced.ok())
            return DownloadFailure{Stage::write, synced.error(), synced.error()};
    } else if (auto flushed = file.value().flush(); !flushed.ok()) {
        return DownloadFailure{Stage::write, flushed.error(), flushed.error()};
    }
    (void)platform::remove_all(validator_path(path));  // whole: nothing left to resume
    Fetched fetched;
    fetched.bytes = done;
    fetched.resumed = resumed;
    digests->fill(fetched);
    return fetched;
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

common::Result<Fetched, DownloadFailure> download_to_file(Client& http, const std::string& url,
                                                          const std::filesystem::path& path,
                                                          const Checks& checks, const Progress& progress) {
    if (auto done = attempt(http, url, path, checks, progress, checks.resumable)) return std::move(*done);
    // The kept part is replaced only once the whole file is on its way: a host that refuses
    // everything (an outage) leaves it for a later start.
    return std::move(
        *attempt(http, url, path, checks, progress, false));  // nothing resumed: always an answer
}

}  // namespace net
