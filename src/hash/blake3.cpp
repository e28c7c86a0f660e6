// BLAKE3 over the official C implementation.
#include <blake3.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "common/fs.h"
#include "hash/hash.h"

namespace hash {

std::string to_hex(const unsigned char* bytes, std::size_t size) {
    static constexpr std::string_view digits = "0123456789abcdef";
    std::string out(size * 2, '0');
    for (std::size_t i = 0; i < size; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    return out;
}

struct Blake3::State {
    blake3_hasher hasher;
};

Blake3::Blake3() : state_(std::make_unique<State>()) { blake3_hasher_init(&state_->hasher); }

Blake3::~Blake3() = default;

void Blake3::update(std::string_view bytes) { update(bytes.data(), bytes.size()); }

void Blake3::update(const void* data, std::size_t size) { blake3_hasher_update(&state_->hasher, data, size); }

std::string Blake3::hex() const {
    std::array<unsigned char, BLAKE3_OUT_LEN> digest{};
    blake3_hasher_finalize(&state_->hasher, digest.data(), digest.size());
    return to_hex(digest.data(), digest.size());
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

common::Result<std::string> blake3_file_hex(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return common::fail("reading " + common::path_to_utf8(path) + ": " + std::strerror(errno));
    Blake3 hasher;
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        hasher.update(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) return common::fail("reading " + common::path_to_utf8(path) + ": read error");
    return hasher.hex();
}

}  // namespace hash
