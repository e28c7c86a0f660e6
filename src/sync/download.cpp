// The download loop shared by the data packs and the game-client archive, resumable.
#include "sync/download.h"

#include <algorithm>
#include <cstdlib>

#include "common/file.h"
#include "common/fs.h"
#include "hash/hash.h"
#include "platform/platform.h"

namespace zarvo::sync {
namespace {

using Stage = DownloadFailure::Stage;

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
std::string validator_of(const net::Response& response) {
    if (auto etag = response.header("ETag"); etag && !etag->empty() && !etag->starts_with("W/")) return *etag;
    return response.header("Last-Modified").value_or("");
}

void forget(const std::filesystem::path& path) {
    (void)platform::remove_all(path);
    (void)platform::remove_all(validator_path(path));
}

// The kept part of an earlier attempt: its size, fed into `hasher`, and the validator the server
// gave then. Nothing to resume from without both.
std::uint64_t kept_prefix(const std::filesystem::path& path, hash::Blake3& hasher, std::string& validator) {
    auto stored = common::read_file(validator_path(path));
    if (!stored.ok() || stored.value().empty() || stored.value().find_first_of("\r\n") != std::string::npos)
        return 0;
    auto fed = hasher.update_from_file(path);
    if (!fed.ok() || fed.value() == 0) {
        hasher = hash::Blake3();
        return 0;
    }
    validator = stored.value();
    return fed.value();
}

std::variant<Downloaded, DownloadFailure> attempt(net::Client& http, const std::string& url,
                                                  const std::filesystem::path& path,
                                                  const std::string& progress_name, std::uint64_t size_cap,
                                                  const Reporter& report, bool may_resume) {
    hash::Blake3 hasher;
    std::string validator;
    const std::uint64_t kept = may_resume ? kept_prefix(path, hasher, validator) : 0;
    std::vector<std::string> headers;
    if (kept > 0) headers = {"Range: bytes=" + std::to_string(kept) + "-", "If-Range: " + validator};

    auto response = http.get(url, headers);
    if (!response.ok()) return DownloadFailure{Stage::request, "GET " + url + " failed: " + response.error()};
    const int status = response.value().status();
    const bool resumed =
        kept > 0 && status == 206 && range_start(response.value().header("Content-Range")) == kept;
    if (kept > 0 && !resumed && (status == 206 || status == 416)) {
        // A range we did not ask for, or one past the end: start over from nothing.
        response = common::fail("");
        forget(path);
        return attempt(http, url, path, progress_name, size_cap, report, false);
    }
    if (status < 200 || status > 299) {
        return DownloadFailure{Stage::status, "GET " + url + " returned " + net::status_text(status)};
    }
    std::uint64_t done = 0;
    if (resumed) {
        done = kept;
    } else {
        hasher = hash::Blake3();
    }
    const std::uint64_t declared = response.value().content_length().value_or(0) + done;

    auto file = common::File::open(path, resumed ? common::File::Mode::append : common::File::Mode::write);
    if (!file.ok()) {
        return DownloadFailure{Stage::create, "creating " + common::path_to_utf8(path) + ": " + file.error()};
    }
    bool resumable = resumed;
    if (!resumed) {
        // Written after the file is emptied: a kill between the two leaves nothing to resume wrongly.
        const std::string fresh = validator_of(response.value());
        resumable = !fresh.empty() && platform::write_file_atomic(validator_path(path), fresh).ok();
        if (!resumable) (void)platform::remove_all(validator_path(path));
    }

    for (;;) {
        auto chunk = response.value().read();
        if (!chunk.ok()) {
            // Kept for the next attempt when it can resume; else its space is given back.
            if (!resumable) {
                file.value() = common::File();
                forget(path);
            }
            return DownloadFailure{Stage::read, "reading " + url + ": " + chunk.error()};
        }
        if (chunk.value().empty()) break;
        if (size_cap != 0 && done + chunk.value().size() > size_cap) {
            // A body past the size the manifest gives would fill the disk: stop, give the space back.
            file.value() = common::File();
            forget(path);
            return DownloadFailure{Stage::read, "reading " + url + ": body larger than the " +
                                                    std::to_string(size_cap) + " bytes the manifest gives"};
        }
        hasher.update(chunk.value());
        if (auto written = file.value().write(chunk.value()); !written.ok()) {
            return DownloadFailure{Stage::write, written.error()};
        }
        done += chunk.value().size();
        report(Downloading{progress_name, done, std::max(declared, done)});
    }
    // On the disk before the caller renames it into place: a crash never publishes a torn pack.
    if (auto synced = file.value().sync(); !synced.ok()) return DownloadFailure{Stage::write, synced.error()};
    (void)platform::remove_all(validator_path(path));  // whole: nothing left to resume
    return Downloaded{hasher.hex(), resumed};
}

}  // namespace

std::filesystem::path validator_path(const std::filesystem::path& path) {
    auto sidecar = path;
    sidecar += ".validator";
    return sidecar;
}

std::variant<Downloaded, DownloadFailure> download_to_file(net::Client& http, const std::string& url,
                                                           const std::filesystem::path& path,
                                                           const std::string& progress_name,
                                                           std::uint64_t size_cap, const Reporter& report) {
    return attempt(http, url, path, progress_name, size_cap, report, true);
}

std::variant<Downloaded, DownloadFailure> download_verified(net::Client& http, const std::string& url,
                                                            const std::filesystem::path& path,
                                                            const std::string& progress_name,
                                                            std::uint64_t size_cap,
                                                            const std::string& expected_blake3,
                                                            const Reporter& report) {
    auto downloaded = download_to_file(http, url, path, progress_name, size_cap, report);
    const auto* got = std::get_if<Downloaded>(&downloaded);
    if (got == nullptr || got->blake3_hex == expected_blake3) return downloaded;
    forget(path);
    // A kept prefix that was damaged on disk: the whole file once more, from nothing.
    if (got->resumed) downloaded = attempt(http, url, path, progress_name, size_cap, report, false);
    if (const auto* again = std::get_if<Downloaded>(&downloaded);
        again && again->blake3_hex != expected_blake3)
        forget(path);
    return downloaded;
}

}  // namespace zarvo::sync
