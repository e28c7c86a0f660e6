/*
 * Keeps the login data of the development server in a map from username to password and makes its
 * session tokens. The text loader passes each useful line to add_account, so flags and files obey
 * the same rules. Tokens are independent of the map: nothing here records which user got one.
 */
#include "accounts.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <string_view>

#include "common/text.h"

namespace devserver {

using common::fail;
using common::Result;

// "ana:a:b" gives user "ana" with password "a:b", and "ana:" an empty password. A repeated
// username replaces the earlier password.
Result<void> add_account(Accounts& accounts, std::string_view pair) {
    const auto colon = pair.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        return fail("an account must be written username:password");
    }
    accounts[std::string(pair.substr(0, colon))] = std::string(pair.substr(colon + 1));
    return {};
}

// Skipped lines are counted too, so the number in an error matches the file. Lines before the bad
// one stay added.
Result<void> add_accounts_text(Accounts& accounts, std::string_view text) {
    int number = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        if (auto added = add_account(accounts, line); !added.ok()) {
            return fail("line " + std::to_string(number) + ": " + added.error());
        }
    }
    return {};
}

bool accepts(const Accounts& accounts, std::string_view username, std::string_view password) {
    const auto found = accounts.find(username);
    if (found == accounts.end()) return false;
    const std::string& expected = found->second;
    // CRYPTO_memcmp reads the same number of bytes from both sides, so the sizes must match first.
    // Its running time does not depend on where the contents differ.
    return expected.size() == password.size() &&
           CRYPTO_memcmp(expected.data(), password.data(), password.size()) == 0;
}

Result<std::string> new_token() {
    std::array<unsigned char, 32> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        return fail("no random bytes for a token");
    constexpr std::string_view digits = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        // High half first: 0xa7 becomes "a7", and 32 bytes give 64 digits.
        token += digits[b >> 4];
        token += digits[b & 15];
    }
    return token;
}

}  // namespace devserver
