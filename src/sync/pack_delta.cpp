// A changed pack from the old copy's chunks and ranges of the new one.
#include "sync/detail/pack_delta.h"

#include <array>
#include <map>
#include <optional>

#include "common/file.h"
#include "common/scope_exit.h"
#include "diag/diag.h"
#include "hash/hash.h"
#include "net/piece_writer.h"
#include "platform/platform.h"
#include "sync/chunk_index.h"
#include "sync/detail/installed_index.h"

namespace zarvo::sync {
namespace {

using common::Result;

// Reused bytes are read in pieces of at most this much (neighbouring chunks of the old copy
// together): few reads, and memory bounded by the writer's waiting pieces.
constexpr std::uint64_t read_piece = 1u << 20;

using ChunksByDigest = std::map<std::array<unsigned char, 32>, Chunk>;

// The old copy's chunks by digest: from its installed index, else cut now.
std::optional<ChunksByDigest> old_chunks(const std::filesystem::path& old_copy, const ChunkRule& rule) {
    auto chunks = read_installed_index(old_copy);
    if (!chunks) {
        auto cut = chunk_file(old_copy, rule);
        if (!cut.ok()) return std::nullopt;
        chunks = std::move(cut).value();
    }
    ChunksByDigest have;
    for (const Chunk& chunk : *chunks) have.emplace(chunk.blake3, chunk);
    return have;
}

// Where the old copy holds the bytes of `wanted`, if it does.
const Chunk* reusable(const ChunksByDigest& have, const Chunk& wanted) {
    const auto found = have.find(wanted.blake3);
    return found != have.end() && found->second.length == wanted.length ? &found->second : nullptr;
}

// The new file, written and hashed on the writer's thread while the next piece is read or
// received, so it is never read back.
class Assembly {
public:
    Assembly(common::File& file, std::uint64_t total, const std::vector<Chunk>& chunks,
             const net::Progress& progress)
        : file_(file),
          total_(total),
          progress_(progress),
          chunks_(chunks),
          writer_([this](std::string_view piece) { return consume(piece); },
                  total >= net::PieceWriter::threaded_from) {}

    Result<void> append(std::string& piece) { return writer_.push(piece); }
    Result<void> finish() { return writer_.finish(); }
    // Whether the bytes written are the index's chunks, each with its digest (after finish()).
    bool matches_index() const { return chunks_.matches(); }
    std::string digest() const { return digest_.hex(); }

private:
    Result<void> consume(std::string_view piece) {
        if (auto written = file_.write(piece); !written.ok()) return written;
        digest_.update(piece);
        chunks_.update(piece);
        done_ += piece.size();
        if (progress_) progress_(done_, total_);
        return {};
    }

