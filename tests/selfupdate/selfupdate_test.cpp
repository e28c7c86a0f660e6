// The framework layer against install layouts in temporary folders, a fake updater (the
// argument recorder under the name Update.exe) and feeds and packages from the local server.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/fs.h"
#include "diag/diag.h"
#include "hash/hash.h"
#include "platform/platform.h"
#include "selfupdate/startup_hook.h"
#include "selfupdate/update_manager.h"
#include "support/content_server.h"
#include "support/env_guard.h"
#include "support/host_shell.h"
#include "support/programs.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace selfupdate;
using test_support::read_text;
using test_support::write_text;

// One template for both the installed sq.version and the .nuspec in a package. `extra` is pasted
// in as raw XML after mainExe, which is how tests add a channel or a shortcut id.
std::string app_manifest(const std::string& version, const std::string& extra = "") {
    return "<?xml version=\"1.0\"?><package><metadata><id>zarvo</id><version>" + version +
           "</version><mainExe>zarvo-launcher</mainExe>" + extra + "</metadata></package>";
}

// Each test gets a fresh install of version 1.2.0 with the recorder as its updater. The paths are
// initialised from `dir`, so it must stay declared before them.
struct Layout : ::testing::Test {
    test_support::TempDir dir;
    test_support::EnvGuard env;
    test_support::ContentServer server;
    fs::path root = dir / "Zarvo";
    fs::path exe = root / "current" / "zarvo-launcher";
    // Written by the recorder when it runs, so its existence also tells whether the updater was
    // started.
    fs::path record = dir / "updater-record.txt";
    // Collects the waits requested through the manager's pause callback, so retry timing can be
    // checked without spending the time.
    std::vector<std::chrono::milliseconds> pauses;
    // Stays -1 until an exit callback sets it. Tests that call the code more than once reset it,
    // so that a 0 must come from the latest call.
    int exit_status = -1;

    // Also called by hand in ReportsAnUnusableInstallation, so it has to work over a layout that
    // already exists; overwrite_existing below is what allows that for the updater.
    void SetUp() override {
        write_text(root / "current/sq.version", app_manifest("1.2.0"));
        write_text(exe, "launcher");
        fs::create_directories(root);
        fs::copy_file(test_support::record_args_program(), root / "Update.exe",
                      fs::copy_options::overwrite_existing);
        // Outside Windows this sends the local data folder into the temporary folder, where the
        // read-only root test expects packages to go.
        env.set("XDG_DATA_HOME", common::path_to_utf8(dir / "local"));
        env.set("ZARVO_RECORD_FILE", common::path_to_utf8(record));
    }

    // Reads the manifest from disk on each call, so a test that rewrites sq.version must call this
    // again to see the new version or channel. The short timeouts keep a stuck request from
    // holding up the test run.
    UpdateManager manager() {
        auto opened = open_update_manager(exe, server.url("/launcher/win"),
                                          {std::chrono::milliseconds(2000), std::chrono::milliseconds(2000),
                                           std::chrono::milliseconds(4000)});
        EXPECT_TRUE(opened.ok()) << opened.error().text();
        UpdateManager m = std::move(opened).value();
        // Replaces real sleeping. The lambda holds `this`, so a manager must not be kept beyond
        // the fixture.
        m.pause = [this](std::chrono::milliseconds d) { pauses.push_back(d); };
        return m;
    }

    // A package: a ZIP with its .nuspec manifest and an updater, made by the zip tool.
    std::string make_package(const std::string& version, const std::string& name) {
        const fs::path src = dir / ("pkg-" + name);
        write_text(src / "zarvo.nuspec", app_manifest(version));
        write_text(src / "lib/zarvo-launcher", "launcher " + version);
        write_text(src / "Update.exe", "updater from " + version);
        const fs::path out = dir / name;
        // Changing into the source folder first makes the entry names relative to the package
        // root. The paths stand in single quotes, which keeps spaces intact but means a name must
        // not contain a single quote itself.
        const std::string command =
            "cd '" + test_support::host_path(src) + "' && zip -q -r '" + test_support::host_path(out) + "' .";
        EXPECT_EQ(test_support::run_host(command), 0);
        return read_text(out);
    }

