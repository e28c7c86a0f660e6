/*
 * Builds the text of one request log line, passing the three parts that come as text through an
 * escaping step first.
 */
#include "request_log.h"

#include <array>
#include <cstdio>

namespace devserver {

namespace {

std::string printable(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and wrongly count as control
        // characters.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '"' || c == '\\') {
            // Four characters and the closing NUL: a line feed becomes \x0a.
            std::array<char, 5> escaped{};
            std::snprintf(escaped.data(), escaped.size(), "\\x%02x", byte);
            out += escaped.data();
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string request_log_line(std::string_view remote, std::string_view method, std::string_view path,
                             int status, std::size_t bytes) {
    return printable(remote) + " \"" + printable(method) + " " + printable(path) + "\" " +
           std::to_string(status) + " " + std::to_string(bytes);
}

}  // namespace devserver
