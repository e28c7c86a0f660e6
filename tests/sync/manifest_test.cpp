/*
 * Pins down the manifest's Protobuf wire format and the rules for the paths it serves. Recorded
 * fixtures are decoded, compared with the records they stand for and encoded again, while
 * hand-written bytes cover defaults, unknown groups, limits and the exact error texts. Small
 * helpers build those bytes, so a case shows its keys and lengths directly. The last tests check
 * which path a record is fetched from and which paths are accepted.
 */
#include "sync/manifest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

namespace {

using zarvo::sync::DataPack;
using zarvo::sync::decode_manifest;
using zarvo::sync::encode_manifest;
using zarvo::sync::GameRelease;
using zarvo::sync::Manifest;

// Reads two digits per byte and ignores an odd one at the end: "1A0" gives the single byte 0x1A.
// std::stoi throws if a pair does not start with a hex digit.
std::string from_hex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

// Takes ints so that 0xFF and 'x' can share a list; 0xFF in a braced list of signed char would be
// a narrowing error. Zero bytes are kept.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

// The 64-bit numbers are JSON strings, as in Protobuf's JSON mapping, hence stoull. Only
// object_path may be absent; the other keys must exist, because operator[] on const json does not
// handle a missing one.
Manifest manifest_from_json(const nlohmann::json& json) {
    Manifest manifest;
    manifest.version = json["version"];
    manifest.generated_at = std::stoull(json["generated_at"].get<std::string>());
    for (const auto& p : json["packs"]) {
        manifest.packs.push_back(DataPack{p["name"], p["pack_version"], p["checksum_blake3"],
                                          std::stoull(p["compressed_size"].get<std::string>()),
                                          std::stoull(p["uncompressed_size"].get<std::string>()),
                                          p.value("object_path", "")});
    }
    for (const auto& r : json["releases"]) {
        manifest.releases.push_back(GameRelease{r["platform"], r["version"], r["archive_path"],
                                                r["checksum_blake3"],
                                                std::stoull(r["compressed_size"].get<std::string>()),
                                                r["executable"], r.value("object_path", "")});
    }
    return manifest;
}

// Fixtures written by protoc's Python output: our decoder must read what Python reads, and our
// canonical encoding must be Python's encoding of the same records.
TEST(ManifestCodec, AgreesWithTheReferenceEncoder) {
    std::ifstream in(ZARVO_MANIFEST_FIXTURES);
    ASSERT_TRUE(in) << "missing " << ZARVO_MANIFEST_FIXTURES;
    const auto fixtures = nlohmann::json::parse(in);
    // Without a lower bound, an emptied fixture list would pass with no comparison made.
    ASSERT_GE(fixtures.size(), 9u);
    for (const auto& fixture : fixtures) {
        SCOPED_TRACE(fixture["name"].get<std::string>());
        const Manifest expected = manifest_from_json(fixture["records"]);
        auto decoded = decode_manifest(from_hex(fixture["wire"]));
        ASSERT_TRUE(decoded.ok()) << decoded.error();
        EXPECT_EQ(decoded.value(), expected);
        // Compared with canonical, not with wire, because the input may be a valid encoding that
        // differs from the one we write.
        EXPECT_EQ(encode_manifest(decoded.value()), from_hex(fixture["canonical"]));
        auto again = decode_manifest(encode_manifest(decoded.value()));
        ASSERT_TRUE(again.ok());
        EXPECT_EQ(again.value(), expected);
    }
}

TEST(ManifestCodec, CanonicalFormOfDefaults) {
    EXPECT_EQ(encode_manifest(Manifest{}), "");
    Manifest one_default_pack;
    one_default_pack.packs.emplace_back();
    // Fields at their default are left out, but a record in a list still needs its key and a
    // length of 0, or the pack would be lost. The key is 3 * 8 + 2 = 26 = 0x1A.
    EXPECT_EQ(encode_manifest(one_default_pack), bytes({0x1A, 0x00}));
    EXPECT_EQ(decode_manifest("").value(), Manifest{});
}

// A key is field number * 8 + wire type: 0x3B opens group 7 (7 * 8 + 3) and 0x3C closes it, 0x43
// and 0x44 do so for group 8. Inside stands field 1 as a varint, an error at top level, so skipped
// content must not be matched to the manifest's own fields.
TEST(ManifestCodec, SkipsGroupsOfUnknownFields) {
    // Field 7 as a group holding a varint, a nested group and a string, then version "v".
    const std::string wire =
        bytes({0x3B, 0x08, 0x01, 0x43, 0x10, 0x05, 0x44, 0x12, 0x01, 'x', 0x3C, 0x0A, 0x01, 'v'});
    auto decoded = decode_manifest(wire);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded.value().version, "v");
}

