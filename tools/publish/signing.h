// The operator's keys and signatures: a key pair for signing, "{file}.sig" beside what is served.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"
#include "signature/signature.h"

namespace publish {

inline constexpr const char* private_key_name = "zarvo-content.key";
inline constexpr const char* public_key_name = "zarvo-content.pub";

// Writes {dir}/zarvo-content.key (PEM, readable by its owner only) and {dir}/zarvo-content.pub
// (64 hex digits, the value for the launcher's build). Never replaces an existing key. The public
// key's hex on success.
common::Result<std::string> generate_keys(const std::filesystem::path& dir);

// The PEM private key in `path`, checked to be an Ed25519 key.
common::Result<std::string> read_signing_key(const std::filesystem::path& path);

// "{file}.sig"
std::filesystem::path signature_path(const std::filesystem::path& file);

// Signs the bytes and writes the signature whole under the bytes' own name (signature.h), then as
// "{file}.sig", replacing an earlier one.
common::Result<void> write_signature(const std::filesystem::path& file, const std::string& bytes,
                                     const std::string& private_pem);

// One line about "{file}.sig": none, not checked (no key given), valid (by which key) or
// invalid (why). Fails only when a signature is there and does not verify.
common::Result<std::string> describe_signature(const std::filesystem::path& file, const std::string& bytes,
                                               const signature::Keys& keys);

}  // namespace publish
