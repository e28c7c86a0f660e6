// Digests fed as bytes pass, and the one comparison of a whole file with what it must be.
#include "net/checks.h"

#include "common/file.h"
#include "common/fs.h"
#include "common/text.h"
#include "hash/hash.h"

namespace net {

// Hashes bytes as they arrive and compares the results with the expected size and digests. The
// constructor creates a hasher just for the digests that are expected, update feeds each of those,
// and compare reports the first difference. check_file runs this whole sequence over one file.
struct Digests::State {
    std::optional<hash::Blake3> blake3;
    std::optional<hash::Sha> sha1;
    std::optional<hash::Sha> sha256;
};

Digests::Digests(const Checks& checks) : state_(std::make_unique<State>()) {
    if (checks.blake3) state_->blake3.emplace();
    if (checks.sha1) state_->sha1.emplace(hash::ShaKind::sha1);
    if (checks.sha256) state_->sha256.emplace(hash::ShaKind::sha256);
}

Digests::~Digests() = default;
Digests::Digests(Digests&&) noexcept = default;
Digests& Digests::operator=(Digests&&) noexcept = default;

void Digests::update(std::string_view bytes) {
    if (state_->blake3) state_->blake3->update(bytes);
    if (state_->sha1) state_->sha1->update(bytes);
    if (state_->sha256) state_->sha256->update(bytes);
}

// Call it once, after the last update, because reading a SHA digest spends its hasher. Pass the
// same checks as to the constructor: a hasher that exists implies an expected value, which is read
// without another test.
std::optional<Mismatch> Digests::compare(const Checks& checks, std::uint64_t size) {
    using What = Mismatch::What;
    // The size is compared first, so a wrong length is reported without finishing any hash.
    if (checks.size && *checks.size != size)
        return Mismatch{What::size, std::to_string(*checks.size), std::to_string(size)};
    if (state_->blake3) {
        // Our own digests are written in lower case: compared as they are.
        std::string actual = state_->blake3->hex();
        if (actual != *checks.blake3) return Mismatch{What::blake3, *checks.blake3, std::move(actual)};
    }
    const auto sha = [](std::optional<hash::Sha>& digest, const std::optional<std::string>& expected,
                        What what) -> std::optional<Mismatch> {
        if (!digest) return std::nullopt;
        std::string actual = digest->hex();
        // A feed may write its SHAs in either case; an empty one never matches.
        if (!expected->empty() && common::equals_ignoring_case(*expected, actual)) return std::nullopt;
        return Mismatch{what, *expected, std::move(actual)};
    };
    // SHA-256 is compared before SHA-1, so when both differ the SHA-256 mismatch is the one
    // returned.
    if (auto differs = sha(state_->sha256, checks.sha256, What::sha256)) return differs;
    return sha(state_->sha1, checks.sha1, What::sha1);
}

common::Result<void, FileCheckFailure> check_file(const std::filesystem::path& path, const Checks& checks) {
    Digests digests(checks);
    auto read = common::stream_file(path, [&digests](std::string_view piece) { digests.update(piece); });
    // No Mismatch is attached, which lets a caller tell a file that could not be read from one
    // with the wrong content.
    if (!read.ok()) return FileCheckFailure{read.error(), std::nullopt};
    if (auto differs = digests.compare(checks, read.value())) {
        // The message is built before differs is moved into the second field, as braced
        // initialisers are evaluated left to right.
        return FileCheckFailure{std::string(mismatch_noun(differs->what)) + " mismatch for " +
                                    common::path_to_utf8(path) + ": expected " + differs->expected + " got " +
                                    differs->actual,
                                std::move(differs)};
    }
    return {};
}

std::string_view mismatch_noun(Mismatch::What what) {
    return what == Mismatch::What::size ? "size" : "checksum";
}

}  // namespace net
