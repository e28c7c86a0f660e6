// The chunk index of a data pack ("data/{name}.chunks" beside it): content-defined boundaries, so
// an insertion shifts no boundary after it, and each chunk's offset, length and BLAKE3. A launcher
// that has an older copy of the pack cuts it with the same rule and fetches only the chunks it
// lacks. Our own little-endian format:
//   "ZCHK" | version u16 (1) | 0 u16 | min u32 | avg u32 | max u32 | pack size u64 | count u64
//   then per chunk: offset u64 | length u32 | BLAKE3 (32 bytes)
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "hash/hash.h"

namespace zarvo::sync {

// Chunk lengths: the cut never falls before `min` (but at the end) nor after `max`, and on
// average every `avg` bytes.
struct ChunkRule {
    std::uint32_t min = 16u << 10;
    std::uint32_t avg = 64u << 10;
    std::uint32_t max = 256u << 10;
    bool operator==(const ChunkRule&) const = default;
};

struct Chunk {
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    std::array<unsigned char, 32> blake3{};
    bool operator==(const Chunk&) const = default;
};

struct ChunkIndex {
    ChunkRule rule;
    std::uint64_t pack_size = 0;
    std::vector<Chunk> chunks;
};

// The length of the first chunk of `bytes` (all of them when fewer than `min`), by a gear rolling
// hash with normalised cuts (harder before `avg`, easier after).
std::size_t cut_point(std::string_view bytes, const ChunkRule& rule);

// Cuts the file with the rule, streamed through a buffer of twice the maximum, and hashes each
// chunk; fails with "reading {path}: …".
common::Result<std::vector<Chunk>> chunk_file(const std::filesystem::path& path, const ChunkRule& rule = {});

// Holds bytes fed in order, in pieces of any length, to the chunks of an index: whether each
// chunk's bytes have its length and BLAKE3. An index is kept beside a pack only when it describes
// the bytes installed, so a later delta never trusts digests nobody checked.
class ChunkCheck {
public:
    explicit ChunkCheck(const std::vector<Chunk>& chunks) : chunks_(chunks) {}
    void update(std::string_view piece);
    // Every chunk seen whole with its digest, and nothing past the last.
    bool matches() const { return !wrong_ && next_ == chunks_.size() && in_chunk_ == 0; }

private:
    void finish_chunk();

    const std::vector<Chunk>& chunks_;
    std::size_t next_ = 0;
    std::uint64_t in_chunk_ = 0;
    hash::Blake3 digest_;
    bool wrong_ = false;
};

// Whether the file holds exactly the chunks of the index; a file that cannot be read does not.
bool file_matches_chunks(const std::filesystem::path& path, const std::vector<Chunk>& chunks);

std::string encode_chunk_index(const ChunkIndex& index);

// The largest index a pack of `pack_size` bytes can have under the rule: what a download of the
// index is capped at.
std::uint64_t max_chunk_index_size(std::uint64_t pack_size, const ChunkRule& rule = {});

// Decodes an index and holds it to what it must be for a pack of `pack_size` bytes: our magic and
// version, the expected rule, chunks that follow each other from 0 to the pack's end, each within
// the rule's lengths (the last may be shorter). Fails with "chunk index: {why}".
common::Result<ChunkIndex> decode_chunk_index(std::string_view bytes, std::uint64_t pack_size,
                                              const ChunkRule& rule = {});

}  // namespace zarvo::sync
