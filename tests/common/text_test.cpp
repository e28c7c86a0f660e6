/*
 * Covers UTF-8 validation, trimming of Unicode white space, and conversion to and from UTF-16.
 * Most non-ASCII input is spelled as byte escapes, which lets a row hold sequences no valid text
 * could contain. Malformed input is reported by the validator and the converters, while trimming
 * leaves it in place.
 */
#include "common/text.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf8, ValidityFollowsTheStandard) {
    struct Row {
        const char* name;
        std::string bytes;
        bool valid;
    };
    // The overlong row packs U+002F into two bytes where one is enough, and the last four-byte row
    // decodes to U+110000, one past the limit.
    const Row rows[] = {
        {"ascii", "hello", true},
        {"two-byte", "espa\xc3\xb1ol", true},
        {"four-byte", "\xf0\x9f\x98\x80", true},
        {"lone continuation", "\x80", false},
        {"truncated", "\xe2\x82", false},
        {"overlong slash", "\xc0\xaf", false},
        {"surrogate", "\xed\xa0\x80", false},
        {"past U+10FFFF", "\xf4\x90\x80\x80", false},
        {"stray byte", "ok\xff", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(common::is_valid_utf8(row.bytes), row.valid);
    }
}

TEST(Utf8, TrimmingRemovesUnicodeWhiteSpaceOnly) {
    struct Row {
        const char* name;
        std::string input;
        std::string trimmed;
    };
    const Row rows[] = {
        {"ascii spaces and tabs", " \t a b \r\n", "a b"},
        {"no-break space", "\xc2\xa0x\xc2\xa0", "x"},
        {"ideographic space and line separator", "\xe3\x80\x80x\xe2\x80\xa8", "x"},
        {"next line U+0085", "\xc2\x85x", "x"},
        {"zero width space is not white space", "\xe2\x80\x8bx", "\xe2\x80\x8bx"},
        {"only white space", " \xe2\x80\x83 ", ""},
        {"inner space kept",
         "a\xc2\xa0"
         "b",
         "a\xc2\xa0"
         "b"},
        {"invalid bytes stop trimming", " \xff ", "\xff"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(common::trim_unicode_space(row.input), row.trimmed);
        // Blank must mean the same as trimming to nothing, so one table serves both functions.
        EXPECT_EQ(common::is_blank(row.input), row.trimmed.empty());
    }
}

TEST(Utf16, RoundTripsAndRejectsUnpairedSurrogates) {
    // The characters take 1, 2, 3 and 4 bytes; the last needs a surrogate pair, giving five UTF-16
    // units.
    const std::string text = "a\xc3\xb1\xe2\x82\xac\xf0\x9f\x98\x80";
    const auto wide = common::utf8_to_utf16(text);
    ASSERT_TRUE(wide.has_value());
    EXPECT_EQ(*wide, u"a\u00f1\u20ac\U0001F600");
    EXPECT_EQ(common::utf16_to_utf8(*wide), text);

    // A high surrogate with nothing after it, then a low one with nothing before it.
    EXPECT_FALSE(common::utf16_to_utf8(std::u16string{u'a', char16_t(0xD800)}).has_value());
    EXPECT_FALSE(common::utf16_to_utf8(std::u16string{char16_t(0xDC00), u'a'}).has_value());
    EXPECT_FALSE(common::utf8_to_utf16("\xff").has_value());
}

}  // namespace
