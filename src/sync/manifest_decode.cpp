// Decoding the manifest from the proto3 wire format. One cursor runs over the whole buffer;
// nested messages end at a limit, so a field that crosses it shows as "delimited length
// exceeded", as in the reference decoder the server side uses.

#include "common/text.h"
#include "sync/manifest.h"

namespace zarvo::sync {
namespace {

// Turns the bytes of a serialized manifest into a record, or into a message naming the field where
// decoding stopped. decode_manifest reads one key at a time and hands it to read_manifest_field,
// which stores a scalar or calls read_nested to run the pack or release handler until the nested
// length is used up. They all advance the same Cursor, so each reader must leave it just past what
// it consumed. A failure returns at once through the callers, and the field handlers add their
// names on the way. The enumerators keep the wire format's numbers because read_key casts to them.
enum class WireType : std::uint8_t {
    varint = 0,
    sixty_four_bit = 1,
    length_delimited = 2,
    start_group = 3,
    end_group = 4,
    thirty_two_bit = 5,
};

const char* wire_type_name(WireType type) {
    switch (type) {
        case WireType::varint: return "Varint";
        case WireType::sixty_four_bit: return "SixtyFourBit";
        case WireType::length_delimited: return "LengthDelimited";
        case WireType::start_group: return "StartGroup";
        case WireType::end_group: return "EndGroup";
        case WireType::thirty_two_bit: return "ThirtyTwoBit";
    }
    // read_key lets no number above 5 become a WireType, so the cases above cover what arrives
    // here.
    return "";
}

// A failure on its way out: the description and the fields it passed, innermost first.
struct DecodeError {
    std::string description;
    std::string context;

    // Appending as the error travels outward puts the inner field first: a bad pack name collects
    // "DataPack.name: Manifest.packs: ".
    DecodeError& within(std::string_view message, std::string_view field) {
        context.append(message).append(".").append(field).append(": ");
        return *this;
    }
};

// Each step of the decoder: done, or the failure on its way out.
using Status = common::Result<void, DecodeError>;

DecodeError error(std::string description) { return DecodeError{std::move(description), {}}; }

// Each nested message or group uses up one level. Without a bound, a long run of start-group keys
// would recurse in skip_field until the stack ran out.
constexpr int recursion_limit = 100;

struct Cursor {
    std::string_view bytes;
    std::size_t pos = 0;

