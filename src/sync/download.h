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
};

// GETs `url` into `path` (created or truncated). Messages: "GET {url} failed: {error}",
// "GET {url} returned {status}", "creating {path}: {error}", "reading {url}: {error}",
// "writing {path}: {error}". Each chunk sends Downloading{progress_name, done, total}, total being
// the larger of the declared length and done. A body longer than `size_cap` (when not 0) fails
// with "reading {url}: body larger than the {n} bytes the manifest gives" and deletes `path`;
// other failures leave `path` as it is.
std::variant<Downloaded, DownloadFailure> download_to_file(net::Client& http, const std::string& url,
                                                           const std::filesystem::path& path,
                                                           const std::string& progress_name,
                                                           std::uint64_t size_cap, const Reporter& report);

}  // namespace zarvo::sync
