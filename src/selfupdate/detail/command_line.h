// The updater's command line on Windows: the program in double quotes, then each argument quoted
// only when empty or holding a space or a tab.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.h"
#include "selfupdate/errors.h"

namespace selfupdate {

// Inside a quoted argument each double quote gets a backslash, and backslashes right before a
// double quote or the closing quote are doubled. An argument with a NUL byte is the error
// "nul byte found in provided data".
common::Result<std::string, UpdateError> updater_command_line(std::string_view program,
                                                              const std::vector<std::string>& args);

}  // namespace selfupdate
