// SHA-1 and SHA-256 on Windows, from the system's CNG (BCrypt): no crypto library to ship.
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <array>
#include <cstdlib>

#include "hash/hash.h"

namespace hash {
namespace {

struct CngState {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    ULONG digest_size = 0;
};

}  // namespace

Sha::Sha(ShaKind kind) : context_(new CngState) {
    auto* state = static_cast<CngState*>(context_);
    const wchar_t* id = kind == ShaKind::sha1 ? BCRYPT_SHA1_ALGORITHM : BCRYPT_SHA256_ALGORITHM;
    ULONG written = 0;
    // These calls fail only when the system lacks SHA-1/SHA-256, which no supported Windows does.
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&state->algorithm, id, nullptr, 0)) ||
        !BCRYPT_SUCCESS(::BCryptGetProperty(state->algorithm, BCRYPT_HASH_LENGTH,
                                            reinterpret_cast<PUCHAR>(&state->digest_size),
                                            sizeof state->digest_size, &written, 0)) ||
        !BCRYPT_SUCCESS(::BCryptCreateHash(state->algorithm, &state->hash, nullptr, 0, nullptr, 0, 0))) {
        std::abort();
    }
}

Sha::~Sha() {
    auto* state = static_cast<CngState*>(context_);
    if (state->hash != nullptr) ::BCryptDestroyHash(state->hash);
    if (state->algorithm != nullptr) ::BCryptCloseAlgorithmProvider(state->algorithm, 0);
    delete state;
}

void Sha::update(const void* data, std::size_t size) {
    auto* state = static_cast<CngState*>(context_);
    auto* bytes = static_cast<const unsigned char*>(data);
    // BCryptHashData takes a ULONG length: feed very large buffers in pieces.
    while (size > 0) {
        const ULONG piece = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
        ::BCryptHashData(state->hash, const_cast<PUCHAR>(bytes), piece, 0);
        bytes += piece;
        size -= piece;
    }
}

std::string Sha::hex() {
    auto* state = static_cast<CngState*>(context_);
    std::array<unsigned char, 64> digest{};
    ::BCryptFinishHash(state->hash, digest.data(), state->digest_size, 0);
    return to_hex(digest.data(), state->digest_size);
}

}  // namespace hash
