// Inside the sync pass: a changed pack made from the older copy on disk and only the chunks it
// lacks, fetched with Range requests, when the server offers the pack's chunk index.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "net/file_download.h"
#include "sync/chunk_index.h"
#include "sync/manifest.h"

namespace zarvo::sync {

// Smaller packs are always fetched whole: their index and ranges would cost more round trips
// than the pack itself.
constexpr std::uint64_t delta_from = 1u << 20;

// A pack's chunk index as the server offers it: its bytes (what is kept beside the installed
// pack) and what they say.
struct OfferedIndex {
    std::string bytes;
    ChunkIndex index;
};

// The chunk index the server offers for the pack ("{url}.chunks"), read within the size a pack
// of its size can need and held to the pack; nothing when there is none or it is not sound.
std::optional<OfferedIndex> fetch_chunk_index(net::Client& http, const std::string& url,
                                              const DataPack& pack);

// How a delta ended: the pack assembled in its temporary file (with the index to keep beside it
// once installed: only one whose every chunk digest the assembled bytes confirmed); no index or
// old chunks to work from; a failure (fetch the pack whole instead); or a stop of the pass (its
// partial work removed, nothing left that would make the next pass skip its delta).
struct Delta {
    enum class End { done, not_applicable, failed, stopped };
    End end;
    std::optional<std::string> index = std::nullopt;
};

// Assembles `temporary` from the chunks of `old_copy` that the pack's index still lists and the
// rest fetched with Range requests (neighbouring chunks in one request); progress counts the
// bytes assembled, reused ones included. The old copy's chunks come from its installed index
// when it has one, else from cutting it. Only when the whole file has the manifest's digest it
// is done, with the new pack's index when that index describes it; on anything else (no index, a
// bad one, an answer that is not the range asked for, a stop, a wrong result) what it wrote is
// removed, and but for a stop the caller fetches the pack whole.
Delta assemble_from_chunks(net::Client& http, const std::string& url, const DataPack& pack,
                           const std::filesystem::path& old_copy, const std::filesystem::path& temporary,
                           const net::Progress& progress, const net::Shared& shared);

}  // namespace zarvo::sync
