// Versions, the release feed and the updater's command line: pure logic, also run under Wine.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>

#include <shellapi.h>
#endif

#include "common/text.h"
#include "selfupdate/detail/command_line.h"
#include "selfupdate/feed.h"
#include "selfupdate/semver.h"

namespace {

using selfupdate::Asset;
using selfupdate::Feed;
using selfupdate::parse_semver;
using selfupdate::UpdateError;

// Checks the parts that need no installation or server: version parsing and ordering, feed
// parsing, the choice of release and deltas, the feed query, the updater's command line and the
// error texts. The feed tests build on the versions, since both the newest release and the delta
// range are found by comparing them. Two helpers, feed_of and asset, supply the input, and no
// state passes from one test to another.
TEST(SemVer, ParsesOnlyWellFormedVersions) {
    for (const char* good :
         {"0.0.0", "1.2.3", "1.2.3-beta", "1.2.3-beta.2+build.5", "10.20.30+x-y", "1.0.0-0.a-b"}) {
        SCOPED_TRACE(good);
        auto version = parse_semver(good);
        ASSERT_TRUE(version.ok());
        EXPECT_EQ(version.value().text(), good);
    }
    // A numeric part may not have a leading zero, so "01.2.3" and "1.2.3-01" fail while the lone 0
    // in "1.0.0-0.a-b" passes. Empty identifiers, surrounding text and non-ASCII letters fail too.
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3+",
                            "1.2.3-a..b", " 1.2.3", "v1.2.3", "1.2.3-é"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_semver(bad).ok());
    }
}

// Numeric identifiers compare as numbers, so beta.2 is below beta.11, where a text comparison
// would reverse them. Build metadata counts here, although the SemVer standard ignores it: 1.0.0 <
// 1.0.0+build < 1.0.0+build.2 < 1.0.0+build.10. Each neighbouring pair is compared both ways
// round, so the sign must flip with the operands.
TEST(SemVer, Ordering) {
    // Each version is below the next.
    const char* ascending[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                               "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                               "1.0.0+build",  "1.0.0+build.2", "1.0.0+build.10",   "1.0.1",
                               "1.2.0-beta",   "1.2.0",         "1.10.0",           "2.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        SCOPED_TRACE(std::string(ascending[i]) + " < " + ascending[i + 1]);
        EXPECT_LT(compare(parse_semver(ascending[i]).value(), parse_semver(ascending[i + 1]).value()), 0);
        EXPECT_GT(compare(parse_semver(ascending[i + 1]).value(), parse_semver(ascending[i]).value()), 0);
    }
    EXPECT_EQ(compare(parse_semver("1.2.3-x.7+b").value(), parse_semver("1.2.3-x.7+b").value()), 0);
}

// Uses EXPECT because ASSERT cannot return from a function that yields a value. A failed parse is
// reported and an empty feed returned, so callers must check the size before indexing.
Feed feed_of(const std::string& json) {
    auto parsed = selfupdate::parse_feed(json);
    EXPECT_TRUE(parsed.ok()) << parsed.error().text();
    return parsed.ok() ? parsed.value() : Feed{};
}

TEST(Feed, MemberNamesInAnyCaseAndStrictTypes) {
    const Feed feed = feed_of(R"({"assets": [{"PACKAGEID": "zarvo", "version": "1.3.0", "TYPE": "FULL",
        "fileName": "zarvo-1.3.0-full.nupkg", "sha1": "AB", "Sha256": "cd", "size": 42, "Other": [1, 2]}], "x": null})");
    ASSERT_EQ(feed.assets.size(), 1u);
    const Asset& asset = feed.assets[0];
    EXPECT_EQ(asset.package_id, "zarvo");
    EXPECT_EQ(asset.file_name, "zarvo-1.3.0-full.nupkg");
    EXPECT_EQ(asset.sha1, "AB");
    EXPECT_EQ(asset.size, 42u);
    EXPECT_TRUE(selfupdate::is_full(asset));
    EXPECT_TRUE(feed_of("{}").assets.empty());
    EXPECT_TRUE(feed_of(R"({"Assets": []})").assets.empty());

    // Known members are strict: a quoted, negative or fractional size fails, and so does null for
    // a string. The feed above shows that unknown members are skipped whatever their value, as
    // with "Other" and "x".
    for (const char* bad : {R"({"Assets": [{"Size": "42"}]})", R"({"Assets": [{"SHA1": null}]})",
                            R"({"Assets": [{"Size": -1}]})", R"({"Assets": [{"Size": 1.5}]})",
                            R"({"Assets": [7]})", R"({"Assets": {}})", R"([])", R"("feed")", "{not json"}) {
        SCOPED_TRACE(bad);
        auto parsed = selfupdate::parse_feed(bad);
        ASSERT_TRUE(!parsed.ok());
        EXPECT_TRUE(parsed.error().text().starts_with("Json error: "));
    }
}

