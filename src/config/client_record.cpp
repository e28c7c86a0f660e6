// The game-client install directory and its record client.toml.
#include "config/config.h"

#include <system_error>

#include "common/file.h"
#include "common/fs.h"
#include "config/detail/toml_text.h"
#include "platform/platform.h"

namespace config {
namespace {

// True when the recorded executable names a file inside the install directory: no root, no
// drive and no ".." component, with "\" counted as a separator on every platform.
bool stays_inside(std::string_view executable) {
    const std::filesystem::path path = common::path_from_utf8(executable);
    if (path.is_absolute() || path.has_root_name() || path.has_root_directory()) return false;
    if (executable.front() == '/' || executable.front() == '\\') return false;
    if (executable.size() >= 2 && executable[1] == ':' &&
        ((executable[0] >= 'A' && executable[0] <= 'Z') || (executable[0] >= 'a' && executable[0] <= 'z'))) {
        return false;
    }
    std::size_t start = 0;
    while (start <= executable.size()) {
        const std::size_t end = std::min(executable.find_first_of("/\\", start), executable.size());
        if (executable.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

std::optional<std::filesystem::path> client_install_dir() {
    // An empty ZARVO_CLIENT_DIR is a (relative) directory, not "unset".
    if (auto dir = platform::get_env("ZARVO_CLIENT_DIR")) {
        // "games/zarvo/" names the folder zarvo, not an empty name inside it.
        std::filesystem::path path = common::path_from_utf8(*dir);
        while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
        return path;
    }
    auto root = data_root();
    if (!root) return std::nullopt;
    return *root / "client";
}

bool client_dir_is_chosen() { return platform::get_env("ZARVO_CLIENT_DIR").has_value(); }

std::optional<ClientFile> read_client() {
    auto dir = client_install_dir();
    if (!dir) return std::nullopt;
    auto text = common::read_file(*dir / "client.toml", max_settings_size);
    if (!text.ok()) return std::nullopt;
    auto document = toml_text::parse(text.value());
    if (!document.ok()) return std::nullopt;
    auto version = toml_text::string_at(document.value(), "version");
    auto executable = toml_text::string_at(document.value(), "executable");
    if (!version.ok() || !executable.ok()) return std::nullopt;
    return ClientFile{std::move(version).value(), std::move(executable).value()};
}

std::optional<std::string> read_client_version() {
    auto record = read_client();
    if (!record || record->version.empty()) return std::nullopt;
    return std::move(record->version);
}

std::optional<std::filesystem::path> client_executable() {
    auto record = read_client();
    if (!record || record->executable.empty() || !stays_inside(record->executable)) return std::nullopt;
    auto dir = client_install_dir();
    if (!dir) return std::nullopt;
    return *dir / common::path_from_utf8(record->executable);
}

}  // namespace config