    common::File& file_;
    std::uint64_t done_ = 0;
    std::uint64_t total_;
    const net::Progress& progress_;
    hash::Blake3 digest_{};
    ChunkCheck chunks_;
    net::PieceWriter writer_;  // last: its thread stops before the members it uses go
};

// Bytes [first, first + length) of the pack, which must come as exactly that range.
bool fetch_range(net::Client& http, const std::string& url, std::uint64_t first, std::uint64_t length,
                 Assembly& assembly, const net::Shared& shared) {
    auto response =
        http.get(url, {"Range: bytes=" + std::to_string(first) + "-" + std::to_string(first + length - 1)});
    if (!response.ok() || response.value().status() != 206) return false;
    const auto range = response.value().header("Content-Range");
    if (!range || !range->starts_with("bytes " + std::to_string(first) + "-")) return false;
    std::uint64_t got = 0;
    std::string piece;
    for (;;) {
        if (!response.value().read_into(piece).ok()) return false;
        if (piece.empty()) break;
        if (got + piece.size() > length) return false;  // more than asked for: not our range
        if (shared.stop != nullptr && shared.stop->load()) return false;
        got += piece.size();
        if (!assembly.append(piece).ok()) return false;
    }
    return got == length;
}

// Reused chunks between two runs of missing ones are fetched with them when they are fewer bytes
// than this: over a real link one more request costs a round trip, far more than the bytes.
constexpr std::uint64_t merge_gap = 128u << 10;

// The end of the run of chunks to fetch in one request from chunk `first` (one the old copy
// lacks): the chunks it lacks, neighbours together, and short gaps of reusable ones between them.
std::size_t missing_run_end(const std::vector<Chunk>& chunks, const ChunksByDigest& have, std::size_t first) {
    std::size_t end = first;
    for (;;) {
        while (end < chunks.size() && reusable(have, chunks[end]) == nullptr) ++end;
        std::size_t gap_end = end;
        std::uint64_t gap = 0;
        while (gap_end < chunks.size() && reusable(have, chunks[gap_end]) != nullptr && gap < merge_gap)
            gap += chunks[gap_end++].length;
        // Another missing chunk right after a short gap: one request for both runs.
        if (gap_end == chunks.size() || gap >= merge_gap || gap_end == end) return end;
        end = gap_end;
    }
}

// Chunk i of the new pack, which the old copy holds at `first`, and those after it that follow it
// in the old copy too: one read.
bool copy_reused(common::File& old, const std::vector<Chunk>& chunks, const ChunksByDigest& have,
                 const Chunk& first, std::size_t& i, Assembly& assembly, std::string& bytes) {
    std::uint64_t length = first.length;
    for (++i; i < chunks.size() && length + chunks[i].length <= read_piece; ++i) {
        const Chunk* next = reusable(have, chunks[i]);
        if (next == nullptr || next->offset != first.offset + length) break;
        length += chunks[i].length;
    }
    return old.read_at(first.offset, static_cast<std::size_t>(length), bytes).ok() &&
           assembly.append(bytes).ok();
}

}  // namespace

std::optional<OfferedIndex> fetch_chunk_index(net::Client& http, const std::string& url,
                                              const DataPack& pack) {
    auto response = http.get(url + ".chunks");
    if (!response.ok() || !net::is_success(response.value().status())) return std::nullopt;
    auto body = response.value().read_all(max_chunk_index_size(pack.compressed_size));
    if (!body.ok()) return std::nullopt;
    auto index = decode_chunk_index(body.value(), pack.compressed_size);
    if (!index.ok()) return std::nullopt;
    return OfferedIndex{std::move(body).value(), std::move(index).value()};
}

Delta assemble_from_chunks(net::Client& http, const std::string& url, const DataPack& pack,
                           const std::filesystem::path& old_copy, const std::filesystem::path& temporary,
                           const net::Progress& progress, const net::Shared& shared) {
    auto offered = fetch_chunk_index(http, url, pack);
    if (!offered) return Delta{Delta::End::not_applicable};
    const auto have = old_chunks(old_copy, offered->index.rule);
    if (!have) return Delta{Delta::End::not_applicable};

    auto old = common::File::open(old_copy, common::File::Mode::read);
    auto out = common::File::open(temporary, common::File::Mode::write);
    if (!old.ok() || !out.ok()) return Delta{Delta::End::failed};
    // A stop ends the delta as what it is: never a reason to fetch the pack whole.
    const auto failed = [&shared] {
        return Delta{shared.stop != nullptr && shared.stop->load() ? Delta::End::stopped
                                                                   : Delta::End::failed};
    };
    common::ScopeExit drop([&] {
        out.value() = common::File();
        (void)platform::remove_all(temporary);
    });
    std::string digest;
    bool index_holds = false;
    {
        const auto& chunks = offered->index.chunks;
        Assembly assembly(out.value(), pack.compressed_size, chunks, progress);
        std::string bytes;
        for (std::size_t i = 0; i < chunks.size();) {
            if (const Chunk* in_old = reusable(*have, chunks[i]); in_old != nullptr) {
                if (!copy_reused(old.value(), chunks, *have, *in_old, i, assembly, bytes)) return failed();
                continue;
            }
            const std::size_t end = missing_run_end(chunks, *have, i);
            const std::uint64_t length = chunks[end - 1].offset + chunks[end - 1].length - chunks[i].offset;
            if (!fetch_range(http, url, chunks[i].offset, length, assembly, shared)) return failed();
            i = end;
        }
        if (!assembly.finish().ok()) return failed();
        digest = assembly.digest();
        index_holds = assembly.matches_index();
    }
    if (!out.value().flush().ok()) return failed();
    out.value() = common::File();
    // The manifest's digest is the only judge, as for a whole download.
    if (digest != pack.checksum_blake3) return failed();
    drop.dismiss();
    // The fetched ranges were judged by the whole file only: an index whose digests do not
    // describe it would cost the next delta the whole pack.
    if (!index_holds) {
        diag::line("[sync] not keeping the chunk index of '" + pack.name +
                   "': it does not describe the pack");
        return Delta{Delta::End::done};
    }
    return Delta{Delta::End::done, std::move(offered->bytes)};
}

}  // namespace zarvo::sync
