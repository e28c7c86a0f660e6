// File helpers shared by every module that touches the disk.
#include "common/fs.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace common {

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

Result<std::string> read_file(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        return fail("reading " + path_to_utf8(path) + ": Is a directory");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("reading " + path_to_utf8(path) + ": " + std::strerror(errno));
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return fail("reading " + path_to_utf8(path) + ": read error");
    return bytes;
}

bool is_plain_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    if (name.find_first_of("/\\") != std::string_view::npos) return false;
    if (name.find(':') != std::string_view::npos) return false;
    return name.find('\0') == std::string_view::npos;
}

}  // namespace common
