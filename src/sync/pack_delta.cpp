// A changed pack from the old copy's chunks and ranges of the new one.
#include "sync/detail/pack_delta.h"

#include <array>
#include <chrono>
#include <deque>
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

// A run of chunks the old copy lacks, fetched as bytes [first, first + length) of the pack.
struct Run {
    std::size_t begin = 0;  // its first chunk
    std::size_t end = 0;    // the chunk after the run
    std::uint64_t first = 0;
    std::uint64_t length = 0;
};

// Over a far server each request costs a round trip: the ranges ahead are asked for while the
// current one is read, up to this many at once and this many bytes not yet read (each answer
// waits in its transfer's buffer). Over HTTP/1.1 they queue for the host's six connections; once
// the client has seen the server multiplex (HTTP/2), far more go out together, as streams.
constexpr std::size_t ranges_in_flight = 8;
constexpr std::size_t ranges_in_flight_multiplexed = 64;
constexpr std::uint64_t bytes_in_flight = 16u << 20;

// The connections a host gives one client over HTTP/1.1: the ranges ahead take turns on them.
constexpr std::size_t connections_per_host = 6;

// Keeps the next runs' requests in flight; their answers are taken in the pack's order.
class RangesAhead {
public:
    RangesAhead(net::Client& http, const std::string& url, std::vector<Run> runs)
        : http_(http), url_(url), runs_(std::move(runs)) {
        for (const Run& run : runs_) unsent_bytes_ += run.length;
    }

    // The answer to the next run's request (sending those after it meanwhile, unless the rest
    // comes in one request).
    common::Result<std::pair<Run, net::Response>> next() {
        const std::size_t most = http_.multiplexing() ? ranges_in_flight_multiplexed : ranges_in_flight;
        while (!rest_ && sent_.size() < most && to_send_ < runs_.size() &&
               (sent_.empty() || ahead_ + runs_[to_send_].length <= bytes_in_flight)) {
            const Run& run = runs_[to_send_++];
            auto sent = send(run.first, run.first + run.length);
            if (!sent.ok()) return common::fail(sent.error());
            sent_.emplace_back(run, std::move(sent).value());
            ahead_ += run.length;
            unsent_bytes_ -= run.length;
        }
        if (sent_.empty()) return common::fail("no range left");
        auto [run, sent] = std::move(sent_.front());
        sent_.pop_front();
        ahead_ -= run.length;
        auto answer = sent.answer();
        if (!answer.ok()) return common::fail(answer.error());
        return std::pair(run, std::move(answer).value());
    }

    // Whether the runs not asked for yet cost more as ranges than the rest of the pack from the
    // first of them as one request: each further turn of requests costs a round trip, the one
    // request the reused bytes between. Decided on what the link measured so far; unmeasured, the
    // ranges go on (they save bytes). When so, that request goes out and is the rest's run.
    using Rest = std::optional<std::pair<Run, net::Sent>>;
    common::Result<Rest> rest_instead(std::size_t chunk_count, std::uint64_t size) {
        if (rest_ || to_send_ == runs_.size()) return Rest{};
        const net::Link link = http_.link();
        if (!link.known()) return Rest{};
        const std::size_t left = runs_.size() - to_send_;
        const std::size_t at_once =
            http_.multiplexing() ? ranges_in_flight_multiplexed : connections_per_host;
        const std::size_t turns = (left + at_once - 1) / at_once;
        const Run rest{runs_[to_send_].begin, chunk_count, runs_[to_send_].first,
                       size - runs_[to_send_].first};
        const double round_trips = std::chrono::duration<double>(link.round_trip).count() * double(turns - 1);
        if (round_trips <= double(rest.length - unsent_bytes_) / link.bytes_per_second) return Rest{};
        diag::line("[sync] the rest of " + url_ + " from byte " + std::to_string(rest.first) +
                   " in one request: " + std::to_string(left) +
                   " more ranges would cost more round trips than the bytes they save");
        rest_ = true;
        auto sent = send(rest.first, size);
        if (!sent.ok()) return common::fail(sent.error());
        return Rest(std::in_place, rest, std::move(sent).value());
    }

private:
    // A request for bytes [first, end) of the pack.
    common::Result<net::Sent> send(std::uint64_t first, std::uint64_t end) {
        return http_.send(url_, {"Range: bytes=" + std::to_string(first) + "-" + std::to_string(end - 1)});
    }

    net::Client& http_;
    const std::string& url_;
    std::vector<Run> runs_;
    std::size_t to_send_ = 0;
    std::uint64_t unsent_bytes_ = 0;  // of the runs not asked for yet
    bool rest_ = false;               // asked for in one request
    std::deque<std::pair<Run, net::Sent>> sent_;
    std::uint64_t ahead_ = 0;
};