    // Leaves the package in `dir` as well as on the server, so tests can compare a downloaded file
    // with the original. Hash and size are taken from those same bytes; tests for bad metadata
    // change the returned copy.
    Asset serve(const std::string& version, const std::string& type, const std::string& name) {
        const std::string bytes = make_package(version, name);
        server.set("/launcher/win/" + name, bytes);
        return Asset{"zarvo", version, type, name, "", hash::sha256_hex(bytes), bytes.size(), "", ""};
    }

    // The download's failure, if it fails.
    std::optional<UpdateError> download(const UpdateManager& m, const UpdateInfo& info) {
        // Turns the result round: no value is success, a value is the error. The expected error
        // texts are then read from the returned object.
        auto done = download_update(m, info);
        if (done.ok()) return std::nullopt;
        return done.error();
    }

    std::string recorded() {
        // Waits at most 100 x 50 ms = 5 s for the separate updater process. The loop looks for the
        // file's existence alone, so a record left from an earlier launch must be removed first.
        for (int i = 0; i < 100 && !fs::exists(record); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return read_text(record);
    }
};

TEST_F(Layout, LocatesTheInstallation) {
    auto located = locate_installation(exe);
    ASSERT_TRUE(located.ok()) << located.error().text();
    const auto& installation = located.value();
    EXPECT_EQ(installation.root, root);
    EXPECT_EQ(installation.package_dir, root / "packages");
    EXPECT_EQ(installation.manifest.id, "zarvo");
    EXPECT_EQ(installation.manifest.version.text(), "1.2.0");
    // Locating tries out whether the root is writable with a file of this name; nothing of it may
    // stay behind.
    EXPECT_FALSE(fs::exists(root / ".dravik_dir_test"));

    // The executable beside Update.exe; the last "current" of a deeper path.
    EXPECT_TRUE(locate_installation(root / "zarvo-launcher").ok());
    // Neither this path nor the one above names an existing file: the folders around it decide,
    // not the executable itself.
    EXPECT_TRUE(locate_installation(root / "current/bin/x").ok());
    // Only the last "current" counts.
    EXPECT_FALSE(locate_installation(root / "current/current/x").ok());
}

// Each row damages one thing in an otherwise good layout and expects the full error text, so a
// change of wording in the messages has to be made here too.
TEST_F(Layout, ReportsAnUnusableInstallation) {
    struct Row {
        const char* name;
        // Run after SetUp has rebuilt the layout; the lambdas capture the fixture by reference.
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
             // Version and mainExe are present, so id is the one property the error can name. The
             // next row does the same for mainExe, and the last one gives a version of two parts
             // where three are needed.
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
        // The framework has already run SetUp once before the test body. The first round repeats
        // it over the intact layout; later rounds need it because the root was removed at the end
        // of the round before.
        SetUp();
        row.spoil();
        auto located = locate_installation(exe);
        // ASSERT rather than EXPECT: reading error() below makes sense on a failed result alone.
        ASSERT_TRUE(!located.ok());
        EXPECT_EQ(located.error().text(), row.text);
        // Clears whatever the row or the lookup left, so no round inherits files from another.
        fs::remove_all(root);
    }
}

// When the root refuses the probe file, packages and updater move to a folder named after the
// manifest id under the local data folder. The install itself stays where it is.
TEST_F(Layout, AReadOnlyRootMovesPackagesToLocalAppData) {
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
    // A destructor does the cleaning so that it also happens when an ASSERT leaves the test early.
    // The error_code overload is used because a filesystem error thrown from a destructor would
    // end the process.
    struct Cleanup {
        fs::path path;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } cleanup{local};
#else
    // XDG_DATA_HOME was set to dir/local in SetUp; "zarvo" is the manifest id.
    const auto local = dir / "local/zarvo";
#endif
    EXPECT_EQ(installation.package_dir, local / "packages");
    EXPECT_EQ(installation.updater, local / "Update.exe");
    EXPECT_TRUE(fs::is_directory(installation.package_dir));
    // The updater has been copied to the new place, not just given a path there.
    EXPECT_EQ(read_text(installation.updater), read_text(root / "Update.exe"));
    // The manifest tag is spelled shortcutAmuid while the field is shortcut_aumid; the two
    // spellings must not be unified on one side alone.
    EXPECT_EQ(installation.manifest.shortcut_aumid, "Zarvo.Launcher");
}

// Runs feeds against the installed 1.2.0 and folds the possible results into one string: "empty"
// for no full package, "none" for nothing newer, "update" with the file name, or the error text.
TEST_F(Layout, ChecksTheFeed) {
    struct Row {
        const char* name;
        std::string feed;
        std::string outcome;
    };
    // A feed holding nothing but deltas counts as empty, even with a higher version. The
    // newer-version row also uses lower-case keys and the type "FULL", so both must match without
    // regard to case. A size given as a string fails the whole feed instead of being converted.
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
        // A new manager each round still sends the same staging id, since that is kept in a file
        // under packages.
        auto checked = check_for_updates(manager());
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
    // The id has the text form of a version 4 UUID: 36 characters, with the version digit after 8
    // + 1 + 4 + 1 characters, which is index 14.
    EXPECT_EQ(staging.size(), 36u);
    EXPECT_EQ(staging[14], '4');
    // The last request of the loop must carry the installed version, the manifest id and the
    // staging id, in this order.
    EXPECT_EQ(server.requested().back(),
              "/launcher/win/releases.win.json?localVersion=1.2.0&id=zarvo&stagingId=" + staging);

    // A pre-release sorts before its release.
    write_text(root / "current/sq.version", app_manifest("1.2.0-beta", "<channel>beta</channel>"));
    server.set("/launcher/win/releases.beta.json", R"({"Assets": [{"Version": "1.2.0", "Type": "Full"}]})");
    auto m = manager();
    // Trailing slashes have to be dropped before the file name is added, or the request would miss
    // the route set above.
    m.base_url = server.url("/launcher/win///");
    auto checked = check_for_updates(m);
    ASSERT_TRUE(checked.ok());
    EXPECT_TRUE(std::holds_alternative<UpdateInfo>(checked.value()));

    // An HTTP error status must come back as a network error and not be read as a feed.
    server.set("/launcher/win/releases.beta.json", test_support::Route{404, "gone"});
    checked = check_for_updates(m);
    ASSERT_TRUE(!checked.ok());
    EXPECT_TRUE(checked.error().text().starts_with("Network error: Http error: ")) << checked.error().text();
}

TEST_F(Layout, DownloadsAndVerifiesThePackage) {
    // The target is described in full by its Asset, so these tests pass it straight to the
    // download without a feed.
    const Asset target = serve("1.3.0", "Full", "zarvo-1.3.0-full.nupkg");
    // A partial file of some other version, as an interrupted download would leave it; a finished
    // download clears it away.
    write_text(root / "packages/old-1.0.0-full.nupkg.partial", "leftover");
    // No base and no deltas: the full package is fetched directly.
    ASSERT_FALSE(download(manager(), UpdateInfo{target, std::nullopt, {}, false}));
    EXPECT_EQ(read_text(root / "packages" / "zarvo-1.3.0-full.nupkg"),
              read_text(dir / "zarvo-1.3.0-full.nupkg"));
    EXPECT_FALSE(fs::exists(root / "packages" / "old-1.0.0-full.nupkg.partial"));
    // The download's own partial file replaces the .nupkg extension, so zarvo-1.3.0-full.nupkg is
    // first written as zarvo-1.3.0-full.partial. It is gone once the package has its final name.
    EXPECT_FALSE(fs::exists(root / "packages" / "zarvo-1.3.0-full.partial"));
    // The updater inside the package replaces the installed one, so the recorder is no longer at
    // Update.exe after a successful download.
    EXPECT_EQ(read_text(root / "Update.exe"), "updater from 1.3.0");

    // Present under its final name: used as it is, without a request.
    const auto requests = server.requested().size();
    ASSERT_FALSE(download(manager(), UpdateInfo{target, std::nullopt, {}, false}));
    EXPECT_EQ(server.requested().size(), requests);
}

// Goes through three rounds with the same bytes: a wrong SHA-256, then a wrong size as well, then
// a right size with SHA-1 alone.
TEST_F(Layout, VerificationUsesSha256ElseSha1IgnoringCase) {
    Asset target = serve("1.3.0", "Full", "zarvo-1.3.0-full.nupkg");
    const std::string bytes = read_text(dir / "zarvo-1.3.0-full.nupkg");
    std::string off_by_one = target.sha256;
    // One digit is changed to a value it surely did not have: '0' becomes '1', everything else
    // becomes '0'.
    off_by_one[10] = off_by_one[10] == '0' ? '1' : '0';
    target.sha256 = off_by_one;
    auto failure = download(manager(), UpdateInfo{target, std::nullopt, {}, false});
    ASSERT_TRUE(failure.has_value());
    const std::string partial = (root / "packages" / "zarvo-1.3.0-full.partial").string();
    EXPECT_EQ(failure->text(), "Checksum did not match for " + partial + " (expected " + off_by_one +
                                   ", actual " + hash::sha256_hex(bytes) + ")");
    // After a wrong checksum the partial file remains, but the final name must not appear, because
    // a file under that name is used without a download.
    EXPECT_TRUE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(root / "packages" / "zarvo-1.3.0-full.nupkg"));

