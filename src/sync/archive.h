// Unpacking a game-client archive (.tar.zst, .tar.gz, .tgz or .zip) into a folder.
#pragma once

#include <filesystem>

#include "common/result.h"

namespace zarvo::sync {

// Unpacks the archive, chosen by the exact suffix of its file name, into `destination`.
// Fails with "opening archive: ", "unsupported archive format: {name}", "zstd decode: ",
// "untar: ", "opening zip: " or "unzip: " and the cause. What was written before a failure
// stays; nothing is ever written outside `destination`, and no device, FIFO or set-uid file is
// created. TAR entries with ".." are skipped; ZIP entries that are absolute or climb out fail.
common::Result<void> extract_archive(const std::filesystem::path& archive,
                                     const std::filesystem::path& destination);

}  // namespace zarvo::sync