    // pos must not pass the end, or this subtraction wraps to a huge count; readers therefore
    // compare a length with remaining() before they advance.
    std::size_t remaining() const { return bytes.size() - pos; }
};

// Seven bits per byte, lowest group first, the high bit meaning that more follow: 0xAC 0x02 gives
// 44 + (2 << 7) = 300.
Status read_varint(Cursor& in, std::uint64_t& value) {
    value = 0;
    for (int count = 0; count < 10 && in.pos < in.bytes.size(); ++count) {
        const auto byte = static_cast<std::uint8_t>(in.bytes[in.pos++]);
        value |= static_cast<std::uint64_t>(byte & 0x7F) << (count * 7);
        if (byte <= 0x7F) {
            // The tenth byte is shifted by 63, so only its lowest bit fits; 2 or more would
            // silently lose bits.
            if (count == 9 && byte >= 0x02) return error("invalid varint");
            return {};
        }
    }
    // Reached when the buffer ends inside the number, or when ten bytes all ask for another.
    return error("invalid varint");
}

struct Key {
    std::uint32_t field = 0;
    WireType wire_type = WireType::varint;
};

// The low three bits are the wire type and the rest the field number: 0x1A (26) is wire type 2,
// field 3. The 32-bit bound on the raw value keeps the narrowing of the field number lossless.
Status read_key(Cursor& in, Key& key) {
    std::uint64_t raw = 0;
    if (auto failure = read_varint(in, raw); !failure.ok()) return failure;
    if (raw > 0xFFFFFFFFull) return error("invalid key value: " + std::to_string(raw));
    const std::uint64_t wire = raw & 0x07;
    if (wire > 5) return error("invalid wire type value: " + std::to_string(wire));
    key.wire_type = static_cast<WireType>(wire);
    key.field = static_cast<std::uint32_t>(raw >> 3);
    if (key.field == 0) return error("invalid tag value: 0");
    return {};
}

// A known field number with another wire type is an error, not an unknown field to skip.
Status expect_wire_type(WireType expected, WireType actual) {
    if (expected == actual) return {};
    return error(std::string("invalid wire type: ") + wire_type_name(actual) + " (expected " +
                 wire_type_name(expected) + ")");
}

// Steps over a field the record has no place for, so a manifest with additional fields still
// decodes. The bytes must still be well formed, because the next key is read from where this
// leaves the cursor.
Status skip_field(Cursor& in, Key key, int depth_left) {
    if (depth_left == 0) return error("recursion limit reached");
    std::uint64_t length = 0;
    switch (key.wire_type) {
        case WireType::varint: {
            std::uint64_t ignored = 0;
            if (auto failure = read_varint(in, ignored); !failure.ok()) return failure;
            break;
        }
        case WireType::thirty_two_bit: length = 4; break;
        case WireType::sixty_four_bit: length = 8; break;
        case WireType::length_delimited:
            if (auto failure = read_varint(in, length); !failure.ok()) return failure;
            break;
        case WireType::start_group:
            // A group carries no length, so its fields are skipped one by one until an end key
            // with the same number. Inner groups consume their own end keys in the recursive call.
            for (;;) {
                Key inner;
                if (auto failure = read_key(in, inner); !failure.ok()) return failure;
                if (inner.wire_type == WireType::end_group) {
                    if (inner.field != key.field) return error("unexpected end group tag");
                    break;
                }
                if (auto failure = skip_field(in, inner, depth_left - 1); !failure.ok()) return failure;
            }
            break;
        case WireType::end_group: return error("unexpected end group tag");
    }
    // Varints and groups have already moved the cursor and leave length at 0. The comparison is
    // made in 64 bits, before the cast, so an oversized length cannot wrap pos.
    if (length > in.remaining()) return error("buffer underflow");
    in.pos += static_cast<std::size_t>(length);
    return {};
}

// Replaces what out held, so the last occurrence of a repeated scalar field wins. On failure out
// is unchanged, though the cursor may have moved.
Status read_string(Cursor& in, WireType wire_type, std::string& out) {
    if (auto failure = expect_wire_type(WireType::length_delimited, wire_type); !failure.ok()) return failure;
    std::uint64_t length = 0;
    if (auto failure = read_varint(in, length); !failure.ok()) return failure;
    if (length > in.remaining()) return error("buffer underflow");
    const std::string_view text = in.bytes.substr(in.pos, static_cast<std::size_t>(length));
    in.pos += text.size();
    if (!common::is_valid_utf8(text)) return error("invalid string value: data is not UTF-8 encoded");
    out.assign(text);
    return {};
}

Status read_uint64(Cursor& in, WireType wire_type, std::uint64_t& out) {
    if (auto failure = expect_wire_type(WireType::varint, wire_type); !failure.ok()) return failure;
    return read_varint(in, out);
}

// A field handler of one message: decodes the field into the record, or skips it when unknown.
template <class Record>
using FieldReader = Status (*)(Cursor&, Key, Record&, int depth_left);

// The body of a nested message: a length, then fields up to the limit it sets.
template <class Record>
Status read_nested(Cursor& in, WireType wire_type, Record& record, int depth_left,
                   FieldReader<Record> read_field) {
    if (auto failure = expect_wire_type(WireType::length_delimited, wire_type); !failure.ok()) return failure;
    if (depth_left == 0) return error("recursion limit reached");
    std::uint64_t length = 0;
    if (auto failure = read_varint(in, length); !failure.ok()) return failure;
    if (length > in.remaining()) return error("buffer underflow");
    // The limit is what must remain after the message: with 50 bytes left and a length of 20, the
    // loop runs until 30 remain. A length of 0 leaves the record at its defaults.
    const std::size_t limit = in.remaining() - static_cast<std::size_t>(length);
    while (in.remaining() > limit) {
        Key key;
        if (auto failure = read_key(in, key); !failure.ok()) return failure;
        if (auto failure = read_field(in, key, record, depth_left - 1); !failure.ok()) return failure;
    }
    // Field readers check only against the end of the buffer, so the last field can run into the
    // bytes after this message; ending with 28 left instead of 30 is caught here.
    if (in.remaining() != limit) return error("delimited length exceeded");
    return {};
}

// Only failures of named fields gain a "DataPack." prefix; one from skip_field goes up bare and is
// first labelled by the enclosing "Manifest.packs".
Status read_pack_field(Cursor& in, Key key, DataPack& pack, int depth_left) {
    const auto in_field = [](Status failure, std::string_view field) -> Status {
        if (failure.ok()) return failure;
        DecodeError within = failure.error();
        return within.within("DataPack", field);
    };
    switch (key.field) {
        case 1: return in_field(read_string(in, key.wire_type, pack.name), "name");
        case 2: return in_field(read_string(in, key.wire_type, pack.pack_version), "pack_version");
        case 3: return in_field(read_string(in, key.wire_type, pack.checksum_blake3), "checksum_blake3");
        case 4: return in_field(read_uint64(in, key.wire_type, pack.compressed_size), "compressed_size");
        case 5: return in_field(read_uint64(in, key.wire_type, pack.uncompressed_size), "uncompressed_size");
        case 11: return in_field(read_string(in, key.wire_type, pack.object_path), "object_path");
        default: return skip_field(in, key, depth_left);
    }
}

// Field numbers belong to their message: 3 is archive_path here but the checksum in a pack, and a
// pack's 11 would be skipped as unknown.
Status read_release_field(Cursor& in, Key key, GameRelease& release, int depth_left) {
    const auto in_field = [](Status failure, std::string_view field) -> Status {
        if (failure.ok()) return failure;
        DecodeError within = failure.error();
        return within.within("GameRelease", field);
    };
    switch (key.field) {
        case 1: return in_field(read_string(in, key.wire_type, release.platform), "platform");
        case 2: return in_field(read_string(in, key.wire_type, release.version), "version");
        case 3: return in_field(read_string(in, key.wire_type, release.archive_path), "archive_path");
        case 4: return in_field(read_string(in, key.wire_type, release.checksum_blake3), "checksum_blake3");
        case 5: return in_field(read_uint64(in, key.wire_type, release.compressed_size), "compressed_size");
        case 6: return in_field(read_string(in, key.wire_type, release.executable), "executable");
        case 7: return in_field(read_string(in, key.wire_type, release.object_path), "object_path");
        default: return skip_field(in, key, depth_left);
    }
}

Status read_manifest_field(Cursor& in, Key key, Manifest& manifest, int depth_left) {
    const auto in_field = [](Status failure, std::string_view field) -> Status {
        if (failure.ok()) return failure;
        DecodeError within = failure.error();
        return within.within("Manifest", field);
    };
    switch (key.field) {
        case 1: return in_field(read_string(in, key.wire_type, manifest.version), "version");
        case 2: return in_field(read_uint64(in, key.wire_type, manifest.generated_at), "generated_at");
        case 3: {
            // Two input bytes make an empty record of a few hundred bytes in memory: the counts
            // are bounded far above any real manifest, so a hostile one cannot demand gigabytes.
            if (manifest.packs.size() >= max_manifest_packs)
                return in_field(error("more than " + std::to_string(max_manifest_packs) + " records"),
                                "packs");
            // Each occurrence is a fresh record: repeated messages never merge.
            DataPack pack;
            // The pack joins the list only once it is complete. depth_left is passed on
            // undiminished because read_nested takes off the level itself.
            auto failure = read_nested(in, key.wire_type, pack, depth_left, &read_pack_field);
            if (failure.ok()) manifest.packs.push_back(std::move(pack));
            return in_field(std::move(failure), "packs");
        }
        case 6: {
            // Tested before the body is read: the 1000th release is accepted, and the key of the
            // next one fails.
            if (manifest.releases.size() >= max_manifest_releases)
                return in_field(error("more than " + std::to_string(max_manifest_releases) + " records"),
                                "releases");
            GameRelease release;
            auto failure = read_nested(in, key.wire_type, release, depth_left, &read_release_field);
            if (failure.ok()) manifest.releases.push_back(std::move(release));
            return in_field(std::move(failure), "releases");
        }
        default: return skip_field(in, key, depth_left);
    }
}

}  // namespace

// Empty input skips the loop and succeeds with a default Manifest, so a caller that needs content
// must check for it, as fetch_manifest does with the version.
common::Result<Manifest> decode_manifest(std::string_view bytes) {
    Cursor in{bytes};
    Manifest manifest;
    while (in.remaining() > 0) {
        Key key;
        Status failure = read_key(in, key);
        if (failure.ok()) failure = read_manifest_field(in, key, manifest, recursion_limit);
        if (!failure.ok()) {
            // The context already ends in ": ", so the parts join as "DataPack.name:
            // Manifest.packs: buffer underflow" after the prefix.
            return common::fail("failed to decode Protobuf message: " + failure.error().context +
                                failure.error().description);
        }
    }
    return manifest;
}

}  // namespace zarvo::sync
