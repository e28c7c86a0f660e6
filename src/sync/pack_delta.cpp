// A changed pack from the old copy's chunks and ranges of the new one.
#include "sync/detail/pack_delta.h"

#include <cstdlib>
#include <map>
#include <optional>

#include "common/file.h"
#include "common/scope_exit.h"
#include "hash/hash.h"
#include "platform/platform.h"
#include "sync/chunk_index.h"

namespace zarvo::sync {
namespace {

std::string key(const Chunk& chunk) {
    return {reinterpret_cast<const char*>(chunk.blake3.data()), chunk.blake3.size()};
}

// The pack's index, read within the size a pack of its size can need and held to the pack.
std::optional<ChunkIndex> fetch_index(net::Client& http, const std::string& url, const DataPack& pack) {
    auto response = http.get(url + ".chunks");
    if (!response.ok() || !net::is_success(response.value().status())) return std::nullopt;
    auto body = response.value().read_all(max_chunk_index_size(pack.compressed_size));
    if (!body.ok()) return std::nullopt;
    auto index = decode_chunk_index(body.value(), pack.compressed_size);
    if (!index.ok()) return std::nullopt;
    return std::move(index).value();
}

// Where the assembled file stands; hashed as it is written, so it is never read back.
struct Assembly {
    common::File& file;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    const net::Progress& progress;
    hash::Blake3 digest{};

    bool append(std::string_view bytes) {
        if (!file.write(bytes).ok()) return false;
        digest.update(bytes);
        done += bytes.size();
        if (progress) progress(done, total);
        return true;
    }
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
        if (shared.limit != nullptr) shared.limit->take(piece.size());
        if (!assembly.append(piece)) return false;
        got += piece.size();
    }
    return got == length;
}

}  // namespace

bool assemble_from_chunks(net::Client& http, const std::string& url, const DataPack& pack,
                          const std::filesystem::path& old_copy, const std::filesystem::path& temporary,
                          const net::Progress& progress, const net::Shared& shared) {
    const auto index = fetch_index(http, url, pack);
    if (!index) return false;
    auto old_chunks = chunk_file(old_copy, index->rule);
    if (!old_chunks.ok()) return false;
    std::map<std::string, Chunk> have;
    for (const Chunk& chunk : old_chunks.value()) have.emplace(key(chunk), chunk);

    auto old = common::File::open(old_copy, common::File::Mode::read);
    auto out = common::File::open(temporary, common::File::Mode::write);
    if (!old.ok() || !out.ok()) return false;
    common::ScopeExit drop([&] {
        out.value() = common::File();
        (void)platform::remove_all(temporary);
    });
    Assembly assembly{out.value(), 0, pack.compressed_size, progress};
    const auto& chunks = index->chunks;
    std::string bytes;
    for (std::size_t i = 0; i < chunks.size();) {
        if (auto found = have.find(key(chunks[i]));
            found != have.end() && found->second.length == chunks[i].length) {
            if (!old.value().read_at(found->second.offset, found->second.length, bytes).ok()) return false;
            if (!assembly.append(bytes)) return false;
            ++i;
            continue;
        }
        // The chunks the old copy lacks, neighbours together: one request.
        std::size_t end = i;
        std::uint64_t length = 0;
        while (end < chunks.size() && !have.contains(key(chunks[end]))) length += chunks[end++].length;
        if (end == i) length += chunks[end++].length;  // a digest found with another length
        if (!fetch_range(http, url, chunks[i].offset, length, assembly, shared)) return false;
        i = end;
    }
    if (!out.value().flush().ok()) return false;
    out.value() = common::File();
    // The manifest's digest is the only judge, as for a whole download.
    if (assembly.digest.hex() != pack.checksum_blake3) return false;
    drop.dismiss();
    return true;
}

}  // namespace zarvo::sync