    // The SHA-256 is still wrong here, yet the size is what gets reported, so size is compared
    // before the hash. The partial file of the round before also lies in the way and must not
    // disturb the new download.
    target.size += 1;
    EXPECT_EQ(download(manager(), UpdateInfo{target, std::nullopt, {}, false})->text(),
              "Size did not match for " + partial + " (expected " + std::to_string(bytes.size() + 1) +
                  ", actual " + std::to_string(bytes.size()) + ")");

    target.size -= 1;
    target.sha256 = "";
    target.sha1 = hash::sha1_hex(bytes);
    // Upper case, while the computed hash may be in lower case, checks that the comparison ignores
    // case. The cast to unsigned char is needed because toupper is undefined for negative char
    // values.
    for (auto& c : target.sha1) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_FALSE(download(manager(), UpdateInfo{target, std::nullopt, {}, false}));
    EXPECT_TRUE(fs::exists(root / "packages" / "zarvo-1.3.0-full.nupkg"));
}

// A patch step that fails, or that says it succeeded but left no matching package, falls back to
// the full package.
TEST_F(Layout, AFailingPatchStepFallsBackToTheFullPackage) {
    // Built but not put on the server: the base can come from the package folder alone.
    make_package("1.2.0", "zarvo-1.2.0-full.nupkg");
    const Asset target = serve("1.3.0", "Full", "zarvo-1.3.0-full.nupkg");
    const Asset delta = serve("1.3.0", "Delta", "zarvo-1.3.0-delta.nupkg");
    const Asset base{"zarvo", "1.2.0", "Full", "zarvo-1.2.0-full.nupkg", "", "", 0, "", ""};
    // The recorder ends with this status and writes no output package, so "3" is an open failure
    // and "0" a success without a result.
    for (const char* status : {"3", "0"}) {
        SCOPED_TRACE(status);
        // Without this the second round would find the finished 1.3.0 package of the first and
        // never try the patch.
        fs::remove_all(root / "packages");
        // recorded() would otherwise return the first round's text at once. In the first round
        // there is no file, which remove accepts.
        fs::remove(record);
        // The first round's package brought its own updater: put the recording one back.
        fs::copy_file(test_support::record_args_program(), root / "Update.exe",
                      fs::copy_options::overwrite_existing);
        fs::create_directories(root / "packages");
        fs::copy_file(dir / "zarvo-1.2.0-full.nupkg", root / "packages/zarvo-1.2.0-full.nupkg");
        env.set("ZARVO_RECORD_STATUS", status);
        ASSERT_FALSE(download(manager(), UpdateInfo{target, base, {delta}, false}));
        // The patch step runs in the test's own working directory, unlike the apply step, which
        // runs in the root. Its output is the same partial path a full download uses, so the
        // result goes through one place before it gets its final name.
        EXPECT_EQ(
            recorded(),
            "cwd=" + fs::current_path().string() +
                "\narg=patch\narg=--old\narg=" + (root / "packages" / "zarvo-1.2.0-full.nupkg").string() +
                "\narg=--output\narg=" + (root / "packages" / "zarvo-1.3.0-full.partial").string() +
                "\narg=--delta\narg=" + (root / "packages" / "zarvo-1.3.0-delta.nupkg").string() + "\n");
        EXPECT_EQ(read_text(root / "packages" / "zarvo-1.3.0-full.nupkg"),
                  read_text(dir / "zarvo-1.3.0-full.nupkg"));
        // Once the new package is in place, the delta and the old base are both cleaned out.
        EXPECT_FALSE(fs::exists(root / "packages" / "zarvo-1.3.0-delta.nupkg"));
        EXPECT_FALSE(fs::exists(root / "packages" / "zarvo-1.2.0-full.nupkg"));
    }
}

