// Digests as lower-case hex text: BLAKE3 for content, SHA-1 and SHA-256 for launcher packages.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace hash {

// Lower-case hex digits of the bytes.
std::string to_hex(const unsigned char* bytes, std::size_t size);

// The bytes of hex digits (either case), or nothing when the text is not whole hex pairs.
std::optional<std::vector<unsigned char>> from_hex(std::string_view text);

// BLAKE3, fed piece by piece: the 32-byte digest as 64 hex digits.
class Blake3 {
public:
    Blake3();
    ~Blake3();
    Blake3(const Blake3&) = delete;
    Blake3& operator=(const Blake3&) = delete;
    Blake3(Blake3&& other) noexcept;
    Blake3& operator=(Blake3&& other) noexcept;

    void update(std::string_view bytes);
    void update(const void* data, std::size_t size);
    // Feeds the whole file, streamed through a fixed buffer; the bytes fed, or "reading {path}: …".
    common::Result<std::uint64_t> update_from_file(const std::filesystem::path& path);
    std::string hex() const;
    // The same digest as its 32 bytes.
    std::array<unsigned char, 32> digest() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

std::string blake3_hex(std::string_view bytes);

// Runs the BLAKE3 library's one-time CPU-feature detection, which is not safe to run first on
// several threads at once: call it before hashing in parallel.
void blake3_prepare();

// BLAKE3 of a file, streamed through a fixed buffer; fails with "reading {path}: {cause}".
common::Result<std::string> blake3_file_hex(const std::filesystem::path& path);

enum class ShaKind { sha1, sha256 };

// SHA-1 or SHA-256 (OpenSSL's EVP on Linux, the system's CNG on Windows), fed piece by piece.
class Sha {
public:
    explicit Sha(ShaKind kind);
    ~Sha();
    Sha(const Sha&) = delete;
    Sha& operator=(const Sha&) = delete;

    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
    void update(const void* data, std::size_t size);
    // The digest as hex; the object is spent afterwards.
    std::string hex();

private:
    void* context_;
};

std::string sha1_hex(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

}  // namespace hash
