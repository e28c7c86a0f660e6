// Finding the installation: its layout, and where packages go.
#include "selfupdate/layout.h"

namespace selfupdate_test {
namespace {

// Checks how an installation is found from the path of an executable: the root and its updater,
// the manifest in "current", and the folder for packages. The first test takes the intact layout,
// the second damages it in one way per row and compares the error text, and the third blocks the
// root so that packages and updater move elsewhere. All start from the layout that the fixture's
// SetUp builds.
TEST_F(Layout, LocatesTheInstallation) {
    auto located = locate_installation(exe);
    ASSERT_TRUE(located.ok()) << located.error().text();
    const auto& installation = located.value();
    EXPECT_EQ(installation.root, root);
    EXPECT_EQ(installation.package_dir, root / "packages");
    EXPECT_EQ(installation.manifest.id, "zarvo");
    EXPECT_EQ(installation.manifest.version.text(), "1.2.0");
    // The write probe must not stay behind in the root.
    EXPECT_FALSE(fs::exists(root / ".dravik_dir_test"));

    // The executable beside Update.exe; the last "current" of a deeper path.
    EXPECT_TRUE(locate_installation(root / "zarvo-launcher").ok());
    EXPECT_TRUE(locate_installation(root / "current/bin/x").ok());
    // Only the last "current" counts.
    EXPECT_FALSE(locate_installation(root / "current/current/x").ok());
}

TEST_F(Layout, ReportsAnUnusableInstallation) {
    struct Row {
        const char* name;
        // Runs only when called in the loop, so it damages the freshly built layout, not the one
        // present when the table is made.
        std::function<void()> spoil;
        std::string text;
    };
    const Row rows[] = {
        {"no updater", [&] { fs::remove(root / "Update.exe"); },
         "This application is not properly installed: Could not auto-locate app manifest"},
        {"no manifest", [&] { fs::remove(root / "current/sq.version"); },
         "This application is not properly installed: Manifest file does not exist in the expected path (" +
             (root / "current" / "sq.version").string() + ")"},
        {"no id",
         [&] {
             write_text(root / "current/sq.version", "<p><version>1.0.0</version><mainExe>x</mainExe></p>");
         },
         "This update package is invalid: Missing required manifest property: id."},
        {"no mainExe",
         [&] { write_text(root / "current/sq.version", "<p><id>z</id><version>1.0.0</version></p>"); },
         "This update package is invalid: Missing required manifest property: mainExe."},
        {"bad version", [&] { write_text(root / "current/sq.version", app_manifest("1.0")); },
         "Semver parse error: expected major.minor.patch: 1.0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each round ends by deleting the root, so the layout is rebuilt first and one row's
        // damage cannot reach the next. Spoiling has to come after this call, or it would be
        // overwritten.
        SetUp();
        row.spoil();
        auto located = locate_installation(exe);
        ASSERT_TRUE(!located.ok());
        EXPECT_EQ(located.error().text(), row.text);
        fs::remove_all(root);
    }
}

TEST_F(Layout, AReadOnlyRootMovesPackagesToLocalAppData) {
    // The element is spelled shortcutAmuid, while the field it fills is shortcut_aumid; the last
    // check ties the two together.
    write_text(root / "current/sq.version",
               app_manifest("1.2.0", "<shortcutAmuid>Zarvo.Launcher</shortcutAmuid>"));
    // A folder where the probe file would go: the root cannot take it, even for root.
    fs::create_directories(root / ".dravik_dir_test");
    auto located = locate_installation(exe);
    ASSERT_TRUE(located.ok());
    const auto& installation = located.value();
#if defined(_WIN32)
    // Windows' known folder, which no variable redirects: the test cleans up what it made there.
    const auto local = platform::local_data_dir().value() / "zarvo";
    // A destructor cleans up even when a later check ends the test early. The error_code overload
    // keeps a failed removal from throwing out of it.
    struct Cleanup {
        fs::path path;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } cleanup{local};
#else
    const auto local = dir / "local/zarvo";
#endif
    EXPECT_EQ(installation.package_dir, local / "packages");
    EXPECT_EQ(installation.updater, local / "Update.exe");
    EXPECT_TRUE(fs::is_directory(installation.package_dir));
    // The updater has to move along with the packages, so the copy is compared byte for byte with
    // the one in the root.
    EXPECT_EQ(read_text(installation.updater), read_text(root / "Update.exe"));
    EXPECT_EQ(installation.manifest.shortcut_aumid, "Zarvo.Launcher");
}

}  // namespace
}  // namespace selfupdate_test
