// Downloading a package into the package folder: verified, patched, locked, and refused where the feed is
// odd.
#include "selfupdate/layout.h"

namespace selfupdate_test {
namespace {

TEST_F(Layout, DownloadsAndVerifiesThePackage) {
    const Asset target = serve("1.3.0", "Full", "zarvo-1.3.0-full.nupkg");
    write_text(root / "packages/old-1.0.0-full.nupkg.partial", "leftover");
    ASSERT_FALSE(download(manager(), UpdateInfo{target, std::nullopt, {}, false}));
    EXPECT_EQ(read_text(root / "packages" / "zarvo-1.3.0-full.nupkg"),
              read_text(dir / "zarvo-1.3.0-full.nupkg"));
    EXPECT_FALSE(fs::exists(root / "packages" / "old-1.0.0-full.nupkg.partial"));
    EXPECT_FALSE(fs::exists(root / "packages" / "zarvo-1.3.0-full.partial"));
    EXPECT_EQ(read_text(root / "Update.exe"), "updater from 1.3.0");

    // Present under its final name: used as it is, without a request.
    const auto requests = server.requested().size();
    ASSERT_FALSE(download(manager(), UpdateInfo{target, std::nullopt, {}, false}));
    EXPECT_EQ(server.requested().size(), requests);
}

TEST_F(Layout, VerificationUsesSha256ElseSha1IgnoringCase) {
    Asset target = serve("1.3.0", "Full", "zarvo-1.3.0-full.nupkg");
    const std::string bytes = read_text(dir / "zarvo-1.3.0-full.nupkg");
    std::string off_by_one = target.sha256;
    off_by_one[10] = off_by_one[10] == '0' ? '1' : '0';
    target.sha256 = off_by_one;
    auto failure = download(manager(), UpdateInfo{target, std::nullopt, {}, false});
    ASSERT_TRUE(failure.has_value());
    const std::string partial = (root / "packages" / "zarvo-1.3.0-full.partial").string();
    EXPECT_EQ(failure->text(), "Checksum did not match for " + partial + " (expected " + off_by_one +
                                   ", actual " + hash::sha256_hex(bytes) + ")");
    EXPECT_TRUE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(root / "packages" / "zarvo-1.3.0-full.nupkg"));

    target.size += 1;
    EXPECT_EQ(download(manager(), UpdateInfo{target, std::nullopt, {}, false})->text(),
              "Size did not match for " + partial + " (expected " + std::to_string(bytes.size() + 1) +
                  ", actual " + std::to_string(bytes.size()) + ")");

