// Content-defined chunking and the chunk index's encoding.
#include "sync/chunk_index.h"

#include <algorithm>
#include <cstring>

#include "common/file.h"
#include "common/fs.h"
#include "hash/hash.h"

namespace zarvo::sync {
namespace {

using common::fail;
using common::Result;

// Cuts a file into chunks at places its content decides, and writes and reads the list of them.
// chunk_file keeps a window of the file in memory, asks cut_point for each length and hashes the
// piece; encode_chunk_index turns an index into bytes, and decode_chunk_index takes them back only
// if the chunks cover the pack without gaps. ChunkCheck holds a stream of bytes against such a
// list. Cuts follow from the gear table, the masks and the rule together, so changing one of them
// moves the boundaries and chunks of older copies stop matching.
constexpr std::string_view magic = "ZCHK";
constexpr std::uint16_t format_version = 1;
// 36 bytes, and 44 for each entry. decode_chunk_index reads the fields at fixed offsets (4, 8, 12,
// 16, 20 and 28), so a change to the layout must be made there and in encode_chunk_index too.
constexpr std::size_t header_size = 4 + 2 + 2 + 4 + 4 + 4 + 8 + 8;
constexpr std::size_t entry_size = 8 + 4 + 32;

// 256 fixed pseudo-random words (splitmix64 from a fixed seed): the same on every machine, so the
// publisher and every launcher cut at the same places.
const std::array<std::uint64_t, 256>& gear() {
    static const std::array<std::uint64_t, 256> table = [] {
        std::array<std::uint64_t, 256> words{};
        std::uint64_t state = 0x5a4b3c2d1e0f9876ull;
        for (auto& word : words) {
            state += 0x9e3779b97f4a7c15ull;
            std::uint64_t z = state;
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
            word = z ^ (z >> 31);
        }
        return words;
    }();
    return table;
}

// The top `bits` bits (1 to 63) of the hash must be zero for a cut.
constexpr std::uint64_t top_mask(unsigned bits) { return ~0ull << (64 - std::clamp(bits, 1u, 63u)); }

// Rounds down: 65536 and 100000 both give 16, while 0 and 1 give 0.
unsigned log2_of(std::uint32_t value) {
    unsigned bits = 0;
    while ((1u << (bits + 1)) <= value) ++bits;
    return bits;
}

// Low byte first by shifting, so the result does not depend on the machine's own byte order.
void put_u16(std::string& out, std::uint16_t value) {
    for (int i = 0; i < 2; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
void put_u32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
void put_u64(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
// Reads `width` bytes, low byte first, by starting from the last. The cast to unsigned char keeps
// a byte above 0x7F from spreading its sign over the value. There is no range check here: the
// caller must know that the bytes exist.
std::uint64_t get(std::string_view bytes, std::size_t at, int width) {
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

Chunk hashed(std::uint64_t offset, std::string_view bytes) {
    hash::Blake3 hasher;
    hasher.update(bytes);
    return {offset, static_cast<std::uint32_t>(bytes.size()), hasher.digest()};
}

}  // namespace

// The first `min` bytes are passed over unhashed, and a cut falls just after the byte whose hash
// fits the mask. Each step shifts the hash left by one, so a byte has no effect after 64 more, and
// cuts fall back into step soon after an insertion. `bytes` must reach `max` ahead unless the data
// ends sooner; otherwise the end of the view would be taken for a boundary.
std::size_t cut_point(std::string_view bytes, const ChunkRule& rule) {
    const std::size_t size = bytes.size();
    if (size <= rule.min) return size;
    // Any rule gives masks of sane widths; ours is 16 bits (64 KiB).
    const unsigned bits = std::clamp(log2_of(rule.avg), 3u, 61u);
    // With avg 65536, bits is 16: before avg a cut needs 18 zero bits, about one position in
    // 262144, and after it 14, about one in 16384. That draws lengths towards avg. The clamp above
    // keeps both widths within 1 to 63.
    const std::uint64_t hard = top_mask(bits + 2);
    const std::uint64_t easy = top_mask(bits - 2);
    const std::size_t normal = std::min<std::size_t>(rule.avg, size);
    const std::size_t end = std::min<std::size_t>(rule.max, size);
    const auto& table = gear();
    std::uint64_t hash = 0;
    std::size_t i = rule.min;
    for (; i < normal; ++i) {
        hash = (hash << 1) + table[static_cast<unsigned char>(bytes[i])];
        if ((hash & hard) == 0) return i + 1;
    }
    for (; i < end; ++i) {
        hash = (hash << 1) + table[static_cast<unsigned char>(bytes[i])];
        if ((hash & easy) == 0) return i + 1;
    }
    return end;
}

Result<std::vector<Chunk>> chunk_file(const std::filesystem::path& path, const ChunkRule& rule) {
    auto file = common::File::open(path, common::File::Mode::read);
    if (!file.ok()) return fail("reading " + common::path_to_utf8(path) + ": " + file.error());
    std::vector<Chunk> chunks;
    // Bytes read and not yet cut are buffer[start, end): what is left is moved to the front only
    // when more must be read, not after every chunk.
    std::vector<char> buffer(std::size_t{rule.max} * 3);
    std::size_t start = 0;
    std::size_t end = 0;
    std::uint64_t offset = 0;
    bool at_end = false;
    for (;;) {
        // Enough ahead for the longest chunk, unless the file ends first.
        if (!at_end && end - start < rule.max) {
            std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(start),
                      buffer.begin() + static_cast<std::ptrdiff_t>(end), buffer.begin());
            end -= start;
            start = 0;
            while (!at_end && end < buffer.size()) {
                const std::size_t got =
                    std::fread(buffer.data() + end, 1, buffer.size() - end, file.value().get());
                end += got;
                // fread gives 0 at the end and on an error alike, so ferror has to be asked below
                // before the remaining bytes are cut as the file's tail.
                if (got == 0) at_end = true;
            }
            if (std::ferror(file.value().get()))
                return fail("reading " + common::path_to_utf8(path) + ": " + std::strerror(errno));
        }
        // Nothing left after the refill means the file is done; an empty file gives no chunks.
        if (start == end) return chunks;
        const std::string_view rest(buffer.data() + start, end - start);
        const std::size_t length = cut_point(rest, rule);
        chunks.push_back(hashed(offset, rest.substr(0, length)));
        offset += length;
        start += length;
    }
}

// A piece may end inside a chunk or span several: with chunks of 100 and 50 bytes, a piece of 120
// closes the first and leaves in_chunk_ at 20. Once wrong_ is set, further bytes are ignored.
void ChunkCheck::update(std::string_view piece) {
    while (!piece.empty() && !wrong_) {
        if (next_ == chunks_.size()) {
            wrong_ = true;  // more bytes than the index covers
            return;
        }
        const std::uint64_t left = chunks_[next_].length - in_chunk_;
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
        digest_.update(piece.substr(0, take));
        in_chunk_ += take;
        piece.remove_prefix(take);
        if (in_chunk_ == chunks_[next_].length) finish_chunk();
    }
}

void ChunkCheck::finish_chunk() {
    if (digest_.digest() != chunks_[next_].blake3) wrong_ = true;
    // Each chunk is hashed on its own, so the next one needs a fresh hasher.
    digest_ = hash::Blake3();
    in_chunk_ = 0;
    ++next_;
}

bool file_matches_chunks(const std::filesystem::path& path, const std::vector<Chunk>& chunks) {
    ChunkCheck check(chunks);
    const auto read = common::stream_file(path, [&check](std::string_view piece) { check.update(piece); });
    // matches() also catches a file that stops early, which update cannot notice by itself.
    return read.ok() && check.matches();
}

std::string encode_chunk_index(const ChunkIndex& index) {
    std::string out(magic);
    put_u16(out, format_version);
    put_u16(out, 0);
    put_u32(out, index.rule.min);
    put_u32(out, index.rule.avg);
    put_u32(out, index.rule.max);
    put_u64(out, index.pack_size);
    put_u64(out, index.chunks.size());
    for (const Chunk& chunk : index.chunks) {
        put_u64(out, chunk.offset);
        put_u32(out, chunk.length);
        out.append(reinterpret_cast<const char*>(chunk.blake3.data()), chunk.blake3.size());
    }
    return out;
}

// Chunks before the last have at least `min` bytes. So 100000 bytes with min 16384 give at most
// 100000 / 16384 + 1 = 7 chunks, and an index of 36 + 44 × 7 = 344 bytes.
std::uint64_t max_chunk_index_size(std::uint64_t pack_size, const ChunkRule& rule) {
    return header_size + entry_size * (pack_size / rule.min + 1);
}

Result<ChunkIndex> decode_chunk_index(std::string_view bytes, std::uint64_t pack_size,
                                      const ChunkRule& rule) {
    const auto bad = [](const std::string& why) { return fail("chunk index: " + why); };
    // The size test comes first, as it makes the header reads below stay in range.
    if (bytes.size() < header_size || bytes.substr(0, 4) != magic) return bad("not a chunk index");
    if (get(bytes, 4, 2) != format_version) return bad("version " + std::to_string(get(bytes, 4, 2)));
    ChunkIndex index;
    index.rule =
        ChunkRule{static_cast<std::uint32_t>(get(bytes, 8, 4)), static_cast<std::uint32_t>(get(bytes, 12, 4)),
                  static_cast<std::uint32_t>(get(bytes, 16, 4))};
    if (index.rule != rule) return bad("another chunking rule");
    index.pack_size = get(bytes, 20, 8);
    if (index.pack_size != pack_size) return bad("for a pack of another size");
    const std::uint64_t count = get(bytes, 28, 8);
    // Checked before anything is reserved: a count the bytes cannot hold is refused.
    if (count > (bytes.size() - header_size) / entry_size || bytes.size() != header_size + count * entry_size)
        return bad("its length does not match its count");
    // Where the next chunk must start. It never passes pack_size, because each length is held to
    // pack_size - next before it is added, so that subtraction cannot wrap.
    std::uint64_t next = 0;
    index.chunks.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::size_t at = header_size + static_cast<std::size_t>(i) * entry_size;
        Chunk chunk{get(bytes, at, 8), static_cast<std::uint32_t>(get(bytes, at + 8, 4)), {}};
        std::memcpy(chunk.blake3.data(), bytes.data() + at + 12, chunk.blake3.size());
        const bool last = i + 1 == count;
        if (chunk.offset != next || chunk.length == 0 || chunk.length > rule.max ||
            (!last && chunk.length < rule.min) || chunk.length > pack_size - next)
            return bad("chunk " + std::to_string(i) + " is out of place");
        next += chunk.length;
        index.chunks.push_back(chunk);
    }
    // Catches a list that stops early; one with no chunks passes only for an empty pack.
    if (next != pack_size) return bad("the chunks do not cover the pack");
    return index;
}

}  // namespace zarvo::sync
