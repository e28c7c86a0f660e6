// Windows command-line quoting for the updater.
#include "selfupdate/detail/command_line.h"

namespace selfupdate {
namespace {

void append_argument(std::string& line, std::string_view arg) {
    const bool quote = arg.empty() || arg.find_first_of(" \t") != std::string_view::npos;
    if (quote) line += '"';
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
        } else {
            if (c == '"') line.append(backslashes + 1, '\\');
            backslashes = 0;
        }
        line += c;
    }
    if (quote) {
        line.append(backslashes, '\\');
        line += '"';
    }
}

}  // namespace

common::Result<std::string, UpdateError> updater_command_line(std::string_view program,
                                                              const std::vector<std::string>& args) {
    const auto has_nul = [](std::string_view text) { return text.find('\0') != std::string_view::npos; };
    if (has_nul(program)) return error(UpdateError::Kind::io, "nul byte found in provided data");
    // Appended piece by piece: GCC 12 at -O3 reports a false overlap (-Wrestrict) in the
    // inlined copy of `"\"" + std::string(program)`.
    std::string line;
    line += '"';
    line += program;
    line += '"';
    for (const auto& arg : args) {
        if (has_nul(arg)) return error(UpdateError::Kind::io, "nul byte found in provided data");
        line += ' ';
        append_argument(line, arg);
    }
    return line;
}

}  // namespace selfupdate
