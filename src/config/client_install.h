// The installer's half of the client record (client.toml): the record written with a new client,
// and the recovery of a client swap that a kill cut between its two renames. Unlike the readers
// in config.h, these report their failures: an install must not go on without its record.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace config {

// A kill between the two renames of a client swap leaves no install folder and the whole old
// client, with its record, in ".zarvo-client-old" beside it: this puts it back. True when it did;
// nothing happens while the install folder exists. Fails with "restoring the previous client: …".
common::Result<bool> restore_interrupted_client();

// Writes client.toml (version, then executable) whole into `dir`, creating it first. The installer
// writes it into the unpacked client before the swap, so a client and its record arrive together.
// Messages: "creating {dir}: {error}", "writing client.toml: {error}".
common::Result<void> write_client(const std::filesystem::path& dir, std::string_view version,
                                  std::string_view executable);

}  // namespace config
