// The release feed: fetched, checked and chosen from.
#include "selfupdate/layout.h"

namespace selfupdate_test {
namespace {

// Serves feeds from the fixture's local server and checks which of three results, or which error
// text, check_for_updates gives against the installed 1.2.0. The table runs first, and its last
// request is then examined for path and query. After that the manifest is rewritten to a
// pre-release on another channel, so a new manager has to be built before the remaining checks.
TEST_F(Layout, ChecksTheFeed) {
    struct Row {
        const char* name;
        std::string feed;
        std::string outcome;
    };
    const Row rows[] = {
        {"empty object", "{}", "empty"},
        {"empty assets", R"({"Assets": []})", "empty"},
        {"only deltas", R"({"Assets": [{"Version": "2.0.0", "Type": "Delta"}]})", "empty"},
        {"same version", R"({"Assets": [{"Version": "1.2.0", "Type": "Full"}]})", "none"},
        {"older version", R"({"Assets": [{"Version": "1.1.9", "Type": "Full"}]})", "none"},
        {"newer version", R"({"assets": [{"version": "1.3.0", "type": "FULL", "FileName": "b"}]})",
         "update b"},
        {"wrong type", R"({"Assets": [{"Version": "1.3.0", "Type": "Full", "Size": "1"}]})",
         "Json error: invalid type for field `Size`: expected u64"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        server.set("/launcher/win/releases.win.json", row.feed);
        auto checked = check_for_updates(manager());
        // Folds the error and the three variant alternatives into one string, so a row can name
        // any of them.
        std::string outcome;
        if (!checked.ok()) {
            outcome = checked.error().text();
        } else {
            const auto& result = checked.value();
            if (std::holds_alternative<EmptyRemote>(result))
                outcome = "empty";
            else if (std::holds_alternative<NoUpdate>(result))
                outcome = "none";
            else
                outcome = "update " + std::get<UpdateInfo>(result).target.file_name;
        }
        EXPECT_EQ(outcome, row.outcome);
    }
    // The request: channel file, query with the staged user id written on first use.
    const std::string staging = read_text(root / "packages" / ".betaId");
    EXPECT_EQ(staging.size(), 36u);
    // In a 36-character UUID the version digit sits at index 14, after 8 + 1 + 4 + 1 characters; 4
    // marks a random one.
    EXPECT_EQ(staging[14], '4');
    EXPECT_EQ(server.requested().back(),
              "/launcher/win/releases.win.json?localVersion=1.2.0&id=zarvo&stagingId=" + staging);

    // A pre-release sorts before its release.
    write_text(root / "current/sq.version", app_manifest("1.2.0-beta", "<channel>beta</channel>"));
    server.set("/launcher/win/releases.beta.json", R"({"Assets": [{"Version": "1.2.0", "Type": "Full"}]})");
    auto m = manager();
    // The route has no extra slashes, so the request only matches if the trailing ones are dropped
    // from the base.
    m.base_url = server.url("/launcher/win///");
    auto checked = check_for_updates(m);
    ASSERT_TRUE(checked.ok());
    EXPECT_TRUE(std::holds_alternative<UpdateInfo>(checked.value()));

    // Replaces the same route: an HTTP failure has to come back as an error, not as an empty feed.
    server.set("/launcher/win/releases.beta.json", test_support::Route{404, "gone"});
    checked = check_for_updates(m);
    ASSERT_TRUE(!checked.ok());
    EXPECT_TRUE(checked.error().text().starts_with("Network error: Http error: ")) << checked.error().text();
}

}  // namespace
}  // namespace selfupdate_test
