// Unpacking a game-client archive (.tar.zst, .tar.gz, .tgz or .zip) into a folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"

namespace zarvo::sync {

// Unpacks the archive, chosen by the exact suffix of its file name, into `destination`.
// Fails with "opening archive: ", "unsupported archive format: {name}", "zstd decode: ",
// "untar: ", "opening zip: " or "unzip: " and the cause. What was written before a failure
// stays; nothing is ever written outside `destination`, and no device, FIFO or set-uid file is
// created. TAR entries with ".." are skipped; ZIP entries that are absolute or climb out fail.
// A TAR link that leads out is skipped, and an entry beneath it fails the unpack ("{entry}:
// beneath the link {link}, which leaves the destination"): the tree would not be the archive's.
// An unpack is bounded (archive bombs): at most `entries` entries, and at most
// max(floor, ratio × the archive's size) bytes of file content (sparse files counted whole),
// never so much that less than `reserve` (or a tenth of the free space, when smaller) would stay
// free. Past a bound: "{entry}: the archive unpacks to more than {n} bytes", "{entry}: not enough
// free space in {folder}: {needed} bytes needed, {free} free" or "more than {n} entries". A real
// client is far inside the defaults.
struct UnpackLimits {
    std::uint64_t entries = 500000;
    std::uint64_t floor = 256ull << 20;
    std::uint64_t ratio = 200;
    std::uint64_t reserve = 256ull << 20;
};

// A regular file the unpack wrote: its path under the destination (UTF-8, "/" between folders),
// its size and BLAKE3 digest, taken from the bytes as they were written (no second read).
struct UnpackedFile {
    std::string path;
    std::uint64_t size = 0;
    std::string blake3;
};

// On success, every regular file written, by path.
common::Result<std::vector<UnpackedFile>> extract_archive(const std::filesystem::path& archive,
                                                          const std::filesystem::path& destination,
                                                          const UnpackLimits& limits = {});

}  // namespace zarvo::sync
