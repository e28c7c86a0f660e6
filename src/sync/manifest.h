// The content manifest: three protocol-buffer messages as plain records, decoded from the wire
// format and encoded in canonical form for the cached copy "manifest.pb".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

// The module lives in zarvo:: because POSIX already declares a global function sync().
namespace zarvo::sync {

struct DataPack {
    std::string name;
    std::string pack_version;
    std::string checksum_blake3;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    // Where its bytes are served, relative to the sync URL, when not "data/{name}": an object
    // named by its BLAKE3 that is never rewritten (field 11).
    std::string object_path;
    bool operator==(const DataPack&) const = default;
};

struct GameRelease {
    std::string platform;
    std::string version;
    std::string archive_path;
    std::string checksum_blake3;
    std::uint64_t compressed_size = 0;
    std::string executable;
    // As a pack's: where the archive's bytes are served when not at archive_path (field 7).
    std::string object_path;
    bool operator==(const GameRelease&) const = default;
};

struct Manifest {
    std::string version;
    std::uint64_t generated_at = 0;
    std::vector<DataPack> packs;
    std::vector<GameRelease> releases;
    bool operator==(const Manifest&) const = default;
};

// The most records of each kind a manifest may hold; a real one holds a few hundred packs and a
// release per platform.
// The largest manifest body the pass accepts.
inline constexpr std::size_t max_manifest_size = 64u << 20;
inline constexpr std::size_t max_manifest_packs = 100000;
inline constexpr std::size_t max_manifest_releases = 1000;

// Where a pack's or an archive's bytes are fetched from, relative to the host: its object path
// when the manifest gives one, else "data/{name}" or archive_path. A store that names objects by
// their BLAKE3 never rewrites what a served manifest names, so a pass that began on it completes.
std::string served_path(const DataPack& pack);
std::string served_path(const GameRelease& release);

// The object path publishing gives bytes of this BLAKE3 (hex): "objects/{digest}".
std::string object_path_for(std::string_view blake3);

// Whether a served path stays under the host's base: '/'-separated segments, none empty, "." or
// "..", no '\\', no control character, no '?' or '#'.
bool is_served_path(std::string_view path);

// The whole buffer as one Manifest, or "failed to decode Protobuf message: " followed by the
// enclosing fields (innermost first, "Message.field: ") and the description ("more than
// {limit} records" past a count limit). Never a part.
common::Result<Manifest> decode_manifest(std::string_view bytes);

// Canonical form: known fields only, in field-number order, defaults left out.
std::string encode_manifest(const Manifest& manifest);

}  // namespace zarvo::sync
