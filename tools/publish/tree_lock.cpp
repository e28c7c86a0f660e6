/*
 * Makes sure the tree exists, then tries its lock file once and hands the held lock to the caller.
 */
#include "tree_lock.h"

#include "common/fs.h"

namespace publish {

common::Result<platform::FileLock> lock_tree(const std::filesystem::path& tree) {
    std::error_code error;
    std::filesystem::create_directories(tree, error);
    if (error) return common::fail("creating " + common::path_to_utf8(tree) + ": " + error.message());
    auto lock = platform::try_lock_file(tree / ".zarvo-publish.lock");
    if (!lock.ok()) return common::fail(lock.error());
    // An ok result with nothing inside means another holder has the lock, unlike the error above.
    if (!lock.value())
        return common::fail(common::path_to_utf8(tree) +
                            " is in use by another publish or push: try again when it has ended");
    return std::move(*lock.value());
}

}  // namespace publish