    target.size -= 1;
    target.sha256 = "";
    target.sha1 = hash::sha1_hex(bytes);
    for (auto& c : target.sha1) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_FALSE(download(manager(), UpdateInfo{target, std::nullopt, {}, false}));
    EXPECT_TRUE(fs::exists(root / "packages" / "zarvo-1.3.0-full.nupkg"));
}

// A patch step that fails, or that says it succeeded but left no matching package, falls back to
// the full package.

// A patch step that fails, or that says it succeeded but left no matching package, falls back to
// the full package.
TEST_F(Layout, AFailingPatchStepFallsBackToTheFullPackage) {
    make_package("1.2.0", "zarvo-1.2.0-full.nupkg");
    const Asset target = serve("1.3.0", "Full", "zarvo-1.3.0-full.nupkg");
    const Asset delta = serve("1.3.0", "Delta", "zarvo-1.3.0-delta.nupkg");
    const Asset base{"zarvo", "1.2.0", "Full", "zarvo-1.2.0-full.nupkg", "", "", 0, "", ""};
    for (const char* status : {"3", "0"}) {
        SCOPED_TRACE(status);
        fs::remove_all(root / "packages");
        fs::remove(record);
        // The first round's package brought its own updater: put the recording one back.
        fs::copy_file(test_support::record_args_program(), root / "Update.exe",
                      fs::copy_options::overwrite_existing);
        fs::create_directories(root / "packages");
        fs::copy_file(dir / "zarvo-1.2.0-full.nupkg", root / "packages/zarvo-1.2.0-full.nupkg");
        env.set("ZARVO_RECORD_STATUS", status);
        ASSERT_FALSE(download(manager(), UpdateInfo{target, base, {delta}, false}));
        EXPECT_EQ(
            recorded(),
            "cwd=" + fs::current_path().string() +
                "\narg=patch\narg=--old\narg=" + (root / "packages" / "zarvo-1.2.0-full.nupkg").string() +
                "\narg=--output\narg=" + (root / "packages" / "zarvo-1.3.0-full.partial").string() +
                "\narg=--delta\narg=" + (root / "packages" / "zarvo-1.3.0-delta.nupkg").string() + "\n");
        EXPECT_EQ(read_text(root / "packages" / "zarvo-1.3.0-full.nupkg"),
                  read_text(dir / "zarvo-1.3.0-full.nupkg"));
        EXPECT_FALSE(fs::exists(root / "packages" / "zarvo-1.3.0-delta.nupkg"));
        EXPECT_FALSE(fs::exists(root / "packages" / "zarvo-1.2.0-full.nupkg"));
    }
}

// Feed entries a real feed never has: names that are no plain file name, names that need
// encoding, a body longer than the size, a releases host that is no URL.

// Feed entries a real feed never has: names that are no plain file name, names that need
// encoding, a body longer than the size, a releases host that is no URL.
TEST_F(Layout, OddFeedEntriesFailCleanlyAndWriteOnlyInThePackageFolder) {
    const Asset good = serve("1.3.0", "Full", "zarvo-1.3.0-full.nupkg");
    for (const char* name : {"", ".", "..", "../evil.nupkg", "sub/x.nupkg", "C:x.nupkg"}) {
        SCOPED_TRACE(name);
        Asset odd = good;
        odd.file_name = name;
        const auto requests = server.requested().size();
        auto failure = download(manager(), UpdateInfo{odd, std::nullopt, {}, false});
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->text(), "This update package is invalid: the file name '" + std::string(name) +
                                       "' is not a plain file name.");
        EXPECT_EQ(server.requested().size(), requests);
        EXPECT_FALSE(fs::exists(record));
        EXPECT_FALSE(fs::exists(dir / "evil.nupkg"));
        EXPECT_FALSE(fs::exists(root / "evil.nupkg"));
    }

    // Spaces, "#" and "%" are sent encoded.
    Asset spaced = good;
    spaced.file_name = "zarvo 1.3.0#full%.nupkg";
    server.set("/launcher/win/zarvo%201.3.0%23full%25.nupkg", read_text(dir / "zarvo-1.3.0-full.nupkg"));
    ASSERT_FALSE(download(manager(), UpdateInfo{spaced, std::nullopt, {}, false}));
    EXPECT_EQ(read_text(root / "packages" / "zarvo 1.3.0#full%.nupkg"),
              read_text(dir / "zarvo-1.3.0-full.nupkg"));

    // A server that does not stop at the size is cut one byte past it.
    Asset endless = good;
    endless.file_name = "endless.nupkg";
    server.set("/launcher/win/endless.nupkg",
               read_text(dir / "zarvo-1.3.0-full.nupkg") + std::string(1 << 20, 'x'));
    const std::string partial = (root / "packages" / "endless.partial").string();
    EXPECT_EQ(download(manager(), UpdateInfo{endless, std::nullopt, {}, false})->text(),
              "Size did not match for " + partial + " (expected " + std::to_string(good.size) +
                  ", actual more than " + std::to_string(good.size) + ")");
    EXPECT_FALSE(fs::exists(partial));  // its space given back

    // A releases host that is not a URL.
    auto m = manager();
    m.base_url = "releases.example.com/launcher/win";
    Asset other = good;
    other.file_name = "zarvo-1.4.0-full.nupkg";
    const auto failure = download(m, UpdateInfo{other, std::nullopt, {}, false});
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->text().starts_with("Network error: Url error: ")) << failure->text();
    const auto checked = check_for_updates(m);
    ASSERT_TRUE(!checked.ok());
    EXPECT_TRUE(checked.error().text().starts_with("Network error: Url error: ")) << checked.error().text();
}

TEST_F(Layout, ASecondDownloadFailsWhileTheLockIsHeld) {
    const Asset target = serve("1.3.0", "Full", "zarvo-1.3.0-full.nupkg");
    fs::create_directories(root / "packages");
    auto held = platform::lock_file(root / "packages" / ".dravik_lock");
    ASSERT_TRUE(held.ok());
    auto failure = download(manager(), UpdateInfo{target, std::nullopt, {}, false});
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->text().starts_with("IO error: ")) << failure->text();
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(333),
                                                              std::chrono::milliseconds(666),
                                                              std::chrono::milliseconds(1000)}));
}

}  // namespace
}  // namespace selfupdate_test
