// Entry names from archives, judged against the destination before anything is written.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarvo::sync::archive_paths {

struct EntryPath {
    std::string relative;  // "/"-separated, without root, drive, "." or empty components
    bool has_dot_dot = false;
    bool climbs_out = false;  // the ".." components lead above the destination
    bool absolute = false;    // a leading root or drive was dropped
};

// Normalises an entry name; "\" counts as a separator on every platform.
EntryPath normalise(std::string_view name);

// The target of a link at `link_relative`, relative to the destination, when it stays inside;
// nothing for absolute targets and targets that leave the destination.
std::optional<std::string> resolve_link_target(std::string_view link_relative, std::string_view target);

}  // namespace zarvo::sync::archive_paths
