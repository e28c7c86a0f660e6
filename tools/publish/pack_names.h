// Which data-pack names the launcher can store: each pack lands as data/{name} on the server and
// as {data folder}/{name} on Windows and Linux players' disks.
#pragma once

#include <string_view>

#include "common/result.h"

namespace publish {

// Fails with the reason when `name` is not a plain file name valid on Windows and Linux; `what`
// names it in the message ("data pack name", "client version").
common::Result<void> check_plain_name(std::string_view what, std::string_view name);

// check_plain_name, and not one of the launcher's own files in the data folder.
common::Result<void> check_pack_name(std::string_view name);

}  // namespace publish
