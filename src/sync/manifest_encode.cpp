// Encoding the manifest in canonical form: the byte layout the cached "manifest.pb" keeps.
#include "sync/manifest.h"

namespace zarvo::sync {
namespace {

// Serializes a Manifest by appending each field as a one-byte key, a length where the value needs
// one, and the value. encode_manifest builds each pack and release as a string of its own first,
// because put_message must write the size ahead of the body. Equal records give equal bytes, which
// manifest_digest depends on when it hashes the result.
void put_varint(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out += static_cast<char>((value & 0x7F) | 0x80);
        value >>= 7;
    }
    out += static_cast<char>(value);
}

void put_string(std::string& out, char key, const std::string& value) {
    if (value.empty()) return;
    out += key;
    put_varint(out, value.size());
    out += value;
}

void put_uint64(std::string& out, char key, std::uint64_t value) {
    if (value == 0) return;
    out += key;
    put_varint(out, value);
}

// Unlike the scalar writers this keeps an empty body: a default pack becomes 0x1A 0x00, so the
// number of records survives a round trip.
void put_message(std::string& out, char key, const std::string& body) {
    out += key;
    put_varint(out, body.size());
    out += body;
}

std::string encode_pack(const DataPack& pack) {
    std::string out;
    put_string(out, 0x0A, pack.name);
    put_string(out, 0x12, pack.pack_version);
    put_string(out, 0x1A, pack.checksum_blake3);
    put_uint64(out, 0x20, pack.compressed_size);
    put_uint64(out, 0x28, pack.uncompressed_size);
    // The key is field 11 shifted left by three plus wire type 2: 88 + 2 = 0x5A.
    put_string(out, 0x5A, pack.object_path);
    return out;
}

std::string encode_release(const GameRelease& release) {
    std::string out;
    put_string(out, 0x0A, release.platform);
    put_string(out, 0x12, release.version);
    put_string(out, 0x1A, release.archive_path);
    put_string(out, 0x22, release.checksum_blake3);
    put_uint64(out, 0x28, release.compressed_size);
    put_string(out, 0x32, release.executable);
    put_string(out, 0x3A, release.object_path);
    return out;
}

}  // namespace

std::string encode_manifest(const Manifest& manifest) {
    std::string out;
    put_string(out, 0x0A, manifest.version);
    put_uint64(out, 0x10, manifest.generated_at);
    for (const auto& pack : manifest.packs) put_message(out, 0x1A, encode_pack(pack));
    for (const auto& release : manifest.releases) put_message(out, 0x32, encode_release(release));
    return out;
}

}  // namespace zarvo::sync
