// Semantic-version parsing and ordering.
#include "selfupdate/semver.h"

#include <algorithm>

namespace selfupdate {
namespace {

// Turns version text into a SemVer and back, and orders versions. Parsing peels the text from the
// right: build metadata after the first '+', then the pre-release after the first '-', then the
// three numbers, with each piece cut by the same dot splitter and checked by the character tests
// here. Ordering runs the other way, from the major number down to the build metadata, and the
// first difference decides.
bool is_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// Refuses empty text, signs and leading zeros, so "0" passes and "01" does not.
std::optional<std::uint64_t> parse_number(std::string_view text) {
    if (!is_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since unsigned arithmetic would wrap silently: after
        // 1844674407370955161 a next digit of 5 still fits, while 6 would pass the 64-bit maximum
        // and is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::vector<std::string> split_dots(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Runs one step past the end so the last part is stored too. Empty text gives one empty part,
    // which lets the callers reject "1.2.3-" and "1.2.3+".
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '.') {
            parts.emplace_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

int compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const bool a_number = is_digits(a[i]);
        const bool b_number = is_digits(b[i]);
        if (a_number && b_number) {
            // Numeric identifiers have no leading zeros, so the longer one is the greater.
            if (a[i].size() != b[i].size()) return a[i].size() < b[i].size() ? -1 : 1;
        } else if (a_number != b_number) {
            return a_number ? -1 : 1;
        }
        // Two numbers that get here have the same length, so text order is number order: 9 against
        // 10 was settled by length, 12 against 15 is settled here.
        if (const int order = a[i].compare(b[i]); order != 0) return order < 0 ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

int compare_numbers(std::uint64_t a, std::uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

std::string SemVer::text() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    for (std::size_t i = 0; i < pre.size(); ++i) out += (i == 0 ? "-" : ".") + pre[i];
    for (std::size_t i = 0; i < build.size(); ++i) out += (i == 0 ? "+" : ".") + build[i];
    return out;
}

common::Result<SemVer> parse_semver(std::string_view text) {
    const std::string whole(text);
    const auto failed = [&whole](const std::string& why) { return common::fail(why + ": " + whole); };
    SemVer version;
    // The '+' is looked for first because build metadata may contain hyphens: in 1.2.3+a-b the '-'
    // must not start a pre-release.
    const auto plus = text.find('+');
    if (plus != std::string_view::npos) {
        version.build = split_dots(text.substr(plus + 1));
        text = text.substr(0, plus);
        for (const auto& part : version.build) {
            if (!is_identifier(part)) return failed("invalid build metadata");
        }
    }
    const auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        version.pre = split_dots(text.substr(dash + 1));
        text = text.substr(0, dash);
        for (const auto& part : version.pre) {
            if (!is_identifier(part) || (is_digits(part) && part.size() > 1 && part[0] == '0')) {
                return failed("invalid pre-release identifier");
            }
        }
    }
    const auto core = split_dots(text);
    if (core.size() != 3) return failed("expected major.minor.patch");
    const auto major = parse_number(core[0]);
    const auto minor = parse_number(core[1]);
    const auto patch = parse_number(core[2]);
    if (!major || !minor || !patch) return failed("invalid version number");
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

int compare(const SemVer& a, const SemVer& b) {
    if (int order = compare_numbers(a.major, b.major)) return order;
    if (int order = compare_numbers(a.minor, b.minor)) return order;
    if (int order = compare_numbers(a.patch, b.patch)) return order;
    // Must come before the list comparison, which puts an empty list first: 1.0.0 has to sort
    // after 1.0.0-rc. Build metadata has no such test, so 1.0.0 sorts before 1.0.0+1.
    if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
    if (int order = compare_identifiers(a.pre, b.pre)) return order;
    return compare_identifiers(a.build, b.build);
}

}  // namespace selfupdate
