// One publish or push at a time on a tree: a push must send the files it planned, and a publish
// rewrites them.
#pragma once

#include <filesystem>

#include "common/result.h"
#include "platform/platform.h"

namespace publish {

// "{tree}/.zarvo-publish.lock", taken without waiting (the tree is created if missing). Fails with
// "{tree} is in use by another publish or push: …" when another run holds it.
common::Result<platform::FileLock> lock_tree(const std::filesystem::path& tree);

}  // namespace publish
