// Entry names from archives, judged against the destination before anything is written.
#pragma once

#include <map>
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

// The symbolic links unpacked so far, and paths resolved through them as the file system would:
// a link among the components is replaced by its target, read from the link's folder.
class Links {
public:
    // `relative` ("/"- or "\\"-separated) with every link among its components followed, the last
    // one too when `follow_last`; a path without links, relative to the destination. Nothing when
    // it leaves the destination, meets an absolute target or follows more than 40 links.
    std::optional<std::string> resolve(std::string_view relative, bool follow_last) const;

    // Where the link at `location` (a resolved path) would lead with `target`, when inside.
    std::optional<std::string> lead(const std::string& location, std::string_view target) const;

    void set(const std::string& location, std::string target) { links_[location] = std::move(target); }
    void erase(const std::string& location) { links_.erase(location); }

    // The first link, in name order, that leads out of the destination now that every link is
    // known (a later link can change where an earlier one leads); nothing when none does.
    std::optional<std::string> first_leaving() const;

private:
    std::map<std::string, std::string> links_;  // location → target as stored
};

}  // namespace zarvo::sync::archive_paths