// Feed entries a real feed never has: names that are no plain file name, names that need
// encoding, a body longer than the size, a releases host that is no URL.
TEST_F(Layout, OddFeedEntriesFailCleanlyAndWriteOnlyInThePackageFolder) {
    const Asset good = serve("1.3.0", "Full", "zarvo-1.3.0-full.nupkg");
    // An empty name, the two dot names, paths with a separator, and a drive prefix, which on
    // Windows would leave the package folder without any slash.
    for (const char* name : {"", ".", "..", "../evil.nupkg", "sub/x.nupkg", "C:x.nupkg"}) {
        SCOPED_TRACE(name);
        Asset odd = good;
        odd.file_name = name;
        // The name has to be refused before anything is sent, so the count must not move.
        const auto requests = server.requested().size();
        auto failure = download(manager(), UpdateInfo{odd, std::nullopt, {}, false});
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->text(), "This update package is invalid: the file name '" + std::string(name) +
                                       "' is not a plain file name.");
        EXPECT_EQ(server.requested().size(), requests);
        // No record means that the updater was not started either.
        EXPECT_FALSE(fs::exists(record));
        // From the packages folder "../evil.nupkg" leads to the root; the folder above that is
        // checked as well.
        EXPECT_FALSE(fs::exists(dir / "evil.nupkg"));
        EXPECT_FALSE(fs::exists(root / "evil.nupkg"));
    }

    // Spaces, "#" and "%" are sent encoded.
    Asset spaced = good;
    spaced.file_name = "zarvo 1.3.0#full%.nupkg";
    // An unencoded "#" would start the URL's fragment, which is not sent to the server, and a bare
    // "%" would read as the start of an escape. On disk the file keeps its plain name.
    server.set("/launcher/win/zarvo%201.3.0%23full%25.nupkg", read_text(dir / "zarvo-1.3.0-full.nupkg"));
    ASSERT_FALSE(download(manager(), UpdateInfo{spaced, std::nullopt, {}, false}));
    EXPECT_EQ(read_text(root / "packages" / "zarvo 1.3.0#full%.nupkg"),
              read_text(dir / "zarvo-1.3.0-full.nupkg"));

    // A server that does not stop at the size is cut one byte past it.
    Asset endless = good;
    endless.file_name = "endless.nupkg";
    // One MiB more than the declared size. The error can say no more than "more than" the size,
    // because reading stops before the true length is known.
    server.set("/launcher/win/endless.nupkg",
               read_text(dir / "zarvo-1.3.0-full.nupkg") + std::string(1 << 20, 'x'));
    const std::string partial = (root / "packages" / "endless.partial").string();
    EXPECT_EQ(download(manager(), UpdateInfo{endless, std::nullopt, {}, false})->text(),
              "Size did not match for " + partial + " (expected " + std::to_string(good.size) +
                  ", actual more than " + std::to_string(good.size) + ")");
    EXPECT_FALSE(fs::exists(partial));  // its space given back

    // A releases host that is not a URL.
    auto m = manager();
    // The address lacks a scheme. Both the download and the feed check must return this as an
    // error.
    m.base_url = "releases.example.com/launcher/win";
    Asset other = good;
    // A name not yet in the package folder, so the download cannot be satisfied from disk and has
    // to use the URL.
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
    // Takes the lock the download itself needs and keeps it in a variable until the test ends.
    auto held = platform::lock_file(root / "packages" / ".dravik_lock");
    ASSERT_TRUE(held.ok());
    auto failure = download(manager(), UpdateInfo{target, std::nullopt, {}, false});
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->text().starts_with("IO error: ")) << failure->text();
    // Three growing waits, 333 + 666 + 1000 ms, come before the download gives up. They were noted
    // by the pause callback, so the test does not spend those two seconds.
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(333),
                                                              std::chrono::milliseconds(666),
                                                              std::chrono::milliseconds(1000)}));
}

