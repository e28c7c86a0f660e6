// The development server's accounts and tokens.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "accounts.h"
#include "files.h"
#include "request_log.h"
#include "support/temp_dir.h"

namespace {

// Accounts come in one at a time or as a text of lines, and both ways fill the same store. The
// text skips # comments and blank lines and drops a CRLF ending, which would otherwise become part
// of luis's password.
TEST(DevAccounts, FlagsAndFiles) {
    devserver::Accounts accounts;
    // Only the first colon separates: the user is "ana" and the password keeps its own colons.
    ASSERT_TRUE(devserver::add_account(accounts, "ana:pass:with:colons").ok());
    ASSERT_TRUE(devserver::add_accounts_text(accounts, "# demo accounts\r\n\nluis:clave\r\n").ok());
    EXPECT_TRUE(devserver::accepts(accounts, "ana", "pass:with:colons"));
    EXPECT_TRUE(devserver::accepts(accounts, "luis", "clave"));
    EXPECT_FALSE(devserver::accepts(accounts, "luis", "clave "));
    EXPECT_FALSE(devserver::accepts(accounts, "luis", ""));
    EXPECT_FALSE(devserver::accepts(accounts, "nadie", "clave"));

    EXPECT_EQ(devserver::add_account(accounts, ":x").error(), "an account must be written username:password");
    EXPECT_EQ(devserver::add_accounts_text(accounts, "ok:1\nbroken\n").error(),
              "line 2: an account must be written username:password");
}

TEST(DevAccounts, TokensAreFreshHex) {
    const auto first = devserver::new_token();
    const auto second = devserver::new_token();
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_EQ(first.value().size(), 64u);
    EXPECT_EQ(first.value().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(first.value(), second.value());
}

TEST(DevFiles, OnlyFilesInsideTheTree) {
    test_support::TempDir dir;
    const auto tree = dir / "tree";
    test_support::write_text(tree / "manifest", "m");
    test_support::write_text(tree / "data" / "a b.pak", "a");
    test_support::write_text(dir / "secret.txt", "s");
    // The link's own path lies inside the tree, so comparing path text alone would not catch it;
    // its target has to be followed.
    std::filesystem::create_symlink(dir / "secret.txt", tree / "data" / "link.pak");
    const auto served = [&](std::string_view path) {
        const auto found = devserver::resolve_request_path(tree, path);
        return found ? found->filename().string() : std::string("-");
    };
    EXPECT_EQ(served("/manifest"), "manifest");
    EXPECT_EQ(served("/data/a b.pak"), "a b.pak");
    EXPECT_EQ(served("//data/./a b.pak"), "a b.pak");
    EXPECT_EQ(served("/data"), "-");  // a folder
    EXPECT_EQ(served("/missing"), "-");
    EXPECT_EQ(served("/../secret.txt"), "-");
    EXPECT_EQ(served("/data/../../secret.txt"), "-");
    EXPECT_EQ(served("/data\\..\\..\\secret.txt"), "-");
    EXPECT_EQ(served("/data/link.pak"), "-");  // leads out of the tree
    EXPECT_EQ(served("manifest"), "-");
    // The explicit length carries the zero byte and the "x" after it. Without it the view would
    // end at "/manifest", which is served.
    EXPECT_EQ(served(std::string_view("/manifest\0x", 11)), "-");
}

TEST(DevLog, OneLinePerRequest) {
    EXPECT_EQ(devserver::request_log_line("127.0.0.1", "GET", "/data/a b.pak", 200, 5),
              "127.0.0.1 \"GET /data/a b.pak\" 200 5");
    // The newline and quotes inside the path come out as \x0a and \x22, so one request cannot look
    // like two log lines.
    EXPECT_EQ(devserver::request_log_line("127.0.0.1", "GET", "/x\n127.0.0.1 \"POST /login\" 200", 404, 0),
              "127.0.0.1 \"GET /x\\x0a127.0.0.1 \\x22POST /login\\x22 200\" 404 0");
}

}  // namespace
