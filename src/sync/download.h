// Streaming one HTTP download to a file: 64 KiB reads, each hashed with BLAKE3, written, and
// reported as a Downloading event.
#pragma once

#include <filesystem>
#include <string>
#include <variant>

#include "net/http.h"
#include "sync/sync_event.h"

namespace zarvo::sync {

struct DownloadFailure {
    // Where it failed: the server's side (request, status, body) or the local file.
    enum class Stage { request, status, read, create, write } stage;
    std::string message;

    bool on_server_side() const {
        return stage == Stage::request || stage == Stage::status || stage == Stage::read;
    }
};

struct Downloaded {
    std::string blake3_hex;
    bool resumed = false;  // the file continues a kept partial one
};

// GETs `url` into `path`. Messages: "GET {url} failed: {error}", "GET {url} returned {status}",
// "creating {path}: {error}", "reading {url}: {error}", "writing {path}: {error}". Each chunk
// sends Downloading{progress_name, done, total}, total being the larger of the declared length
// and done. A body longer than `size_cap` (when not 0) fails with "reading {url}: body larger
// than the {n} bytes the manifest gives" and deletes `path`.
//
// Resumable: a cut download keeps `path` and the server's validator (a strong ETag, else
// Last-Modified) in validator_path(path); without a validator it is deleted. The next call hashes the kept
// bytes and asks for the rest with Range and If-Range; a server that answers with the whole file (it ignores
// ranges or the file changed) is taken from the start.
std::variant<Downloaded, DownloadFailure> download_to_file(net::Client& http, const std::string& url,
                                                           const std::filesystem::path& path,
                                                           const std::string& progress_name,
                                                           std::uint64_t size_cap, const Reporter& report);

// download_to_file, then the BLAKE3 check: a resumed file that does not match (its kept part was
// damaged) is downloaded once more from nothing. A file that does not match is deleted, and the
// returned digest is the one it had.
std::variant<Downloaded, DownloadFailure> download_verified(net::Client& http, const std::string& url,
                                                            const std::filesystem::path& path,
                                                            const std::string& progress_name,
                                                            std::uint64_t size_cap,
                                                            const std::string& expected_blake3,
                                                            const Reporter& report);

// "{path}.validator": where a partial download keeps its server's validator.
std::filesystem::path validator_path(const std::filesystem::path& path);

}  // namespace zarvo::sync
