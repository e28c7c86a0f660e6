// Handing over to the updater.
#include "selfupdate/layout.h"

namespace selfupdate_test {
namespace {

// Runs the hand-over twice on one manager: first with the package file absent, then once it has
// been written. The exit callback stores its status in exit_status, so -1 after the refused call
// and 0 after the second tell the two paths apart. The launched updater records its folder and
// arguments, which recorded() reads back.
TEST_F(Layout, HandsOverToTheUpdaterAndEnds) {
    const Asset target{"zarvo", "1.3.0", "Full", "zarvo 1.3.0-full.nupkg", "", "", 0, "", ""};
    auto m = manager();
    auto missing = apply_update_and_restart(m, target, {}, [&](int status) { exit_status = status; });
    EXPECT_EQ(missing.text(),
              "File does not exist: " + (root / "packages" / "zarvo 1.3.0-full.nupkg").string());
    EXPECT_EQ(exit_status, -1);

    write_text(root / "packages/zarvo 1.3.0-full.nupkg", "package");
    (void)apply_update_and_restart(m, target, {"--flag", "two words"},
                                   [&](int status) { exit_status = status; });
    EXPECT_EQ(exit_status, 0);
    // The pid is this test's own, and what follows "--" is the caller's list, with "two words"
    // still one argument.
    EXPECT_EQ(recorded(), "cwd=" + root.string() + "\narg=apply\narg=--package\narg=" +
                              (root / "packages" / "zarvo 1.3.0-full.nupkg").string() +
                              "\narg=--waitPid\narg=" + std::to_string(platform::process_id()) +
                              "\narg=--root\narg=" + root.string() + "\narg=--packageDir\narg=" +
                              (root / "packages").string() + "\narg=--\narg=--flag\narg=two words\n");
    // Without restart arguments the list ends at the package folder, with no trailing "--".
    const auto args = apply_arguments(m.installation, root / "packages/p", {});
    EXPECT_EQ(args.back(), (root / "packages").string());
}

}  // namespace
}  // namespace selfupdate_test
