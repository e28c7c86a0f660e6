// One-shot SHA digests over whichever Sha implementation the platform builds.
#include "hash/hash.h"

namespace hash {

std::string sha1_hex(std::string_view bytes) {
    Sha sha(ShaKind::sha1);
    sha.update(bytes);
    return sha.hex();
}

std::string sha256_hex(std::string_view bytes) {
    Sha sha(ShaKind::sha256);
    sha.update(bytes);
    return sha.hex();
}

}  // namespace hash
