/*
 * Checks percent-encoding of paths and single components, and the joining of a file name to a base
 * folder's URL.
 */
#include "net/url.h"

#include <gtest/gtest.h>

namespace {

// encode_path() keeps "/" as a separator, while encode_component() turns it into %2F.
TEST(Url, PathsAreEncodedSegmentBySegment) {
    EXPECT_EQ(net::encode_path("builds/v1/client.tar.zst"), "builds/v1/client.tar.zst");
    EXPECT_EQ(net::encode_path("my pack.pak"), "my%20pack.pak");
    EXPECT_EQ(net::encode_path("a#b?c%d/e+f:g"), "a%23b%3Fc%25d/e%2Bf%3Ag");
    // Encoding works on UTF-8 bytes: ñ is C3 B1, hence %C3%B1.
    EXPECT_EQ(net::encode_path("Mu\xc3\xb1oz~_-."), "Mu%C3%B1oz~_-.");
    EXPECT_EQ(net::encode_component("live/game v2+"), "live%2Fgame%20v2%2B");
}

TEST(Url, ReferencesResolveAgainstTheBaseFolder) {
    for (const char* base :
         {"http://h:8086/launcher/win", "http://h:8086/launcher/win/", "http://h:8086/launcher/win///"}) {
        SCOPED_TRACE(base);
        EXPECT_EQ(net::resolve_url(base, "releases.win.json").value(),
                  "http://h:8086/launcher/win/releases.win.json");
    }
    // The scheme is lowercased, and the reference counts as already encoded: %20 does not become
    // %2520.
    EXPECT_EQ(net::resolve_url("HTTPS://h/a", "x%20y.nupkg").value(), "https://h/a/x%20y.nupkg");
    for (const char* base : {"releases.example.com/launcher", "", "http://"}) {
        SCOPED_TRACE(base);
        EXPECT_FALSE(net::resolve_url(base, "x.nupkg").ok());
    }
}

}  // namespace
