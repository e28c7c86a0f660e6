// The installed client's file list: written once per install, checked at every start.
#include "sync/detail/client_files.h"

#include <charconv>
#include <system_error>

#include "common/file.h"
#include "common/fs.h"
#include "platform/platform.h"

namespace zarvo::sync {
namespace {

// A list for a client of a million files stays far below this.
constexpr std::uintmax_t max_list_size = 256u << 20;

// "%" is escaped so that decode is unambiguous, and the line feed because it ends a line of the
// list. Spaces stay, since the path is the last field. A name of "50%" and a line feed becomes
// "50%25%0A".
std::string encode(std::string_view path) {
    std::string out;
    for (const char c : path) {
        if (c == '%')
            out += "%25";
        else if (c == '\n')
            out += "%0A";
        else if (c == '\r')
            out += "%0D";
        else
            out += c;
    }
    return out;
}

// Undoes encode and accepts just its three codes: "%0a" in lower case or "%41" gives nothing.
std::optional<std::string> decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // For a "%" in the last place, i + 1 equals the size, which substr allows; the code is
        // then empty and refused.
        const std::string_view code = text.substr(i + 1, 2);
        if (code == "25")
            out += '%';
        else if (code == "0A")
            out += '\n';
        else if (code == "0D")
            out += '\r';
        else
            return std::nullopt;
        i += 2;
    }
    return out;
}

// Both files are written into the folder after the unpack. Were an archive's own copies listed,
// the sizes taken during the unpack might no longer fit what is on disk.
bool is_record(std::string_view path) { return path == "client.toml" || path == client_files_name; }

// Has no digest: parse_line checks only its length, and damaged_client_file compares sizes.
struct Listed {
    std::uint64_t size = 0;
    std::string path;
};

// One line: size, digest, path; nothing when it is not of that form.
std::optional<Listed> parse_line(std::string_view line) {
    const auto first = line.find(' ');
    if (first == std::string_view::npos) return std::nullopt;
    const auto second = line.find(' ', first + 1);
    // The digest must be 64 characters, as 32 bytes in hex are. Only the first two spaces separate
    // fields, so a path may hold more.
    if (second == std::string_view::npos || second - first - 1 != 64) return std::nullopt;
    Listed listed;
    const auto [end, error] = std::from_chars(line.data(), line.data() + first, listed.size);
    // The number must fill its field: "12x" stops before the space, and an empty field or a value
    // beyond 64 bits gives an error.
    if (error != std::errc() || end != line.data() + first) return std::nullopt;
    auto path = decode(line.substr(second + 1));
    if (!path || path->empty()) return std::nullopt;
    listed.path = std::move(*path);
    return listed;
}

}  // namespace

common::Result<void> write_client_files(const std::filesystem::path& dir,
                                        const std::vector<UnpackedFile>& files) {
    std::string text;
    for (const auto& file : files) {
        if (is_record(file.path)) continue;
        // The last line ends in a line feed too, which lets damaged_client_file recognise a list
        // that was cut short.
        text += std::to_string(file.size) + ' ' + file.blake3 + ' ' + encode(file.path) + '\n';
    }
    if (auto written = platform::write_file_atomic(dir / std::string(client_files_name), text); !written.ok())
        return common::fail("writing client.files: " + written.error());
    return {};
}

// Stops at the first problem and returns it as a message. Nothing means that the listed files are
// there with their sizes, or that no list was found to check against.
std::optional<std::string> damaged_client_file(const std::filesystem::path& dir) {
    const auto list = dir / std::string(client_files_name);
    std::error_code ec;
    // Does not follow a link, so a list that is itself a link fails the regular-file test below.
    const auto status = std::filesystem::symlink_status(list, ec);
    if (!std::filesystem::exists(status)) return std::nullopt;
    const auto size = std::filesystem::file_size(list, ec);
    if (ec || !std::filesystem::is_regular_file(status) || size > max_list_size)
        return std::string(client_files_name) + " cannot be read";
    auto text = common::read_file(list, max_list_size);
    if (!text.ok()) return std::string(client_files_name) + " cannot be read";
    std::string_view rest = text.value();
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        if (end == std::string_view::npos) return std::string(client_files_name) + " is cut short";
        const auto listed = parse_line(rest.substr(0, end));
        rest.remove_prefix(end + 1);
        if (!listed) return std::string(client_files_name) + " is malformed";
        // Never follows a link: a listed file is a regular file of its own.
        const auto file = std::filesystem::symlink_status(dir / common::path_from_utf8(listed->path), ec);
        if (!std::filesystem::is_regular_file(file)) return listed->path + " is missing";
        // The size is asked for before ec is read, so ec belongs to this call, and a failure
        // counts as a change.
        if (std::filesystem::file_size(dir / common::path_from_utf8(listed->path), ec) != listed->size || ec)
            return listed->path + " has changed";
    }
    return std::nullopt;
}

}  // namespace zarvo::sync