std::string nested_groups(int depth) {
    return std::string(static_cast<std::size_t>(depth), '\x3B') +
           std::string(static_cast<std::size_t>(depth), '\x3C');
}

// Wraps content as one pack. The length is a varint, seven bits at a time from the lowest, with
// the high bit set while more follow: the 200 bytes of nested_groups(100) give 0xC8 0x01.
std::string in_pack(const std::string& content) {
    std::string out = bytes({0x1A});
    for (std::size_t size = content.size();; size >>= 7) {
        if (size < 0x80) {
            out += static_cast<char>(size);
            break;
        }
        out += static_cast<char>((size & 0x7F) | 0x80);
    }
    return out + content;
}

TEST(ManifestCodec, GroupNestingLimits) {
    EXPECT_TRUE(decode_manifest(nested_groups(100)).ok());
    EXPECT_EQ(decode_manifest(nested_groups(101)).error(),
              "failed to decode Protobuf message: recursion limit reached");
    // The pack itself uses up one of the 100 levels, so 99 groups fit inside it.
    EXPECT_TRUE(decode_manifest(in_pack(nested_groups(99))).ok());
    EXPECT_EQ(decode_manifest(in_pack(nested_groups(100))).error(),
              "failed to decode Protobuf message: Manifest.packs: recursion limit reached");
}

