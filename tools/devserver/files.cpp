/*
 * Turns a request path into a file under the served root in two stages. The text is checked and
 * rebuilt part by part, then the file system resolves links and the result is compared with the
 * real root.
 */
#include "files.h"

#include <system_error>

#include "common/fs.h"

namespace devserver {

namespace fs = std::filesystem;

std::optional<fs::path> resolve_request_path(const fs::path& root, std::string_view request_path) {
    if (request_path.empty() || request_path.front() != '/') return std::nullopt;
    // The explicit length 2 keeps the NUL in the searched set.
    if (request_path.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos)
        return std::nullopt;
    fs::path relative;
    std::string_view rest = request_path.substr(1);
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") return std::nullopt;
        relative /= common::path_from_utf8(part);
    }
    std::error_code ec;
    const fs::path real_root = fs::canonical(root, ec);
    if (ec) return std::nullopt;
    const fs::path target = fs::canonical(real_root / relative, ec);
    if (ec || !fs::is_regular_file(target, ec)) return std::nullopt;
    // A link inside the tree may point anywhere; only what stays under the root is served.
    const auto inside = target.lexically_relative(real_root);
    // For root /srv/tree, /srv/tree/a gives "a" and passes, while /srv/tree2/a gives "../tree2/a"
    // and is refused.
    if (inside.empty() || *inside.begin() == "..") return std::nullopt;
    return target;
}

}  // namespace devserver