// Leaves both hashes empty and the size 0, since choosing and planning go by version, type and
// file name.
Asset asset(const std::string& version, const std::string& type, const std::string& file) {
    return Asset{"zarvo", version, type, file, "", "", 0, "", ""};
}

// Of the full releases, "b" and "d" tie at 1.3.0 and the earlier one wins. The higher 1.4.0 and
// 9.0.0 are of other types, and "c" is passed over for its unreadable version instead of failing
// the whole choice.
TEST(Feed, ChoosesTheFirstOfTheNewestFullReleases) {
    Feed feed{{asset("1.1.0", "Full", "a"), asset("1.3.0", "full", "b"), asset("nonsense", "Full", "c"),
               asset("1.3.0", "Full", "d"), asset("1.4.0", "Delta", "e"), asset("1.2.0", "Full", "f"),
               asset("9.0.0", "Other", "g")}};
    EXPECT_EQ(selfupdate::choose_full_release(feed)->file_name, "b");
    EXPECT_FALSE(selfupdate::choose_full_release(Feed{{asset("2.0.0", "Delta", "x")}}).has_value());
    EXPECT_FALSE(selfupdate::choose_full_release(Feed{}).has_value());
}

// The newest local package, 1.1.0, becomes the base. Deltas above the base and up to the target
// are then taken in ascending order, whatever the feed's order: 1.2.0, 1.2.5, 1.3.0. The delta for
// 1.1.0 is already contained in the base, and 1.4.0 lies past the target.
TEST(Feed, DeltaPlan) {
    const Asset target = asset("1.3.0", "Full", "zarvo-1.3.0-full.nupkg");
    const Feed feed{{target, asset("1.3.0", "DELTA", "d130"), asset("1.1.0", "Delta", "d110"),
                     asset("1.2.0", "Delta", "d120"), asset("1.4.0", "Delta", "d140"),
                     asset("1.2.5", "delta", "d125")}};
    const selfupdate::LocalPackage base{"zarvo-1.1.0-full.nupkg", "zarvo", parse_semver("1.1.0").value()};
    const selfupdate::LocalPackage older{"zarvo-1.0.0-full.nupkg", "zarvo", parse_semver("1.0.0").value()};

    auto info = selfupdate::plan_update(feed, target, {older, base});
    ASSERT_TRUE(info.base.has_value());
    EXPECT_EQ(info.base->file_name, "zarvo-1.1.0-full.nupkg");
    EXPECT_EQ(info.base->version, "1.1.0");
    std::vector<std::string> files;
    for (const auto& delta : info.deltas) files.push_back(delta.file_name);
    EXPECT_EQ(files, (std::vector<std::string>{"d120", "d125", "d130"}));
    EXPECT_FALSE(info.downgrade);

    EXPECT_FALSE(selfupdate::plan_update(feed, target, {}).base.has_value());
    // The only delta stops at 1.2.0 and cannot reach 1.3.0, so the plan has no deltas, though the
    // base is still reported.
    const Feed no_target_delta{{target, asset("1.2.0", "Delta", "d120")}};
    auto without = selfupdate::plan_update(no_target_delta, target, {base});
    EXPECT_TRUE(without.base.has_value());
    EXPECT_TRUE(without.deltas.empty());
}

// A space becomes %20, while the "+" before build metadata is sent as it is.
TEST(Feed, Query) {
    EXPECT_EQ(selfupdate::feed_query(parse_semver("1.2.0-beta+7").value(), "zarvo launcher", "1b4e28ba-2fa1"),
              "localVersion=1.2.0-beta+7&id=zarvo%20launcher&stagingId=1b4e28ba-2fa1");
}