// The exit callback stands in for ending the process, which lets the hand-over return and be
// examined. The file name and one argument contain a space, to show that each reaches the updater
// as a single argument.
TEST_F(Layout, HandsOverToTheUpdaterAndEnds) {
    const Asset target{"zarvo", "1.3.0", "Full", "zarvo 1.3.0-full.nupkg", "", "", 0, "", ""};
    auto m = manager();
    // The package has not been written yet. The error comes back and the callback is not called,
    // so the running launcher would carry on.
    auto missing = apply_update_and_restart(m, target, {}, [&](int status) { exit_status = status; });
    EXPECT_EQ(missing.text(),
              "File does not exist: " + (root / "packages" / "zarvo 1.3.0-full.nupkg").string());
    EXPECT_EQ(exit_status, -1);

    write_text(root / "packages/zarvo 1.3.0-full.nupkg", "package");
    (void)apply_update_and_restart(m, target, {"--flag", "two words"},
                                   [&](int status) { exit_status = status; });
    // Status 0 shows that the updater was started, and exit is asked for after that; the returned
    // value has nothing to add.
    EXPECT_EQ(exit_status, 0);
    // The updater gets this process's id to wait for, and the arguments for the restarted launcher
    // follow "--" so they cannot be taken for its own options.
    EXPECT_EQ(recorded(), "cwd=" + root.string() + "\narg=apply\narg=--package\narg=" +
                              (root / "packages" / "zarvo 1.3.0-full.nupkg").string() +
                              "\narg=--waitPid\narg=" + std::to_string(platform::process_id()) +
                              "\narg=--root\narg=" + root.string() + "\narg=--packageDir\narg=" +
                              (root / "packages").string() + "\narg=--\narg=--flag\narg=two words\n");
    // Without launcher arguments the "--" is left out too, so the package folder is the last
    // entry.
    const auto args = apply_arguments(m.installation, root / "packages/p", {});
    EXPECT_EQ(args.back(), (root / "packages").string());
}

