// Content-defined chunks and their index: boundaries that survive an insertion, and an index that
// is refused unless it describes the pack exactly.
#include "sync/chunk_index.h"
#include "hash/hash.h"

#include <gtest/gtest.h>

#include <set>

#include "hash/hash.h"
#include "support/sync_fixture.h"
#include "support/temp_dir.h"

namespace {

using test_support::noise;

using zarvo::sync::Chunk;
using zarvo::sync::ChunkIndex;

// Holds each digest as its 32 raw bytes. Equal chunks collapse into one element, so this compares
// content and tells nothing about order, position or number.
std::set<std::string> digests(const std::vector<Chunk>& chunks) {
    std::set<std::string> out;
    for (const Chunk& chunk : chunks) out.emplace(reinterpret_cast<const char*>(chunk.blake3.data()), 32);
    return out;
}

TEST(Chunks, BoundariesFollowTheContent) {
    test_support::TempDir dir;
    // 3 MiB is 3145728 bytes, which at about 64 KiB a chunk gives some 48 chunks, well within the
    // 20 to 100 checked below. At 256 KiB there would be only about 12.
    const std::string pack = noise(3u << 20, 7);
    test_support::write_text(dir / "pack", pack);
    const auto chunks = zarvo::sync::chunk_file(dir / "pack").value();
    const zarvo::sync::ChunkRule rule;
    std::uint64_t next = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        // Each chunk must start where the one before it ended. With the check after the loop that
        // the last one ends at the pack's size, this leaves no gap and no overlap.
        EXPECT_EQ(chunks[i].offset, next);
        // Streamed from the file, cut and hashed as the whole bytes in memory would be.
        const std::string_view rest = std::string_view(pack).substr(next);
        EXPECT_EQ(chunks[i].length, zarvo::sync::cut_point(rest, rule));
        EXPECT_EQ(hash::to_hex(chunks[i].blake3.data(), chunks[i].blake3.size()),
                  hash::blake3_hex(rest.substr(0, chunks[i].length)));
        EXPECT_LE(chunks[i].length, rule.max);
        if (i + 1 < chunks.size()) {
            // The last chunk is whatever remains and may be shorter than the minimum.
            EXPECT_GE(chunks[i].length, rule.min);
        }
        next += chunks[i].length;
    }
    EXPECT_EQ(next, pack.size());
    EXPECT_GT(chunks.size(), 20u);  // about one every 64 KiB, not one every 256 KiB
    EXPECT_LT(chunks.size(), 100u);

    // 1000 bytes inserted near the start: every chunk after the first few is found again.
    std::string edited = pack;
    edited.insert(100, std::string(1000, 'x'));
    test_support::write_text(dir / "edited", edited);
    const auto shifted = zarvo::sync::chunk_file(dir / "edited").value();
    const auto before = digests(chunks);
    std::size_t found = 0;
    // Looked up by digest and not by offset, since the insertion moves everything behind it by
    // 1000 bytes.
    for (const auto& digest : digests(shifted)) found += before.contains(digest);
    // At most two of the original chunks may be lost to the edit. Boundaries at fixed distances
    // would lose nearly all of them.
    EXPECT_GE(found + 2, chunks.size());
}

TEST(ChunkIndex, RoundTripsAndRefusesWhatDoesNotFitThePack) {
    test_support::TempDir dir;
    const std::string pack = noise(1u << 20, 3);
    test_support::write_text(dir / "pack", pack);
    const ChunkIndex index{{}, pack.size(), zarvo::sync::chunk_file(dir / "pack").value()};
    const std::string bytes = zarvo::sync::encode_chunk_index(index);
    EXPECT_LE(bytes.size(), zarvo::sync::max_chunk_index_size(pack.size()));
    auto decoded = zarvo::sync::decode_chunk_index(bytes, pack.size());
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded.value().chunks, index.chunks);

    // Overwrites bytes in a fresh copy without changing the length, so each row departs from the
    // valid index in one place only.
    const auto with = [&](std::size_t at, std::string_view patch) {
        std::string changed = bytes;
        changed.replace(at, patch.size(), patch);
        return changed;
    };
    // An entry takes 44 bytes: an offset of 8, a length of 4 and a digest of 32. The header before
    // them ends with the 8-byte count at 28, hence 36, and the second entry starts at 80.
    const std::size_t first = 36, second = first + 44;  // the first two entries
    // Numbers are stored with the low byte first. The huge count is 2^60 - 1, and multiplied by 44
    // it no longer fits in 64 bits, so the length check must not be fooled by a product that
    // wraps. Patches that contain zero bytes are given with their length, as a plain literal would
    // end at the first one.
    struct Row {
        const char* name;
        std::string bytes;
        std::uint64_t pack_size;
        const char* error;
    } rows[] = {
        {"another magic", with(0, "ZCHX"), pack.size(), "chunk index: not a chunk index"},
        {"a later version", with(4, std::string("\x02\x00", 2)), pack.size(), "chunk index: version 2"},
        {"another rule", with(8, std::string("\x00\x10\x00\x00", 4)), pack.size(),
         "chunk index: another chunking rule"},
        {"another pack", bytes, pack.size() + 1, "chunk index: for a pack of another size"},
        {"a huge count", with(28, std::string("\xff\xff\xff\xff\xff\xff\xff\x0f", 8)), pack.size(),
         "chunk index: its length does not match its count"},
        {"cut short", bytes.substr(0, bytes.size() - 1), pack.size(),
         "chunk index: its length does not match its count"},
        {"overlapping chunks", with(second, std::string(8, '\0')), pack.size(),
         "chunk index: chunk 1 is out of place"},
        {"a length past the pack", with(first + 8, std::string("\x00\x00\x10\x00", 4)), pack.size(),
         "chunk index: chunk 0 is out of place"},
        {"a short chunk not last", with(first + 8, std::string("\x10\x00\x00\x00", 4)), pack.size(),
         "chunk index: chunk 0 is out of place"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto refused = zarvo::sync::decode_chunk_index(row.bytes, row.pack_size);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), row.error);
    }
}

}  // namespace