std::string repeated(const std::string& piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(ManifestCodec, EveryFailureHasItsTextAndContext) {
    // Up to the limits, empty records decode.
    EXPECT_EQ(
        decode_manifest(repeated(bytes({0x1A, 0x00}), zarvo::sync::max_manifest_packs)).value().packs.size(),
        zarvo::sync::max_manifest_packs);
    struct Row {
        const char* name;
        std::string wire;
        // Names the innermost field first, then the field that encloses it. A failure while
        // reading a top-level key has no field name, as none is known yet.
        std::string error;  // after the common prefix
    };
    // Ten varint bytes carry 9 * 7 = 63 bits before the last, which may thus add only one more;
    // 0x02 there overflows. In the key above 32 bits, 0x10 shifted by 28 gives 4294967296. The
    // pack of length 2 differs from an underflow: its name's three bytes are in the buffer, but
    // outside the pack. 0xED 0xA0 0x80 would be U+D800, which UTF-8 excludes.
    const Row rows[] = {
        {"key runs past the end", bytes({0xFF}), "invalid varint"},
        {"value runs past the end", bytes({0x10, 0x80}), "Manifest.generated_at: invalid varint"},
        {"varint overflows 64 bits",
         bytes({0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}),
         "Manifest.generated_at: invalid varint"},
        {"varint longer than 10 bytes",
         bytes({0x10, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}),
         "Manifest.generated_at: invalid varint"},
        {"string longer than the rest", bytes({0x0A, 0x05, 'a', 'b'}), "Manifest.version: buffer underflow"},
        {"release longer than the rest",
         bytes({0x32, 0x14, 0x0A, 0x02, 'w', 'i', 0x12, 0x01, '1', 0x1A, 0x01, 'a'}),
         "Manifest.releases: buffer underflow"},
        {"unknown fixed64 past the end", bytes({0x39, 0x01, 0x02}), "buffer underflow"},
        {"unknown fixed32 past the end", bytes({0x3D, 0x01}), "buffer underflow"},
        {"unknown bytes past the end", bytes({0x3A, 0x03, 0x01}), "buffer underflow"},
        {"pack field crosses the pack's end", bytes({0x1A, 0x02, 0x0A, 0x03, 'a', 'b', 'c'}),
         "Manifest.packs: delimited length exceeded"},
        {"end group without a group", bytes({0x3C}), "unexpected end group tag"},
        {"end group of another field", bytes({0x3B, 0x44}), "unexpected end group tag"},
        {"field number 0", bytes({0x00}), "invalid tag value: 0"},
        {"field number 0, length-delimited", bytes({0x02, 0x00}), "invalid tag value: 0"},
        {"key above 32 bits", bytes({0x80, 0x80, 0x80, 0x80, 0x10}), "invalid key value: 4294967296"},
        {"wire type 6", bytes({0x0E}), "invalid wire type value: 6"},
        {"wire type 7", bytes({0x3F}), "invalid wire type value: 7"},
        {"version as a varint", bytes({0x08, 0x01}),
         "Manifest.version: invalid wire type: Varint (expected LengthDelimited)"},
        {"generated_at as fixed64", bytes({0x11}),
         "Manifest.generated_at: invalid wire type: SixtyFourBit (expected Varint)"},
        {"generated_at as fixed32", bytes({0x15}),
         "Manifest.generated_at: invalid wire type: ThirtyTwoBit (expected Varint)"},
        {"packs as a group", bytes({0x1B}),
         "Manifest.packs: invalid wire type: StartGroup (expected LengthDelimited)"},
        {"version as an end group", bytes({0x0C}),
         "Manifest.version: invalid wire type: EndGroup (expected LengthDelimited)"},
        {"pack size as a string", in_pack(bytes({0x22, 0x00})),
         "DataPack.compressed_size: Manifest.packs: invalid wire type: LengthDelimited (expected Varint)"},
        {"release executable as a varint", bytes({0x32, 0x02, 0x30, 0x01}),
         "GameRelease.executable: Manifest.releases: invalid wire type: Varint (expected LengthDelimited)"},
        {"version not UTF-8", bytes({0x0A, 0x01, 0xFF}),
         "Manifest.version: invalid string value: data is not UTF-8 encoded"},
        {"pack name not UTF-8", in_pack(bytes({0x0A, 0x01, 0xFF})),
         "DataPack.name: Manifest.packs: invalid string value: data is not UTF-8 encoded"},
        {"release checksum a surrogate", bytes({0x32, 0x05, 0x22, 0x03, 0xED, 0xA0, 0x80}),
         "GameRelease.checksum_blake3: Manifest.releases: invalid string value: data is not UTF-8 encoded"},
        {"key error inside a release", bytes({0x32, 0x01, 0x00}), "Manifest.releases: invalid tag value: 0"},
        // Empty records cost two bytes each on the wire and hundreds in memory: counts are bounded.
        {"too many packs", repeated(bytes({0x1A, 0x00}), zarvo::sync::max_manifest_packs + 1),
         "Manifest.packs: more than 100000 records"},
        {"too many releases", repeated(bytes({0x32, 0x00}), zarvo::sync::max_manifest_releases + 1),
         "Manifest.releases: more than 1000 records"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto decoded = decode_manifest(row.wire);
        ASSERT_FALSE(decoded.ok());
        EXPECT_EQ(decoded.error(), "failed to decode Protobuf message: " + row.error);
    }
}

}  // namespace

namespace {

TEST(ServedPaths, ObjectPathWhenGivenElseTheName) {
    // A pack's name gets the data/ prefix and keeps its space unescaped, while a release's
    // archive_path is used as it stands.
    EXPECT_EQ(zarvo::sync::served_path(DataPack{"a b.pak", "", "", 0, 0, ""}), "data/a b.pak");
    EXPECT_EQ(zarvo::sync::served_path(DataPack{"a.pak", "", "", 0, 0, "objects/ab"}), "objects/ab");
    EXPECT_EQ(zarvo::sync::served_path(GameRelease{"", "", "client/1/c.zip", "", 0, "", ""}),
              "client/1/c.zip");
    EXPECT_EQ(zarvo::sync::served_path(GameRelease{"", "", "client/1/c.zip", "", 0, "", "objects/ef"}),
              "objects/ef");
    EXPECT_EQ(zarvo::sync::object_path_for("ab"), "objects/ab");
}

TEST(ServedPaths, OnlyPathsUnderTheBase) {
    for (const char* good : {"objects/ab", "a", "data/m\xC3\xBAsica.pak", "a/b c/d+~%"})
        EXPECT_TRUE(zarvo::sync::is_served_path(good)) << good;
    // Refused are empty, "." and ".." segments, a leading or closing slash, backslashes and
    // control characters including 0x7F. '?' and '#' would end the path part of a URL, so the
    // request would ask for something else.
    for (const char* bad : {"", "/objects/ab", "objects/", "objects//ab", "../ab", "objects/../../x", "./a",
                            "a\\b", "a?x=1", "a#b", "a\nb", "a\x7F"})
        EXPECT_FALSE(zarvo::sync::is_served_path(bad)) << bad;
}

}  // namespace
