// Text helpers: UTF-8 validation, Unicode white-space trimming, UTF-16 conversion.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace common {

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// True for the code points that Unicode gives the White_Space property.
bool is_unicode_space(char32_t code_point);

// The text without leading and trailing Unicode white space. Bytes that are not valid UTF-8
// end the trimming at that point, so they are always kept.
std::string_view trim_unicode_space(std::string_view text);

// True when the text is empty or holds only Unicode white space.
inline bool is_blank(std::string_view text) { return trim_unicode_space(text).empty(); }

// A whole number written in decimal digits only (spaces around it allowed); nothing for anything
// else: a sign, a fraction, no digits, or a value past 64 bits.
std::optional<std::uint64_t> parse_u64(std::string_view text);

// ASCII letters in lower case, every other byte as it is.
std::string ascii_lowercase(std::string_view text);

// ASCII case-insensitive comparisons (URL schemes, header and member names, hex digests).
bool equals_ignoring_case(std::string_view a, std::string_view b);
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix);

// UTF-16 to UTF-8; nothing when the input holds an unpaired surrogate.
std::optional<std::string> utf16_to_utf8(std::u16string_view text);

// UTF-8 to UTF-16; nothing when the input is not valid UTF-8.
std::optional<std::u16string> utf8_to_utf16(std::string_view text);

}  // namespace common
