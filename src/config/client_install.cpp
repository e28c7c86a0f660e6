// The installer's half of the client record: writing it, and putting back a client that a kill
// left beside its install folder.
#include "config/client_install.h"

#include <system_error>

#include "common/fs.h"
#include "config/config.h"
#include "config/detail/toml_text.h"
#include "platform/platform.h"

namespace config {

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
