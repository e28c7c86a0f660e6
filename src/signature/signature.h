// Ed25519 signatures over what the operator publishes (the content manifest, the launcher's
// release feed). A signature travels beside its file as "{file}.sig" and, in the file's folder,
// as "signatures/{BLAKE3 of the file}.sig": 128 hex digits, the signature over the file's exact
// bytes. The second name belongs to those bytes alone, so a store can hold the signature of the
// next manifest beside the current one and a reader fetches the one for the bytes it got.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace signature {

using PublicKey = std::array<unsigned char, 32>;
// The keys a build trusts: none (nothing is checked), or one or two, so a key can be rotated.
using Keys = std::vector<PublicKey>;

inline constexpr std::size_t max_keys = 2;
// The most a signature file may hold: its 128 digits and a line end, with room to spare.
inline constexpr std::size_t max_signature_file_size = 1024;

// "HEX" or "HEX,HEX" (64 hex digits a key); the empty text is no key.
common::Result<Keys> parse_keys(std::string_view text);

// "signatures/{BLAKE3 of the bytes, hex}.sig": where the signature of these bytes is kept, relative
// to the signed file's folder.
std::string signature_name(std::string_view signed_bytes);

// The signature file's text: 128 lower-case hex digits and a line end.
std::string signature_file_text(const std::array<unsigned char, 64>& signature);

// Checks the signature file's text over `message` against each key. Fails with why: "the
// signature file is not 128 hex digits", "the signature is not by the trusted key" (or "by
// neither of the two trusted keys").
common::Result<void> verify(std::string_view message, std::string_view signature_file, const Keys& keys);

// What this build checks, for the launcher's first diagnostic line.
std::string build_statement(const Keys& keys);

// The operator's side. A private key travels as PEM (PKCS #8), the public key as 64 hex digits.
struct KeyPair {
    std::string private_pem;
    std::string public_hex;
};
common::Result<KeyPair> generate_key_pair();
// The public key of a PEM private key; fails when it is not an Ed25519 private key.
common::Result<std::string> public_key_hex(std::string_view private_pem);
// The signature file's text for `message`.
common::Result<std::string> sign(std::string_view message, std::string_view private_pem);

}  // namespace signature
