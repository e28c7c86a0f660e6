// SHA-1 and SHA-256 over OpenSSL's EVP interface.
#include <openssl/evp.h>

#include "hash/hash.h"

namespace hash {

// Feeds bytes to an OpenSSL digest context, owned through an untyped pointer from constructor to
// destructor. The kind chosen here fixes the algorithm, and hex finalises the context, so updates
// must come before it.
Sha::Sha(ShaKind kind) : context_(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), kind == ShaKind::sha1 ? EVP_sha1() : EVP_sha256(),
                      nullptr);
}

Sha::~Sha() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

void Sha::update(const void* data, std::size_t size) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), data, size);
}

std::string Sha::hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest.data(), &size);
    // Only the bytes written are converted: 20 for SHA-1 give 40 digits, 32 for SHA-256 give 64.
    return to_hex(digest.data(), size);
}

}  // namespace hash
