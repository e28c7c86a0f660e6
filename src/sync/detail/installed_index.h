// The chunk index of an installed pack, kept beside it as "{pack}.chunks" (the server's bytes for
// the version installed), so a later change of the pack needs no cut of the old copy. Written
// after the pack is in place and forgotten before it is replaced: an index on disk describes the
// pack beside it or, if the pack was changed behind the launcher's back, costs one failed delta
// (the manifest's digest still judges the result).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "sync/chunk_index.h"

namespace zarvo::sync {

std::filesystem::path installed_index_path(const std::filesystem::path& pack);

// The chunks of the pack at `pack` by its kept index, when there is one that fits the pack's size.
std::optional<std::vector<Chunk>> read_installed_index(const std::filesystem::path& pack);

// Written whole through a temporary file.
common::Result<void> keep_installed_index(const std::filesystem::path& pack, std::string_view index);

common::Result<void> forget_installed_index(const std::filesystem::path& pack);

}  // namespace zarvo::sync
