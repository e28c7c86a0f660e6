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

namespace {

// Positioned reads: bytes from anywhere in the file, and a read past its end refused.
TEST(ReadAt, ReadsExactlyWhatWasAskedOrFails) {
    test_support::TempDir dir;
    test_support::write_text(dir / "f", "0123456789");
    auto file = common::File::open(dir / "f", common::File::Mode::read);
    ASSERT_TRUE(file.ok()) << file.error();
    std::string bytes;
    ASSERT_TRUE(file.value().read_at(6, 3, bytes).ok());
    EXPECT_EQ(bytes, "678");
    ASSERT_TRUE(file.value().read_at(0, 2, bytes).ok());
    EXPECT_EQ(bytes, "01");
    auto past = file.value().read_at(8, 5, bytes);
    ASSERT_FALSE(past.ok());
    EXPECT_EQ(past.error(), "reading " + common::path_to_utf8(dir / "f") + ": the file ends before 13");
}

}  // namespace
