// Whole-file reads stop at their cap: a file past it is refused, never loaded.
#include "common/file.h"

#include <gtest/gtest.h>

#include "common/fs.h"
#include "support/temp_dir.h"

namespace {

TEST(ReadFile, ReadsUpToItsCapAndRefusesMore) {
    test_support::TempDir dir;
    const std::string bytes(70000, 'z');  // more than one internal read
    test_support::write_text(dir / "f", bytes);
    const std::string shown = common::path_to_utf8(dir / "f");

    EXPECT_EQ(common::read_file(dir / "f", bytes.size()).value(), bytes);
    EXPECT_EQ(common::read_file(dir / "f", bytes.size() + 1).value(), bytes);
    auto over = common::read_file(dir / "f", bytes.size() - 1);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error(), "reading " + shown + ": larger than 69999 bytes");

    auto missing = common::read_file(dir / "none", 10);
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().starts_with("reading " + common::path_to_utf8(dir / "none") + ": "))
        << missing.error();
    EXPECT_FALSE(common::read_file(dir.path(), 10).ok()) << "a folder is not a file";
}

}  // namespace
