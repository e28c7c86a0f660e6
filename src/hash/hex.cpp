// Hex text: the one place bytes become digits and digits become bytes.
#include "hash/hash.h"

namespace hash {
namespace {

// Converts between bytes and hex text, two digits to a byte with the high half first. Writing
// gives lower case, while reading takes either case and rejects the whole text at the first bad
// pair.
int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string to_hex(const unsigned char* bytes, std::size_t size) {
    static constexpr std::string_view digits = "0123456789abcdef";
    std::string out(size * 2, '0');
    for (std::size_t i = 0; i < size; ++i) {
        // Byte 0xAF gives 'a' from its upper four bits, then 'f' from the lower four.
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    return out;
}

std::optional<std::vector<unsigned char>> from_hex(std::string_view text) {
    // Empty text passes this test and gives an empty vector, not nullopt.
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<unsigned char> bytes(text.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = digit_value(text[2 * i]);
        const int low = digit_value(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return bytes;
}

}  // namespace hash
