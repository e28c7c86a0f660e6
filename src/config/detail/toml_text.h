// The little TOML the settings and install record need: parsing into a table of plain strings,
// and basic-string values for the documents we write line by line.
#pragma once

#include <cstdint>

#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "common/result.h"

namespace config {
// The settings file and the client record are a few hundred bytes: one past this is not ours.
inline constexpr std::uint64_t max_settings_size = 1u << 20;
}  // namespace config

namespace config::toml_text {

// Parses a whole document; fails on bytes that are not UTF-8 or on a syntax error.
common::Result<toml::table> parse(std::string_view text);

// The table at `key`: an empty table when missing, a failure when something else is there.
common::Result<toml::table> table_at(const toml::table& parent, std::string_view key);

// The string at `key`: empty when missing, a failure when the value is not a string.
common::Result<std::string> string_at(const toml::table& table, std::string_view key);

// The value as a TOML basic string, quotes included; fails when it is not valid UTF-8.
common::Result<std::string> basic_string(std::string_view value);

}  // namespace config::toml_text
