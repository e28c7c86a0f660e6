// Semantic versions (major.minor.patch[-pre][+build]) with the framework's ordering.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace selfupdate {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;
    std::vector<std::string> build;

    std::string text() const;
};

// The version the text writes; fails with "{why}: {text}" when it is not a semantic version.
common::Result<SemVer> parse_semver(std::string_view text);

// Major, minor, patch as numbers; then pre-release (none sorts after any), identifiers one by one
// (numbers as numbers and before text, text as text, a shorter list first); then build metadata
// the same way (none sorts first).
int compare(const SemVer& a, const SemVer& b);

inline bool operator<(const SemVer& a, const SemVer& b) { return compare(a, b) < 0; }
inline bool operator>(const SemVer& a, const SemVer& b) { return compare(a, b) > 0; }
inline bool operator==(const SemVer& a, const SemVer& b) { return compare(a, b) == 0; }

}  // namespace selfupdate
