// Downloading a data pack or the client archive: the one streaming download with a BLAKE3 check,
// the manifest's size as its cap, resumable, reporting Downloading events.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "net/download.h"
#include "sync/sync_event.h"

namespace zarvo::sync {

// net::download_to_file with BLAKE3, `size_cap` (0: none) and resuming, each chunk reported as
// Downloading{progress_name, done, total}. A resumed file that does not match `expected_blake3`
// (its kept part was damaged) is downloaded once more from nothing. A file that does not match
// is deleted; the returned digest is the one it had. A partial file stays for the next attempt
// when the server failed (refused, an error status, a cut body) and is deleted when the disk did.
common::Result<net::Fetched, net::DownloadFailure> download_verified(
    net::Client& http, const std::string& url, const std::filesystem::path& path,
    const std::string& progress_name, std::uint64_t size_cap, const std::string& expected_blake3,
    const Reporter& report);

}  // namespace zarvo::sync
