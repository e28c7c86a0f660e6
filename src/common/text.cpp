// Text helpers: a small strict UTF-8 decoder shared by validation, trimming and conversion.
#include "common/text.h"

#include <cstdint>

namespace common {
namespace {

// Decodes UTF-8 one code point at a time and builds validation, trimming and conversion to UTF-16
// on that one decoder, so they agree on what is malformed. The decoder moves its position only on
// success and otherwise returns `invalid`, a value past U+10FFFF that no decoded text can yield.
// The ASCII helpers work on bytes instead, and the number parser trims through the decoder first.
// Nothing here keeps state between calls.
constexpr char32_t invalid = 0xFFFFFFFF;

// Decodes the code point at text[pos] and advances pos; returns `invalid` on malformed input.
char32_t decode_one(std::string_view text, std::size_t& pos) {
    // Through uint8_t, because a plain char may be signed and bytes from 0x80 up would then
    // compare as negative. The caller makes sure that pos < text.size().
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t length = 0;
    char32_t code = 0;
    char32_t minimum = 0;
    // The lead byte gives the length, its payload bits and the smallest code point that needs that
    // length. E2 82 AC starts with code 2, then becomes 0x82, then 0x20AC.
    if ((lead & 0xE0) == 0xC0) {
        length = 2, code = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code = lead & 0x07, minimum = 0x10000;
    } else {
        return invalid;
    }
    if (pos + length > text.size()) return invalid;
    for (std::size_t i = 1; i < length; ++i) {
        const std::uint8_t next = byte(pos + i);
        if ((next & 0xC0) != 0x80) return invalid;
        code = (code << 6) | (next & 0x3F);
    }
    // Below `minimum` is an overlong form: C0 80 would decode to 0, which fits in one byte.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return invalid;
    pos += length;
    return code;
}

// Length in bytes of the UTF-8 sequence that ends at text[end - 1], or 0 when there is none.
std::size_t last_sequence_length(std::string_view text, std::size_t end) {
    std::size_t start = end;
    // Steps back over continuation bytes, four bytes at most, and stops at the first byte that can
    // start a sequence.
    while (start > 0 && end - start < 4) {
        --start;
        if ((static_cast<std::uint8_t>(text[start]) & 0xC0) != 0x80) break;
    }
    std::size_t pos = start;
    // The decoded sequence must finish exactly at `end`. For "a" followed by a stray 0x80,
    // decoding from "a" stops one byte short, so the result is 0.
    if (start == end || decode_one(text, pos) == invalid || pos != end) return 0;
    return end - start;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (decode_one(text, pos) == invalid) return false;
    }
    return true;
}

bool is_unicode_space(char32_t c) {
    // U+200B, the zero-width space, lies just past the 0x200A bound and is not white space here.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Returns a view into the caller's bytes, so it is valid only as long as they are.
std::string_view trim_unicode_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        const char32_t c = decode_one(text, next);
        if (c == invalid || !is_unicode_space(c)) break;
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        const std::size_t length = last_sequence_length(text, end);
        if (length == 0) break;
        std::size_t pos = end - length;
        if (!is_unicode_space(decode_one(text, pos))) break;
        end -= length;
    }
    return text.substr(begin, end - begin);
}

std::optional<std::string> utf16_to_utf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            // The bounds test comes first: a high surrogate may be the last unit.
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return std::nullopt;
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, and ++i consumes the low half.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return std::nullopt;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::optional<std::u16string> utf8_to_utf16(std::string_view text) {
    std::u16string out;
    // Enough for any input: no sequence yields more units than it has bytes.
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = decode_one(text, pos);
        if (c == invalid) return std::nullopt;
        if (c < 0x10000) {
            out += static_cast<char16_t>(c);
        } else {
            // 0x1F600 less 0x10000 is 0xF600: the top ten bits give D83D, the low ten DE00.
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    return out;
}

std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Bytes of multi-byte sequences fall outside A to Z, so UTF-8 text stays intact.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ascii_lowercase(a) == ascii_lowercase(b);
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equals_ignoring_case(text.substr(0, prefix.size()), prefix);
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
    text = trim_unicode_space(text);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, as unsigned overflow would wrap silently. After
        // 1844674407370955161 a digit 5 still fits (exactly UINT64_MAX), a 6 does not.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace common
