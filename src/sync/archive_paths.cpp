// Lexical judgement of archive entry names and link targets.
#include "sync/archive_paths.h"

#include <vector>

namespace zarvo::sync::archive_paths {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// "C:" alone, or the drive-relative form "D:evil.exe": on Windows either leaves the folder it is
// joined to, so both count as a drive prefix.
bool has_drive_prefix(std::string_view component) {
    return component.size() >= 2 && component[1] == ':' &&
           ((component[0] >= 'A' && component[0] <= 'Z') || (component[0] >= 'a' && component[0] <= 'z'));
}

std::vector<std::string_view> split(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || is_separator(text[i])) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// Applies the components to `stack`; false when ".." goes above its bottom.
bool walk(std::vector<std::string_view>& stack, const std::vector<std::string_view>& parts) {
    for (auto part : parts) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (stack.empty()) return false;
            stack.pop_back();
            continue;
        }
        stack.push_back(part);
    }
    return true;
}

std::string join(const std::vector<std::string_view>& parts) {
    std::string out;
    for (auto part : parts) {
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

}  // namespace

EntryPath normalise(std::string_view name) {
    EntryPath result;
    auto parts = split(name);
    if (!name.empty() && is_separator(name.front())) result.absolute = true;
    if (!parts.empty() && has_drive_prefix(parts.front())) {
        result.absolute = true;
        parts.front().remove_prefix(2);
    }
    for (auto part : parts) result.has_dot_dot = result.has_dot_dot || part == "..";
    std::vector<std::string_view> stack;
    result.climbs_out = !walk(stack, parts);
    if (!result.climbs_out) result.relative = join(stack);
    return result;
}

std::optional<std::string> resolve_link_target(std::string_view link_relative, std::string_view target) {
    if (target.empty() || is_separator(target.front())) return std::nullopt;
    const auto target_parts = split(target);
    if (has_drive_prefix(target_parts.front())) return std::nullopt;
    std::vector<std::string_view> stack;
    auto link_parts = split(link_relative);
    link_parts.pop_back();  // the link's own name
    if (!walk(stack, link_parts) || !walk(stack, target_parts)) return std::nullopt;
    return join(stack);
}

}  // namespace zarvo::sync::archive_paths
