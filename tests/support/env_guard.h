// Sets, clears and restores environment variables around a test.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test_support {

// Every variable the launcher reads. An EnvGuard clears them all, so a developer's own
// settings never leak into a test.
inline constexpr std::string_view launcher_variables[] = {
    "APPDATA",        "XDG_DATA_HOME",  "SYNC_URL",         "RELEASES_HOST",   "ZARVO_SERVER_URL",
    "ZARVO_AUTH_URL", "ZARVO_DATABASE", "ZARVO_CLIENT_DIR", "GAME_EXECUTABLE", "ZARVO_MIRRORS",
};

class EnvGuard {
public:
    EnvGuard();
    ~EnvGuard();
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

    void set(std::string_view name, std::string_view value);
    void unset(std::string_view name);
    // Sets a value that is not valid Unicode (stray bytes on POSIX, a lone surrogate on Windows).
    void set_invalid_unicode(std::string_view name);

private:
    void remember(std::string_view name);
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace test_support
