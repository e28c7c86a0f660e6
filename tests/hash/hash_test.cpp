/*
 * Checks the digests against known values, against the same data hashed in pieces and, outside
 * Windows, against the b3sum program. The random data comes from fixed seeds, so a failure repeats
 * with the same bytes.
 */
#include "hash/hash.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "support/temp_dir.h"

namespace {

TEST(Blake3, KnownDigests) {
    EXPECT_EQ(hash::blake3_hex(""), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
    EXPECT_EQ(hash::blake3_hex("abc"), "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
}

TEST(Blake3, PiecesGiveTheSameDigestAsTheWhole) {
    std::string data(300000, '\0');
    std::mt19937 random(7);
    for (auto& c : data) c = static_cast<char>(random());
    const std::string whole = hash::blake3_hex(data);
    // The sizes sit on and beside BLAKE3's 64-byte block and 1024-byte chunk, where buffering
    // between updates is most easily wrong.
    for (std::size_t piece : {1u, 63u, 64u, 1024u, 1025u, 65536u}) {
        SCOPED_TRACE(piece);
        hash::Blake3 hasher;
        // The last piece may be shorter; substr cuts it at the end of the data.
        for (std::size_t at = 0; at < data.size(); at += piece)
            hasher.update(std::string_view(data).substr(at, piece));
        EXPECT_EQ(hasher.hex(), whole);
    }
}

#if !defined(_WIN32)
TEST(Blake3, ALargeFileAgreesWithB3sum) {
    test_support::TempDir dir;
    const auto path = dir / "pack.bin";
    std::string data(5 * 1024 * 1024 + 17, '\0');
    std::mt19937 random(11);
    for (auto& c : data) c = static_cast<char>(random());
    test_support::write_text(path, data);

    const std::string command = "b3sum --no-names '" + path.string() + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[128] = {};
    // Also fails when b3sum is not installed: popen still starts a shell, but nothing arrives on
    // the pipe.
    ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
    ::pclose(pipe);

    auto digest = hash::blake3_file_hex(path);
    ASSERT_TRUE(digest.ok()) << digest.error();
    // Takes the 64 hex digits and leaves the line break.
    EXPECT_EQ(digest.value(), std::string(line, 64));
    EXPECT_EQ(digest.value(), hash::blake3_hex(data));
}
#endif

TEST(Blake3, AMissingFileFails) {
    test_support::TempDir dir;
    auto digest = hash::blake3_file_hex(dir / "missing");
    ASSERT_FALSE(digest.ok());
    EXPECT_TRUE(digest.error().starts_with("reading ")) << digest.error();
}

TEST(Sha, KnownDigests) {
    EXPECT_EQ(hash::sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(hash::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    hash::Sha sha(hash::ShaKind::sha256);
    sha.update("a");
    sha.update("bc");
    EXPECT_EQ(sha.hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
