// TOML helpers over toml++: its exceptions stop here and come back as failures.
#include "config/detail/toml_text.h"

#include <array>
#include <cstdio>

#include "common/text.h"

namespace config::toml_text {

using common::fail;
using common::Result;

// Turns TOML text into a table, looks up tables and strings by key, and writes a string back as a
// quoted TOML value. Problems come back as a failed Result whose message names the step. A missing
// key is no failure: the lookups then give an empty table or string, so a caller cannot tell
// absent from empty.
Result<toml::table> parse(std::string_view text) {
    if (!common::is_valid_utf8(text)) return fail("parsing TOML: data is not UTF-8 encoded");
#if TOML_EXCEPTIONS
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& error) {
        return fail("parsing TOML: " + std::string(error.description()));
    }
#else
    // Without exceptions the result holds either a table or an error, so it must be tested before
    // the table is moved out.
    toml::parse_result parsed = toml::parse(text);
    if (!parsed) return fail("parsing TOML: " + std::string(parsed.error().description()));
    return std::move(parsed).table();
#endif
}

Result<toml::table> table_at(const toml::table& parent, std::string_view key) {
    const toml::node* node = parent.get(key);
    if (node == nullptr) return toml::table{};
    // The table is returned as a copy: changing it leaves the parent as it was.
    if (const toml::table* table = node->as_table()) return *table;
    return fail("reading [" + std::string(key) + "]: not a table");
}

Result<std::string> string_at(const toml::table& table, std::string_view key) {
    const toml::node* node = table.get(key);
    if (node == nullptr) return std::string();
    if (const auto* value = node->as_string()) return value->get();
    return fail("reading " + std::string(key) + ": not a string");
}

Result<std::string> basic_string(std::string_view value) {
    if (!common::is_valid_utf8(value)) return fail("writing TOML string: data is not UTF-8 encoded");
    std::string out = "\"";
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    std::array<char, 8> escaped{};
                    std::snprintf(escaped.data(), escaped.size(), "\\u%04X", byte);
                    out += escaped.data();
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace config::toml_text