TEST(CommandLine, QuotesLikeTheWindowsRuntimeReadsIt) {
    struct Row {
        std::vector<std::string> args;
        std::string line;
    };
    const Row rows[] = {
        {{"apply", "--package", "C:\\p\\a-full.nupkg"},
         "\"C:\\up\\Update.exe\" apply --package C:\\p\\a-full.nupkg"},
        {{"C:\\Program Files\\x"}, "\"C:\\up\\Update.exe\" \"C:\\Program Files\\x\""},
        {{""}, "\"C:\\up\\Update.exe\" \"\""},
        {{"tab\there"}, "\"C:\\up\\Update.exe\" \"tab\there\""},
        {{"say \"hi\""}, "\"C:\\up\\Update.exe\" \"say \\\"hi\\\"\""},
        {{"a\\\"b"}, "\"C:\\up\\Update.exe\" a\\\\\\\"b"},
        {{"ends with\\"}, "\"C:\\up\\Update.exe\" \"ends with\\\\\""},
        {{"plain\\path\\"}, "\"C:\\up\\Update.exe\" plain\\path\\"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        auto line = selfupdate::updater_command_line("C:\\up\\Update.exe", row.args);
        ASSERT_TRUE(line.ok());
        EXPECT_EQ(line.value(), row.line);
#if defined(_WIN32)
        // Windows' own splitting gives back the program and each argument unchanged.
        const auto wide = common::utf8_to_utf16(line.value()).value();
        int count = 0;
        // wchar_t is 16 bits on Windows, so the UTF-16 text can be passed by cast. The count
        // includes the program, hence the + 1 here and in the index below.
        wchar_t** split = ::CommandLineToArgvW(reinterpret_cast<const wchar_t*>(wide.c_str()), &count);
        ASSERT_EQ(count, static_cast<int>(row.args.size()) + 1);
        for (std::size_t i = 0; i < row.args.size(); ++i) {
            const std::wstring_view got(split[i + 1]);
            EXPECT_EQ(common::utf16_to_utf8(
                          std::u16string_view(reinterpret_cast<const char16_t*>(got.data()), got.size())),
                      row.args[i]);
        }
        ::LocalFree(split);
#endif
    }
    // The explicit length keeps the embedded nul; built from the bare literal, the string would
    // end after "a".
    auto nul = selfupdate::updater_command_line("Update.exe", {std::string("a\0b", 3)});
    ASSERT_TRUE(!nul.ok());
    EXPECT_EQ(nul.error().text(), "IO error: nul byte found in provided data");
}

TEST(Errors, DisplayTexts) {
    using Kind = UpdateError::Kind;
    // Each kind puts its own prefix before the detail; invalid_package also adds a closing full
    // stop.
    const std::pair<UpdateError, const char*> rows[] = {
        {{Kind::file_not_found, "C:\\p\\x.nupkg"}, "File does not exist: C:\\p\\x.nupkg"},
        {{Kind::io, "denied"}, "IO error: denied"},
        {{Kind::checksum, "p (expected a, actual b)"}, "Checksum did not match for p (expected a, actual b)"},
        {{Kind::size, "p (expected 1, actual 2)"}, "Size did not match for p (expected 1, actual 2)"},
        {{Kind::archive, "bad"}, "Zip error: bad"},
        {{Kind::network, "Http error: x"}, "Network error: Http error: x"},
        {{Kind::json, "x"}, "Json error: x"},
        {{Kind::version, "x"}, "Semver parse error: x"},
        {{Kind::invalid_package, "No .nuspec manifest found"},
         "This update package is invalid: No .nuspec manifest found."},
        {{Kind::not_installed, "Could not auto-locate app manifest"},
         "This application is not properly installed: Could not auto-locate app manifest"},
        {{Kind::not_supported, "x"}, "This is not supported: x"},
        {{Kind::system, "x"}, "Win32 error: x"},
    };
    for (const auto& [failure, text] : rows) EXPECT_EQ(failure.text(), text);
}

}  // namespace
