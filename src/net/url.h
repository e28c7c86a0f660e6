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

// Where a link found at `from` leads (a redirect's Location): `link` resolved as a browser
// resolves it, relative or absolute. Fails with the URL library's text.
common::Result<std::string> follow_link(std::string_view from, std::string_view link);

// Where a URL leads: its scheme and host in lower case and its port (the scheme's own when none is
// written); `text` is "scheme://host:port", the same for every URL of one origin.
struct Origin {
    std::string scheme;
    std::string host;  // an IPv6 address without its brackets
    unsigned port = 0;
    std::string text;
};
// Fails with the URL library's text when `url` is not a URL with a host.
common::Result<Origin> origin_of(std::string_view url);

}  // namespace net
