// Building request URLs from names that come from downloaded content.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace net {

// `path` with every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~) and "/" percent-encoded:
// "my pack.pak" becomes "my%20pack.pak", "a%b#c" becomes "a%25b%23c".
std::string encode_path(std::string_view path);

// The same with "/" encoded too: a query's value ("game/" becomes "game%2F").
std::string encode_component(std::string_view text);

// `reference` resolved against `base` with exactly one trailing "/", as a browser resolves a
// relative link. Fails with the URL library's text when either is not a URL.
common::Result<std::string> resolve_url(std::string_view base, std::string_view reference);

}  // namespace net
