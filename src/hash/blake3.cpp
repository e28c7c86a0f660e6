// BLAKE3 over the official C implementation.
#include <blake3.h>

#include <array>

#include "common/file.h"
#include "hash/hash.h"

namespace hash {

// Computes BLAKE3 digests of memory or files, with the library's hasher kept behind a pointer so
// that users of the class need not include its header. Input goes through update into the one
// hasher, and digest reads the result that hex turns into text. A moved-from object has no state
// left and must be assigned again before further use.
struct Blake3::State {
    blake3_hasher hasher;
};

Blake3::Blake3() : state_(std::make_unique<State>()) { blake3_hasher_init(&state_->hasher); }

Blake3::~Blake3() = default;
Blake3::Blake3(Blake3&&) noexcept = default;
Blake3& Blake3::operator=(Blake3&&) noexcept = default;

void Blake3::update(std::string_view bytes) { update(bytes.data(), bytes.size()); }

void Blake3::update(const void* data, std::size_t size) { blake3_hasher_update(&state_->hasher, data, size); }

// Finalising leaves the hasher unchanged, so a digest can be taken midway and more bytes fed
// afterwards.
std::array<unsigned char, 32> Blake3::digest() const {
    static_assert(BLAKE3_OUT_LEN == 32);
    std::array<unsigned char, 32> bytes{};
    blake3_hasher_finalize(&state_->hasher, bytes.data(), bytes.size());
    return bytes;
}

std::string Blake3::hex() const {
    const auto bytes = digest();
    return to_hex(bytes.data(), bytes.size());
}

void blake3_prepare() {
    // Finalising any hash compresses once, and the first compression detects the CPU.
    Blake3 warm;
    (void)warm.hex();
}

std::string blake3_hex(std::string_view bytes) {
    Blake3 hasher;
    hasher.update(bytes);
    return hasher.hex();
}

// Adds to what was fed before. After a failure, pieces already passed on stay in the hash.
common::Result<std::uint64_t> Blake3::update_from_file(const std::filesystem::path& path) {
    return common::stream_file(path, [this](std::string_view piece) { update(piece); });
}

common::Result<std::string> blake3_file_hex(const std::filesystem::path& path) {
    Blake3 hasher;
    if (auto fed = hasher.update_from_file(path); !fed.ok()) return common::fail(fed.error());
    return hasher.hex();
}

}  // namespace hash
