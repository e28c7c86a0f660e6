// The game-client install directory and its record client.toml.
#include "config/config.h"

#include <system_error>

#include "common/fs.h"
#include "config/toml_text.h"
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
    auto text = common::read_file(*dir / "client.toml");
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

common::Result<void> write_client(const std::filesystem::path& dir, std::string_view version,
                                  std::string_view executable) {
    std::error_code ec;
    // An empty install directory is the working directory, which exists.
    if (!dir.empty()) std::filesystem::create_directories(dir, ec);
    if (ec) return common::fail("creating " + common::path_to_utf8(dir) + ": " + ec.message());
    auto quoted_version = toml_text::basic_string(version);
    if (!quoted_version.ok()) return common::fail("writing client.toml: " + quoted_version.error());
    auto quoted_executable = toml_text::basic_string(executable);
    if (!quoted_executable.ok()) return common::fail("writing client.toml: " + quoted_executable.error());
    const std::string document =
        "version = " + quoted_version.value() + "\nexecutable = " + quoted_executable.value() + "\n";
    if (auto written = platform::write_file_atomic(dir / "client.toml", document); !written.ok())
        return common::fail("writing client.toml: " + written.error());
    return {};
}

common::Result<bool> restore_interrupted_client() {
    auto dir = client_install_dir();
    if (!dir || !dir->has_relative_path()) return false;
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(*dir, ec))) return false;
    const auto old_client = dir->parent_path() / ".zarvo-client-old";
    // Only a complete old client holds its record: the installer moves it there whole.
    if (!std::filesystem::exists(old_client / "client.toml", ec)) return false;
    if (auto moved = platform::rename_replace(old_client, *dir); !moved.ok())
        return common::fail("restoring the previous client: " + moved.error());
    return true;
}

}  // namespace config
