// The development server's accounts and tokens.
#include <gtest/gtest.h>

#include <string>

#include "accounts.h"

namespace {

TEST(DevAccounts, FlagsAndFiles) {
    devserver::Accounts accounts;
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

}  // namespace
