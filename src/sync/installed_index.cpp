/*
 * Ties a pack to its chunk index by path alone, so no other record says whether one exists.
 * Reading turns every failure into "no index", while keeping and forgetting hand theirs to the
 * caller.
 */
#include "sync/detail/installed_index.h"

#include "common/file.h"
#include "platform/platform.h"

namespace zarvo::sync {

std::filesystem::path installed_index_path(const std::filesystem::path& pack) {
    auto path = pack;
    // Appends to the file name itself, keeping the pack's extension: "a.pack" gives
    // "a.pack.chunks".
    path += ".chunks";
    return path;
}

std::optional<std::vector<Chunk>> read_installed_index(const std::filesystem::path& pack) {
    std::error_code ec;
    // The pack's size as it is now both caps the read and goes to the decoder.
    const auto size = std::filesystem::file_size(pack, ec);
    if (ec) return std::nullopt;
    auto bytes = common::read_file(installed_index_path(pack), max_chunk_index_size(size));
    if (!bytes.ok()) return std::nullopt;
    auto index = decode_chunk_index(bytes.value(), size);
    if (!index.ok()) return std::nullopt;
    return std::move(index).value().chunks;
}

// Stores the bytes without decoding them; read_installed_index judges them when they are next
// needed.
common::Result<void> keep_installed_index(const std::filesystem::path& pack, std::string_view index) {
    common::make_way_for_file(installed_index_path(pack));  // the launcher's name, whatever is there
    return platform::write_file_atomic(installed_index_path(pack), index);
}

common::Result<void> forget_installed_index(const std::filesystem::path& pack) {
    return platform::remove_all(installed_index_path(pack));
}

}  // namespace zarvo::sync
