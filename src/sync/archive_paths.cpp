// Lexical judgement of archive entry names and link targets.
#include "sync/detail/archive_paths.h"

#include <algorithm>
#include <deque>
#include <vector>

namespace zarvo::sync::archive_paths {
namespace {

// Judges archive names and link targets as text, without touching the disk. split cuts at either
// slash, walk applies "." and "..", and join rebuilds the path with "/". normalise turns an entry
// name into a relative path and flags a root, drive or ".." in it. The Links methods share links_,
// which maps a link's location to its target: resolve walks a path through them, lead judges one
// target, and first_leaving puts the recorded links to lead.
bool is_separator(char c) { return c == '/' || c == '\\'; }

// "C:" alone, or the drive-relative form "D:evil.exe": on Windows either leaves the folder it is
// joined to, so both count as a drive prefix.
bool has_drive_prefix(std::string_view component) {
    return component.size() >= 2 && component[1] == ':' &&
           ((component[0] >= 'A' && component[0] <= 'Z') || (component[0] >= 'a' && component[0] <= 'z'));
}

// Empty parts are kept for walk and resolve to skip: "a//b" gives "a", "" and "b". The views point
// into `text`, which must outlive them.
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

// An empty link target is none at all; a rooted or drive one leaves every folder.
bool is_absolute(std::string_view target) {
    return target.empty() || is_separator(target.front()) || has_drive_prefix(target);
}

template <class Part>
std::string join(const std::vector<Part>& parts) {
    std::string out;
    for (const auto& part : parts) {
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
    // Looked for after the drive is cut off, so "C:..\x" shows its "..". One that stays inside
    // counts too: "a/../b" sets the flag although its relative path is "b".
    for (auto part : parts) result.has_dot_dot = result.has_dot_dot || part == "..";
    std::vector<std::string_view> stack;
    result.climbs_out = !walk(stack, parts);
    if (!result.climbs_out) result.relative = join(stack);
    return result;
}

// Expands links one component at a time, so ".." applies to where a link led, not to its name.
// With a/l pointing to "../b", "a/l/f" ends as "b/f". Gives nothing when the path climbs out,
// meets an absolute target or follows more than 40 links.
std::optional<std::string> Links::resolve(std::string_view relative, bool follow_last) const {
    constexpr int max_links = 40;  // as Linux's own limit: a loop ends, a deep chain does not pass
    std::deque<std::string> pending;
    for (auto part : split(relative)) pending.emplace_back(part);
    std::vector<std::string> stack;
    int followed = 0;
    while (!pending.empty()) {
        std::string part = std::move(pending.front());
        pending.pop_front();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (stack.empty()) return std::nullopt;
            stack.pop_back();
            continue;
        }
        // Trailing empty and "." parts do not count, so "l/." still ends in l, and without
        // follow_last that link is kept unexpanded.
        const bool last = std::all_of(pending.begin(), pending.end(),
                                      [](const std::string& p) { return p.empty() || p == "."; });
        std::string here = join(stack);
        here += here.empty() ? "" : "/";
        here += part;
        const auto link = links_.find(here);
        if (link == links_.end() || (last && !follow_last)) {
            stack.push_back(std::move(part));
            continue;
        }
        if (++followed > max_links) return std::nullopt;
        if (is_absolute(link->second)) return std::nullopt;
        const auto target_parts = split(link->second);
        // The target goes ahead of what is left, while `stack` still holds the link's folder,
        // where a relative target starts.
        pending.insert(pending.begin(), target_parts.begin(), target_parts.end());
    }
    return join(stack);
}

std::optional<std::string> Links::lead(const std::string& location, std::string_view target) const {
    // Must come before the join: "a/" and "/etc" together would split into a, an empty part and
    // etc, and pass as "a/etc".
    if (is_absolute(target)) return std::nullopt;
    const auto slash = location.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : location.substr(0, slash + 1);
    return resolve(folder + std::string(target), true);
}

// Judges each link against the whole set, since a link added later can change where an earlier one
// leads. A loop counts as leaving, because resolve gives nothing for it.
std::optional<std::string> Links::first_leaving() const {
    for (const auto& [location, target] : links_) {
        if (!lead(location, target)) return location;
    }
    return std::nullopt;
}

}  // namespace zarvo::sync::archive_paths
