// What a download (or a file already on disk) must be: a size cap while it streams, and the exact
// size and digests it must have once whole. The digests are computed as the bytes pass, so a file
// is never read a second time; a file that is not what was expected is a typed mismatch.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace net {

struct Checks {
    std::uint64_t size_cap = 0;           // a body past this many bytes fails (0: no cap)
    std::optional<std::uint64_t> size{};  // the exact size, when known
    // Expected digests as hex; a digest that is set is checked, even when empty (an empty
    // expectation never matches). BLAKE3 is ours and lower-case; SHAs come from a feed in either
    // case.
    std::optional<std::string> blake3{};
    std::optional<std::string> sha1{};
    std::optional<std::string> sha256{};
    bool resumable = false;  // keep a cut file and continue it next time (see download_to_file)
    // Push the whole file to the disk before returning. Data packs do without: every start with
    // the same content version hashes them all again and repairs a damaged one, and a client
    // archive is hashed before it is unpacked.
    bool sync_to_disk = false;
};

// A whole file that is not what the checks expect: the first difference found, size first.
struct Mismatch {
    enum class What { size, blake3, sha1, sha256 } what;
    std::string expected;
    std::string actual;
};

// The digests the checks ask for, fed as the bytes come.
class Digests {
public:
    explicit Digests(const Checks& checks);
    ~Digests();
    Digests(Digests&& other) noexcept;
    Digests& operator=(Digests&& other) noexcept;

    void update(std::string_view bytes);

    // Compares `size` and the digests with the checks; the digests are spent afterwards.
    std::optional<Mismatch> compare(const Checks& checks, std::uint64_t size);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Why a file on disk failed its checks: it could not be read (`message` says why), or it was read
// and is not what was expected (`mismatch`).
struct FileCheckFailure {
    std::string message;
    std::optional<Mismatch> mismatch;
};

// A file on disk held to the checks (the size cap aside), read once in pieces.
common::Result<void, FileCheckFailure> check_file(const std::filesystem::path& path, const Checks& checks);

// "{what} mismatch: expected {expected} got {actual}"-style words for a mismatch's kind: "size",
// "checksum".
std::string_view mismatch_noun(Mismatch::What what);

}  // namespace net
