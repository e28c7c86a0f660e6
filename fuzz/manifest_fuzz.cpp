// Manifest decoding on arbitrary bytes: never crashes, and whatever decodes survives a canonical
// round trip unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sync/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto decoded = zarvo::sync::decode_manifest(bytes);
    if (!decoded.ok()) return 0;
    const std::string encoded = zarvo::sync::encode_manifest(decoded.value());
    auto again = zarvo::sync::decode_manifest(encoded);
    if (!again.ok() || !(again.value() == decoded.value())) std::abort();
    if (zarvo::sync::encode_manifest(again.value()) != encoded) std::abort();
    return 0;
}
