// The development server's request log: one line per request.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace devserver {

// `{remote} "{method} {path}" {status} {bytes}`. The decoded path may hold anything: control
// characters, quotes and backslashes are written as \xNN, so a request is always one line.
std::string request_log_line(std::string_view remote, std::string_view method, std::string_view path,
                             int status, std::size_t bytes);

}  // namespace devserver