// The answer to a run's request, which must be exactly its range.
bool take_range(net::Response& response, const Run& run, Assembly& assembly, const net::Shared& shared) {
    const std::uint64_t first = run.first;
    const std::uint64_t length = run.length;
    if (response.status() != 206) return false;
    const auto range = response.header("Content-Range");
    if (!range || !range->starts_with("bytes " + std::to_string(first) + "-")) return false;
    std::uint64_t got = 0;
    std::string piece;
    for (;;) {
        if (!response.read_into(piece).ok()) return false;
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

// Every run of chunks to fetch, in the pack's order.
std::vector<Run> missing_runs(const std::vector<Chunk>& chunks, const ChunksByDigest& have) {
    std::vector<Run> runs;
    for (std::size_t i = 0; i < chunks.size();) {
        if (reusable(have, chunks[i]) != nullptr) {
            ++i;
            continue;
        }
        const std::size_t end = missing_run_end(chunks, have, i);
        runs.push_back(
            {i, end, chunks[i].offset, chunks[end - 1].offset + chunks[end - 1].length - chunks[i].offset});
        i = end;
    }
    return runs;
}

// Chunk i of the new pack, which the old copy holds at `first`, and those after it (before `end`)
// that follow it in the old copy too: one read.
bool copy_reused(common::File& old, const std::vector<Chunk>& chunks, std::size_t end,
                 const ChunksByDigest& have, const Chunk& first, std::size_t& i, Assembly& assembly,
                 std::string& bytes) {
    std::uint64_t length = first.length;
    for (++i; i < end && length + chunks[i].length <= read_piece; ++i) {
        const Chunk* next = reusable(have, chunks[i]);
        if (next == nullptr || next->offset != first.offset + length) break;
        length += chunks[i].length;
    }
    return old.read_at(first.offset, static_cast<std::size_t>(length), bytes).ok() &&
           assembly.append(bytes).ok();
}

// What the assembled bytes came to: their BLAKE3, and whether the index's own digests held.
struct Assembled {
    std::string digest;
    bool index_holds = false;
};

// The pack written to `out` in chunk order: chunks the old copy has are copied from it, the others
// fetched as ranges kept in flight together, or, once more turns would cost more than the bytes
// between them, the rest of the pack in one request. Nothing when a step fails.
std::optional<Assembled> assemble(net::Client& http, const std::string& url, const DataPack& pack,
                                  const std::vector<Chunk>& chunks, const ChunksByDigest& have,
                                  common::File& old, common::File& out, const net::Progress& progress,
                                  const net::Shared& shared) {
    Assembly assembly(out, pack.compressed_size, chunks, progress);
    RangesAhead ranges(http, url, missing_runs(chunks, have));
    // Once asked for, the rest of the pack from one of its chunks on, in one request.
    RangesAhead::Rest rest;
    std::string bytes;
    for (std::size_t i = 0; i < chunks.size();) {
        if (rest && i == rest->first.begin) {
            auto answer = rest->second.answer();
            if (!answer.ok() || !take_range(answer.value(), rest->first, assembly, shared))
                return std::nullopt;
            break;
        }
        if (const Chunk* in_old = reusable(have, chunks[i]); in_old != nullptr) {
            const std::size_t end = rest ? rest->first.begin : chunks.size();
            if (!copy_reused(old, chunks, end, have, *in_old, i, assembly, bytes)) return std::nullopt;
            continue;
        }
        if (!rest) {
            auto instead = ranges.rest_instead(chunks.size(), pack.compressed_size);
            if (!instead.ok()) return std::nullopt;
            rest = std::move(instead).value();
            if (rest && i == rest->first.begin) continue;
        }
        auto next = ranges.next();
        if (!next.ok() || next.value().first.first != chunks[i].offset ||
            !take_range(next.value().second, next.value().first, assembly, shared))
            return std::nullopt;
        i = next.value().first.end;
    }
    if (!assembly.finish().ok()) return std::nullopt;
    return Assembled{assembly.digest(), assembly.matches_index()};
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
    const auto assembled =
        assemble(http, url, pack, offered->index.chunks, *have, old.value(), out.value(), progress, shared);
    if (!assembled) return failed();
    if (!out.value().flush().ok()) return failed();
    out.value() = common::File();
    // The manifest's digest is the only judge, as for a whole download.
    if (assembled->digest != pack.checksum_blake3) return failed();
    drop.dismiss();
    // The fetched ranges were judged by the whole file only: an index whose digests do not
    // describe it would cost the next delta the whole pack.
    if (!assembled->index_holds) {
        diag::line("[sync] not keeping the chunk index of '" + pack.name +
                   "': it does not describe the pack");
        return Delta{Delta::End::done};
    }
    return Delta{Delta::End::done, std::move(offered->bytes)};
}

}  // namespace zarvo::sync
