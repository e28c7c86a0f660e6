// Packing a game-client build folder into the archive the launcher installs.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace publish {

enum class ArchiveFormat { tar_zst, zip };

// The archive's file name for the format: "client.tar.zst" or "client.zip".
std::string_view archive_file_name(ArchiveFormat format);

// Writes every file, folder and relative in-tree link under `folder` to `out`, in name order,
// with owner 0, each file's modification time, and mode 0755 for folders and executables, 0644
// for the rest. Fails on anything else (devices, links that leave the folder).
common::Result<void> write_client_archive(const std::filesystem::path& folder,
                                          const std::filesystem::path& out, ArchiveFormat format);

}  // namespace publish