// A notification is a known first argument followed by a version. The hook answers it by asking to
// exit with 0, and the mixed spellings show that case does not matter.
TEST_F(Layout, StartupHookAnswersNotifications) {
    for (const char* first :
         {"--DRAVIKAPP-UPDATED", "--dravikapp-install", "--DravikApp-Obsolete", "--dravikapp-uninstall"}) {
        SCOPED_TRACE(first);
        // Reset in each round, so an earlier round's 0 cannot hide a missing answer.
        exit_status = -1;
        run_startup_hook({{first, "1.2.3"}, exe, [&](int status) { exit_status = status; }});
        EXPECT_EQ(exit_status, 0);
    }
    exit_status = -1;
    // The version is missing, so this is not taken as a notification and the launcher starts
    // normally.
    run_startup_hook({{"--dravikapp-install"}, exe, [&](int status) { exit_status = status; }});
    EXPECT_EQ(exit_status, -1);
    env.set("DRAVIK_DEBUG", "1");
    // With DRAVIK_DEBUG set and a path outside an installation, even a complete notification does
    // not ask to exit.
    run_startup_hook({{"--dravikapp-updated", "1.2.3"},
                      dir / "not-installed/zarvo-launcher",
                      [&](int status) { exit_status = status; }});
    EXPECT_EQ(exit_status, -1);
    env.unset("DRAVIK_DEBUG");
}

