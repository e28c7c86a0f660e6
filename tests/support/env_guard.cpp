/*
 * Keeps the value each variable had before its first change through the guard and puts it back on
 * destruction. set, unset and set_invalid_unicode all call remember before they write, and the
 * constructor clears launcher_variables through unset, so those come back too.
 */
#include "support/env_guard.h"

#include <algorithm>
#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "common/text.h"
#include "platform/platform.h"

namespace test_support {
namespace {

// The raw value, whatever its encoding, so that invalid values are restored too.
std::optional<std::string> raw_get(const std::string& name) {
#if defined(_WIN32)
    return platform::get_env(name);
#else
    const char* value = std::getenv(name.c_str());
    // Unset and empty stay apart: nullopt makes the destructor unset the variable, an empty string
    // makes it set one.
    if (value == nullptr) return std::nullopt;
    return std::string(value);
#endif
}

}  // namespace

EnvGuard::EnvGuard() {
    for (auto name : launcher_variables) unset(name);
}

EnvGuard::~EnvGuard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second) {
#if defined(_WIN32)
            platform::set_env(it->first, *it->second);
#else
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
#endif
        } else {
            platform::unset_env(it->first);
        }
    }
}

void EnvGuard::remember(std::string_view name) {
    const bool known =
        std::any_of(saved_.begin(), saved_.end(), [&](const auto& entry) { return entry.first == name; });
    // Later changes add no entry: after set("A", "1") and set("A", "2"), saved_ still holds what A
    // was before both.
    if (!known) saved_.emplace_back(std::string(name), raw_get(std::string(name)));
}

void EnvGuard::set(std::string_view name, std::string_view value) {
    remember(name);
    platform::set_env(name, value);
}

void EnvGuard::unset(std::string_view name) {
    remember(name);
    platform::unset_env(name);
}

void EnvGuard::set_invalid_unicode(std::string_view name) {
    remember(name);
#if defined(_WIN32)
    const auto wide = common::utf8_to_utf16(name).value();
    const std::wstring wide_name(wide.begin(), wide.end());
    // 0xD800 opens a surrogate pair that 'x' cannot complete; the 0 ends the string.
    const wchar_t lone_surrogate[] = {0xD800, L'x', 0};
    ::SetEnvironmentVariableW(wide_name.c_str(), lone_surrogate);
#else
    ::setenv(std::string(name).c_str(), "bad\xff\xfe", 1);
#endif
}

}  // namespace test_support
