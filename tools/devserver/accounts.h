// The development server's accounts: "username:password" pairs from flags or a file.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "common/result.h"

namespace devserver {

using Accounts = std::map<std::string, std::string, std::less<>>;

// Adds one "username:password" pair (the first ':' splits; the username may not be empty).
common::Result<void> add_account(Accounts& accounts, std::string_view pair);

// Adds every line of `text` that is not empty or a "#" comment.
common::Result<void> add_accounts_text(Accounts& accounts, std::string_view text);

// Whether the pair is one of the accounts.
bool accepts(const Accounts& accounts, std::string_view username, std::string_view password);

// A fresh session token: 32 random bytes as lower-case hex.
common::Result<std::string> new_token();

}  // namespace devserver