// The packages are one older than the install, the installed one and one newer. The newest is the
// pending one; the others are there for the clean-up in the second half.
TEST_F(Layout, StartupHookAppliesAPendingPackageOnceAndCleansUp) {
    fs::create_directories(root / "packages");
    for (const char* version : {"1.1.0", "1.2.0", "1.3.0"}) {
        const std::string name = std::string("zarvo-") + version + "-full.nupkg";
        make_package(version, name);
        fs::copy_file(dir / name, root / "packages" / name);
    }
    // A file that cannot be read as a package must not stop the hook from finding the good ones.
    write_text(root / "packages/broken-full.nupkg", "not a zip");
    env.set("DRAVIK_FIRSTRUN", "true");

    run_startup_hook({{"--some-arg"}, exe, [&](int status) { exit_status = status; }});
    // A pending package ends this process: the updater applies it and starts the launcher again.
    EXPECT_EQ(exit_status, 0);
    // The launcher's own arguments travel after "--" so that they survive the restart.
    EXPECT_EQ(recorded(), "cwd=" + root.string() + "\narg=apply\narg=--package\narg=" +
                              (root / "packages" / "zarvo-1.3.0-full.nupkg").string() +
                              "\narg=--waitPid\narg=" + std::to_string(platform::process_id()) +
                              "\narg=--root\narg=" + root.string() + "\narg=--packageDir\narg=" +
                              (root / "packages").string() + "\narg=--\narg=--some-arg\n");
    // The hook removes the variable from its own environment after use, so it is not passed on to
    // programs started later.
    EXPECT_FALSE(platform::get_env("DRAVIK_FIRSTRUN").has_value());

    // Restarted by the updater: nothing applied; only the installed and the pending package stay.
    fs::remove(record);
    exit_status = -1;
    // The recorder applied nothing, so 1.3.0 is still newer than the installed 1.2.0. This
    // variable alone keeps the hook from handing over again, which would loop for as long as an
    // update fails to take effect.
    env.set("DRAVIK_RESTART", "true");
    run_startup_hook({{}, exe, [&](int status) { exit_status = status; }});
    EXPECT_EQ(exit_status, -1);
    EXPECT_FALSE(fs::exists(record));
    EXPECT_FALSE(platform::get_env("DRAVIK_RESTART").has_value());
    // Older than the installed version, so it is removed. The unreadable package has no known
    // version and is left alone.
    EXPECT_FALSE(fs::exists(root / "packages" / "zarvo-1.1.0-full.nupkg"));
    EXPECT_TRUE(fs::exists(root / "packages" / "zarvo-1.2.0-full.nupkg"));
    EXPECT_TRUE(fs::exists(root / "packages" / "zarvo-1.3.0-full.nupkg"));
    EXPECT_TRUE(fs::exists(root / "packages" / "broken-full.nupkg"));
}

// Start-up must go on when a pending package cannot be applied, and the reason must reach the log.
TEST_F(Layout, StartupHookSaysWhyAPendingPackageWasNotApplied) {
    make_package("1.3.0", "zarvo-1.3.0-full.nupkg");
    fs::create_directories(root / "packages");
    fs::copy_file(dir / "zarvo-1.3.0-full.nupkg", root / "packages/zarvo-1.3.0-full.nupkg");
    // Plain text in place of the recorder, so starting the updater fails.
    write_text(root / "Update.exe", "not a program");

    diag::use_log_file(dir / "logs/launcher.log");
    // Capturing begins after the log file is set and must be closed by GetCapturedStderr, since
    // googletest allows one capture of a stream at a time.
    testing::internal::CaptureStderr();
    run_startup_hook({{}, exe, [&](int status) { exit_status = status; }});
    const std::string said = testing::internal::GetCapturedStderr();
    // Takes the log file out of use again, so later tests do not log into this test's folder.
    diag::use_log_file({});
    // No exit was asked for, as no updater is running that could restart the launcher.
    EXPECT_EQ(exit_status, -1);
    // Only in the log file: the updater may run the hook with its own streams.
    EXPECT_EQ(said, "");
    const std::string logged = read_text(dir / "logs/launcher.log");
    // Searches for the fixed part of the line; the reason after the colon depends on the system.
    EXPECT_NE(logged.find(" [update] the pending launcher 1.3.0 was not applied: "), std::string::npos)
        << logged;
    // The package is kept, so it is still there for a later start.
    EXPECT_TRUE(fs::exists(root / "packages/zarvo-1.3.0-full.nupkg"));
}

}  // namespace
