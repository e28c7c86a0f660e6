// The list of an installed client's files, written beside its record by the install, so that a
// start can tell a client whose files were deleted or damaged since and install it again.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "sync/archive.h"

namespace zarvo::sync {

// "client.files" in the install folder: one line per file, "{size} {blake3} {path}", the path
// relative to the folder with "%", CR and LF percent-encoded. The record and the list themselves
// are not in it.
inline constexpr std::string_view client_files_name = "client.files";

// Writes the list into `dir` through a temporary file and a rename. Fails with
// "writing client.files: {cause}".
common::Result<void> write_client_files(const std::filesystem::path& dir,
                                        const std::vector<UnpackedFile>& files);

// Why the client in `dir` must be installed again: the first listed file that is missing, not a
// regular file, or of another size ("bin/zarvo.exe is missing"), or a list that cannot be read.
// Nothing when every listed file is there with its size, or when there is no list (a client
// installed by an earlier launcher is trusted until its next install). One stat per file.
std::optional<std::string> damaged_client_file(const std::filesystem::path& dir);

}  // namespace zarvo::sync
