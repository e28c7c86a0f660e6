// The start-up hook: notifications from the updater and a pending package.
#include "selfupdate/layout.h"
#include "support/said_lines.h"

namespace selfupdate_test {
namespace {

// Expects exit status 0 for each known first argument with a version after it, whatever its case.
TEST_F(Layout, StartupHookAnswersNotifications) {
    for (const char* first :
         {"--DRAVIKAPP-UPDATED", "--dravikapp-install", "--DravikApp-Obsolete", "--dravikapp-uninstall"}) {
        SCOPED_TRACE(first);
        // Set back each round, so the 0 below must come from this call.
        exit_status = -1;
        run_startup_hook({{first, "1.2.3"}, exe, [&](int status) { exit_status = status; }});
        EXPECT_EQ(exit_status, 0);
    }
    exit_status = -1;
    // A notification name without a version is ordinary start-up, which does not exit here because
    // no package is pending.
    run_startup_hook({{"--dravikapp-install"}, exe, [&](int status) { exit_status = status; }});
    EXPECT_EQ(exit_status, -1);
    env.set("DRAVIK_DEBUG", "1");
    // Outside an installation and with DRAVIK_DEBUG set, the hook leaves the process running.
    run_startup_hook({{"--dravikapp-updated", "1.2.3"},
                      dir / "not-installed/zarvo-launcher",
                      [&](int status) { exit_status = status; }});
    EXPECT_EQ(exit_status, -1);
    env.unset("DRAVIK_DEBUG");
}

// With 1.2.0 installed, 1.1.0 is outdated, 1.2.0 is current and 1.3.0 is pending. The first call
// applies, the second cleans up.
TEST_F(Layout, StartupHookAppliesAPendingPackageOnceAndCleansUp) {
    fs::create_directories(root / "packages");
    for (const char* version : {"1.1.0", "1.2.0", "1.3.0"}) {
        const std::string name = std::string("zarvo-") + version + "-full.nupkg";
        make_package(version, name);
        fs::copy_file(dir / name, root / "packages" / name);
    }
    // Not a ZIP: the hook has to pass over it and still find 1.3.0.
    write_text(root / "packages/broken-full.nupkg", "not a zip");
    env.set("DRAVIK_FIRSTRUN", "true");

    run_startup_hook({{"--some-arg"}, exe, [&](int status) { exit_status = status; }});
    EXPECT_EQ(exit_status, 0);
    // The updater runs in the root, waits for this process, and receives the launcher's arguments
    // after "--".
    EXPECT_EQ(recorded(), "cwd=" + root.string() + "\narg=apply\narg=--package\narg=" +
                              (root / "packages" / "zarvo-1.3.0-full.nupkg").string() +
                              "\narg=--waitPid\narg=" + std::to_string(platform::process_id()) +
                              "\narg=--root\narg=" + root.string() + "\narg=--packageDir\narg=" +
                              (root / "packages").string() + "\narg=--\narg=--some-arg\n");
    EXPECT_FALSE(platform::get_env("DRAVIK_FIRSTRUN").has_value());

    // Restarted by the updater: nothing applied; only the installed and the pending package stay.
    fs::remove(record);
    exit_status = -1;
    // Still at 1.2.0 with 1.3.0 on disk, the hook would hand over again without this mark, and a
    // failing update would repeat forever.
    env.set("DRAVIK_RESTART", "true");
    run_startup_hook({{}, exe, [&](int status) { exit_status = status; }});
    EXPECT_EQ(exit_status, -1);
    EXPECT_FALSE(fs::exists(record));
    // Used once and removed, so the mark does not reach programs started later.
    EXPECT_FALSE(platform::get_env("DRAVIK_RESTART").has_value());
    EXPECT_FALSE(fs::exists(root / "packages" / "zarvo-1.1.0-full.nupkg"));
    EXPECT_TRUE(fs::exists(root / "packages" / "zarvo-1.2.0-full.nupkg"));
    EXPECT_TRUE(fs::exists(root / "packages" / "zarvo-1.3.0-full.nupkg"));
    EXPECT_TRUE(fs::exists(root / "packages" / "broken-full.nupkg"));
}

// A failed hand-over is logged and the launcher keeps running.
TEST_F(Layout, StartupHookSaysWhyAPendingPackageWasNotApplied) {
    make_package("1.3.0", "zarvo-1.3.0-full.nupkg");
    fs::create_directories(root / "packages");
    fs::copy_file(dir / "zarvo-1.3.0-full.nupkg", root / "packages/zarvo-1.3.0-full.nupkg");
    // Text instead of a program makes the launch fail.
    write_text(root / "Update.exe", "not a program");

    diag::use_log_file(dir / "logs/launcher.log");
    // Created before the hook runs, so that its text covers whatever the hook says.
    const test_support::SaidLines said_lines;
    run_startup_hook({{}, exe, [&](int status) { exit_status = status; }});
    const std::string said = said_lines.text();
    diag::use_log_file({});
    // Exiting here would leave the user with neither an updater nor a launcher.
    EXPECT_EQ(exit_status, -1);
    // Only in the log file: the updater may run the hook with its own streams.
    EXPECT_EQ(said, "");
    const std::string logged = read_text(dir / "logs/launcher.log");
    // The system's own reason follows the colon, so just the fixed part is compared.
    EXPECT_NE(logged.find(" [update] the pending launcher 1.3.0 was not applied: "), std::string::npos)
        << logged;
    // A failed launch must not cost the downloaded package.
    EXPECT_TRUE(fs::exists(root / "packages/zarvo-1.3.0-full.nupkg"));
}

}  // namespace
}  // namespace selfupdate_test
