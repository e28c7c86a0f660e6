// Paths as UTF-8 text on every platform, and plain file names.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace common {

// A path from UTF-8 text (on Windows the narrow constructor would use the ANSI code page).
std::filesystem::path path_from_utf8(std::string_view text);

// The path as UTF-8 text, for messages and comparisons.
std::string path_to_utf8(const std::filesystem::path& path);

// True for a plain file name: not empty, not "." or "..", no separator, no colon (a drive prefix
// or an alternate stream on Windows) and no NUL. Names from downloaded content that become files
// must pass it, so they cannot point anywhere else.
bool is_plain_file_name(std::string_view name);

}  // namespace common
