/*
 * Runs the update worker against a local content server and checks its order of work: first the
 * launcher's own update, when asked for, then the sync pass, unless a hand-over ends the process
 * in between. The Worker fixture holds the folders, server and model, and records status texts,
 * exit status and progress changes. A recording program takes the place of Update.exe, so a
 * hand-over can be read from the file it writes. Most tests call the worker on the test's own
 * thread, while the retry test lets it run in the background and the last one starts the real
 * launcher.
 */
#include "app/update_worker.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include "app/startup.h"
#include "app/taskbar_progress.h"
#include "common/fs.h"
#include "hash/hash.h"
#include "platform/platform.h"
#include "signature/signature.h"
#include "support/content_server.h"
#include "support/env_guard.h"
#include "support/programs.h"
#include "support/said_lines.h"
#include "support/temp_dir.h"
#include "sync/manifest.h"

namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::write_text;

// These texts belong to the launcher's own update alone, so finding one among the statuses shows
// that this step was reached.
constexpr const char* self_update_texts[] = {"Buscando actualización del launcher...",
                                             "Descargando actualización del launcher...",
                                             "Reiniciando para actualizar..."};

// Thrown by the fake exit_process. The real one does not come back, so the fake must not return
// into the worker either, or the sync pass would run after a hand-over.
struct HandedOver {};

struct Worker : ::testing::Test {
    test_support::TempDir dir;
    test_support::EnvGuard env;
    test_support::ContentServer server;
    AppWindow model;
    std::vector<std::string> statuses;
    // Built from dir, so it has to stay declared after it: members are initialised in the order of
    // their declaration.
    fs::path root = dir / "Zarvo";
    int exit_status = -1;
    int progress_changes = 0;
    // Empty unless a test fills it, and with no keys a feed needs no signature.
    signature::Keys trusted_keys;

    Worker() {
        env.set("APPDATA", common::path_to_utf8(dir / "appdata"));
        env.set("XDG_DATA_HOME", common::path_to_utf8(dir / "local"));
        // Tells the recording program where to write its arguments. It is set in this process's
        // environment so that the updater started by the worker inherits it.
        env.set("ZARVO_RECORD_FILE", common::path_to_utf8(dir / "updater.txt"));
        QObject::connect(&model, &AppWindow::sync_status_changed,
                         [this] { statuses.push_back(model.get_sync_status().toStdString()); });
        QObject::connect(&model, &AppWindow::sync_progress_changed, [this] { ++progress_changes; });
        // A manifest with nothing in it: the pass ends at once.
        zarvo::sync::Manifest nothing;
        nothing.version = "1";
        server.set("/manifest", zarvo::sync::encode_manifest(nothing));
    }

    // Lays out what the worker takes for an installed launcher: the package's own manifest with
    // its version in current, and Update.exe one level above. The version given here is the one a
    // feed's version is compared with.
    void install_layout(const std::string& version) {
        write_text(root / "current/sq.version",
                   "<package><metadata><id>zarvo</id><version>" + version +
                       "</version><mainExe>zarvo-launcher</mainExe></metadata></package>");
        fs::create_directories(root);
        fs::copy_file(test_support::record_args_program(), root / "Update.exe",
                      fs::copy_options::overwrite_existing);
    }

    // Runs the worker on this thread, applies its window changes, returns its standard error.
    std::string run(const std::string& releases_host, bool check_self_update, const fs::path& executable) {
        // Pauses are cut to nothing, so the waits after a finished pass cost no time. The keys are
        // read on each run, so a test may set them between the layout and the run.
        const WorkerSettings settings{.executable = executable,
                                      .sleep = [](std::chrono::milliseconds) {},
                                      .exit_process =
                                          [this](int status) {
                                              exit_status = status;
                                              throw HandedOver{};
                                          },
                                      .trusted_keys = trusted_keys};
        const test_support::SaidLines said_lines;
        try {
            run_update_worker(WeakWindow(&model), server.url(), releases_host, check_self_update, settings);
        } catch (const HandedOver&) {
        }
        // The worker has queued its window changes for this thread, so statuses and the page are
        // complete only after these passes, also when the run ended in a hand-over.
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        // Only the worker's own lines: the sync pass writes "[sync] " ones.
        std::string lines;
        std::istringstream err(said_lines.text());
        for (std::string line; std::getline(err, line);) {
            if (line.starts_with("[update] ")) lines += line + "\n";
        }
        return lines;
    }

    // A feed offering launcher 1.3.0 as a full package that verifies; the feed's text.
    std::string offer_launcher_1_3_0() {
        // The feed's size and SHA-256 are worked out from these same bytes, so the download passes
        // its checks. Changing the package without the feed would turn a hand-over into a failed
        // download.
        const std::string package = "PK package bytes";
        server.set("/launcher/win/z-1.3.0-full.nupkg", package);
        const std::string feed =
            R"({"Assets": [{"Version": "1.3.0", "Type": "Full", "FileName": "z-1.3.0-full.nupkg", "Size": )" +
            std::to_string(package.size()) + R"(, "SHA256": ")" + hash::sha256_hex(package) + "\"}]}";
        server.set("/launcher/win/releases.win.json", feed);
        // A signature covers the feed byte for byte, so tests that sign need exactly the text that
        // was served.
        return feed;
    }

    bool showed_self_update_text() const {
        for (const auto& status : statuses) {
            for (const char* text : self_update_texts) {
                if (status == text) return true;
            }
        }
        return false;
    }
};

TEST(UpdateSource, OnlyTrailingSlashesAreRemoved) {
    EXPECT_EQ(update_source_url("http://h:8086"), "http://h:8086/launcher/win");
    EXPECT_EQ(update_source_url("http://h:8086///"), "http://h:8086/launcher/win");
    // Here the last character is a space, so the slash before it is not trailing and stays. A
    // backslash is no slash either and is kept.
    EXPECT_EQ(update_source_url("http://h:8086/ "), "http://h:8086/ /launcher/win");
    EXPECT_EQ(update_source_url("http://h:8086\\"), "http://h:8086\\/launcher/win");
}

TEST_F(Worker, OutsideAnInstalledLayoutTheSelfUpdateIsSkipped) {
    const std::string err = run(server.url(), true, dir / "build/zarvo-launcher");
    EXPECT_EQ(err,
              "[update] self-update skipped (not packaged?): This application is not properly installed: "
              "Could not auto-locate app manifest\n");
    EXPECT_FALSE(showed_self_update_text());
    // The skipped self-update does not stop the worker: the sync pass still ran to its end with
    // the empty manifest.
    EXPECT_EQ(statuses.back(), "Todo actualizado");
}

// Installed by a system package (its marker beside the program), the launcher leaves its updates
// to apt and says so; without the marker nothing changes.
TEST_F(Worker, APackagedLauncherLeavesItsUpdatesToThePackageManager) {
    const fs::path program = dir / "usr/bin/zarvo-launcher";
    // The marker is found from the program's own place: from usr/bin up to usr and down into
    // share/zarvo-launcher. Its content is empty, as its presence is what counts.
    write_text(dir / "usr/share/zarvo-launcher/from-package", "");
    const std::string packaged = run(server.url(), true, program);
    EXPECT_EQ(
        packaged,
        "[update] self-update skipped: this launcher is updated by the package manager (apt upgrade)\n");
    EXPECT_FALSE(showed_self_update_text());
    EXPECT_EQ(statuses.back(), "Todo actualizado");
    fs::remove(dir / "usr/share/zarvo-launcher/from-package");
    // The same program without the marker falls through to the check for an installed layout,
    // which fails here because none was made.
    EXPECT_TRUE(run(server.url(), true, program).starts_with("[update] self-update skipped (not packaged?)"));
}

TEST_F(Worker, ARefusedConnectionFailsTheCheckAndTheSyncPassRuns) {
    install_layout("1.2.0");
    std::string closed;
    {
        // The server lives only inside this block. Its address is kept after it has closed, so a
        // connection to it finds nobody listening.
        test_support::RawServer gone([](test_support::RawConnection&) {});
        closed = gone.url("");
    }
    const std::string err = run(closed, true, root / "current/zarvo-launcher");
    EXPECT_TRUE(err.starts_with("[update] check failed: Network error: Http error: ")) << err;
    // A single line ending means that the failure is reported once.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    EXPECT_EQ(statuses.front(), "Buscando actualización del launcher...");
}

TEST_F(Worker, NoNewerLauncherIsSilent) {
    install_layout("1.2.0");
    server.set("/launcher/win/releases.win.json", R"({"Assets": [{"Version": "1.2.0", "Type": "Full"}]})");
    // The extra slashes show that the trimmed address is the one used for the real request: with
    // them left in, the feed set above would not be found at its path.
    EXPECT_EQ(run(server.url() + "///", true, root / "current/zarvo-launcher"), "");
    EXPECT_EQ(statuses, (std::vector<std::string>{"Buscando actualización del launcher...",
                                                  "Verificando versión...", "Todo actualizado"}));
}

TEST_F(Worker, ARetryWorkerNeverLooksForALauncherUpdate) {
    install_layout("1.2.0");
    // The version offered is far newer than 1.2.0, so a worker that did look would have something
    // to act on, and the silence below means that it did not ask.
    server.set("/launcher/win/releases.win.json", R"({"Assets": [{"Version": "9.0.0", "Type": "Full"}]})");
    EXPECT_EQ(run(server.url(), false, root / "current/zarvo-launcher"), "");
    EXPECT_FALSE(showed_self_update_text());
    for (const auto& path : server.requested()) EXPECT_FALSE(path.starts_with("/launcher/")) << path;
}

TEST_F(Worker, ADownloadFailureIsLoggedAndTheSyncPassRuns) {
    install_layout("1.2.0");
    // The feed names a package that was never put on the server, so the check succeeds and the
    // download gets a 404.
    server.set(
        "/launcher/win/releases.win.json",
        R"({"Assets": [{"Version": "1.3.0", "Type": "Full", "FileName": "z-1.3.0-full.nupkg", "Size": 3}]})");
    const std::string err = run(server.url(), true, root / "current/zarvo-launcher");
    EXPECT_TRUE(
        err.starts_with("[update] download failed: Network error: Http error: HTTP status 404 Not Found"))
        << err;
    EXPECT_EQ(statuses, (std::vector<std::string>{"Buscando actualización del launcher...",
                                                  "Descargando actualización del launcher...",
                                                  "Verificando versión...", "Todo actualizado"}));
}

TEST_F(Worker, AHandOverEndsTheProcessBeforeTheSyncPass) {
    install_layout("1.2.0");
    offer_launcher_1_3_0();
    // The run is silent because a hand-over is not an error. The fake exit unwinds out of the
    // worker here, which is why the restart text is the last status.
    EXPECT_EQ(run(server.url(), true, root / "current/zarvo-launcher"), "");
    EXPECT_EQ(exit_status, 0);
    EXPECT_EQ(statuses.back(), "Reiniciando para actualizar...");
    // The launcher's own download has no progress: the bar stays as it was.
    EXPECT_EQ(progress_changes, 0);
    EXPECT_EQ(model.get_sync_progress(), 0.0f);
    for (const auto& path : server.requested()) EXPECT_NE(path, "/manifest");
    // The updater is a process of its own and may still be starting when the run returns, so its
    // record is waited for.
    EXPECT_NE(test_support::wait_for_text(dir / "updater.txt").find("arg=apply\n"), std::string::npos);
}

TEST_F(Worker, WithKeysOnlyASignedFeedLeadsToADownloadAndAHandOver) {
    install_layout("1.2.0");
    const std::string feed = offer_launcher_1_3_0();
    // A fresh key pair for this test: the private half signs as the operator would, and the worker
    // is given the public half alone.
    const auto key = signature::generate_key_pair().value();
    trusted_keys = signature::parse_keys(key.public_hex).value();
    const std::string feed_url = server.url() + "/launcher/win/releases.win.json";

    // A feed changed on the way (here: one more space) no longer matches the operator's signature.
    server.set("/launcher/win/releases.win.json.sig", signature::sign(feed + " ", key.private_pem).value());
    EXPECT_EQ(run(server.url(), true, root / "current/zarvo-launcher"),
              "[update] check failed: Signature error: the release feed " + feed_url +
                  " is refused: the signature is not by the trusted key\n");
    // Replaces the wrong signature set above with a 404, so this run tests a missing signature
    // rather than a bad one.
    server.set("/launcher/win/releases.win.json.sig", test_support::Route{404, ""});
    EXPECT_TRUE(run(server.url(), true, root / "current/zarvo-launcher")
                    .starts_with("[update] check failed: Signature error: the release feed " + feed_url +
                                 " has no signature: HTTP status 404 Not Found for url (" + feed_url +
                                 ".sig?"));
    EXPECT_EQ(exit_status, -1);
    // The server's list covers both refused runs, so neither got as far as asking for the package.
    // This has to stand before the accepted runs below, which do ask for it.
    for (const auto& path : server.requested()) EXPECT_EQ(path.find("nupkg"), std::string::npos) << path;
    EXPECT_FALSE(fs::exists(dir / "updater.txt"));

    // The feed itself never changed on the server; a signature over its exact text is all that was
    // needed for the hand-over.
    server.set("/launcher/win/releases.win.json.sig", signature::sign(feed, key.private_pem).value());
    EXPECT_EQ(run(server.url(), true, root / "current/zarvo-launcher"), "");
    EXPECT_EQ(exit_status, 0);

    // The signature under the feed's own BLAKE3 comes first: the one beside the feed may already be
    // the next feed's.
    server.set("/launcher/win/releases.win.json.sig", signature::sign(feed + " ", key.private_pem).value());
    // The signature beside the feed is wrong in this run, so the hand-over can only come from this
    // one, whose name is made from the feed's content.
    server.set("/launcher/win/" + signature::signature_name(feed),
               signature::sign(feed, key.private_pem).value());
    EXPECT_EQ(run(server.url(), true, root / "current/zarvo-launcher"), "");
    EXPECT_EQ(exit_status, 0);
}

// "Reintentar" pressed twice in a row starts one run: a press while a run is going does nothing.
// The taskbar shows the whole update: over a pass of many packs of different sizes its percent
// only climbs, and reaches 100 at the end, where the screen's bar starts again for each pack.
TEST_F(Worker, TheTaskbarShowsTheWholeUpdateClimbingTo100) {
    struct Seen : TaskbarSink {
        std::vector<TaskbarShown>* into;
        // The sink is owned by the taskbar object, so it writes into a list outside itself that
        // the test can still read.
        explicit Seen(std::vector<TaskbarShown>* seen) : into(seen) {}
        common::Result<void> show(const TaskbarShown& shown) override {
            into->push_back(shown);
            return {};
        }
    };
    std::vector<TaskbarShown> seen;
    TaskbarProgress taskbar(model, std::make_unique<Seen>(&seen));
    zarvo::sync::Manifest many;
    many.version = "2";
    // Sizes go from 20000 to 110000 bytes in steps of 15000, 5110000 bytes in all. The largest
    // pack is thus about 2 percent of the whole, and a percent counted per pack would fall back
    // many times.
    for (int i = 0; i < 80; ++i) {
        const std::string name = "p" + std::to_string(i) + ".pak";
        const std::string bytes(static_cast<std::size_t>(20000 + (i % 7) * 15000),
                                static_cast<char>('a' + i % 26));
        server.set("/data/" + name, bytes);
        // Hash and sizes come from the served bytes, since a pack that did not match its manifest
        // entry would fail the pass.
        many.packs.push_back({name, "1", hash::blake3_hex(bytes), bytes.size(), bytes.size(), ""});
    }
    server.set("/manifest", zarvo::sync::encode_manifest(many));
    int screen_restarts = 0;
    float screen_before = 0.0F;
    QObject::connect(&model, &AppWindow::sync_progress_changed, [&] {
        // Adds 1 whenever the bar's new value is below the one before it, which happens when
        // another pack begins.
        screen_restarts += model.get_sync_progress() < screen_before;
        screen_before = model.get_sync_progress();
    });
    EXPECT_EQ(run(server.url(), false, root / "current/zarvo-launcher"), "");
    EXPECT_EQ(statuses.back(), "Actualización completada \xe2\x80\x94 v2");
    std::vector<int> percents;
    // The cleared state sent with the sign-in page is left out; it carries no progress and would
    // break the climb at its end.
    for (const TaskbarShown& shown : seen)
        if (shown.state == TaskbarState::normal) percents.push_back(shown.percent);
    // With very few values a sorted list would prove little, so at least ten different moments are
    // asked for.
    ASSERT_GE(percents.size(), 10u);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_EQ(percents.back(), 100);
    EXPECT_EQ(seen.back(), TaskbarShown{});  // the sign-in page
    EXPECT_GT(screen_restarts, 0);           // the screen's bar starts again per pack
}

TEST_F(Worker, APressWhileARunIsGoingDoesNothing) {
    const WeakWindow handle(&model);
    install_retry_handler(model, handle, server.url(), server.url(), {});
    // The presses follow one another without a pause, so the second and third arrive while the
    // first run is still going.
    for (int press = 0; press < 3; ++press) emit model.sync_retry_requested();
    // Waits up to 1000 rounds of 10 ms, about ten seconds, and keeps processing events so that the
    // run's window changes are applied meanwhile.
    for (int waited = 0; update_run_going() && waited < 1000; ++waited) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(update_run_going());
    const auto requested = server.requested();
    // One sync pass asks for the manifest once, so the number of these requests is the number of
    // runs.
    EXPECT_EQ(std::count(requested.begin(), requested.end(), "/manifest"), 1);
    // Once the run has ended, a press starts the next one.
    emit model.sync_retry_requested();
    for (int waited = 0; update_run_going() && waited < 1000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto after = server.requested();
    // The server's list keeps growing across runs: one request from the first and one from this
    // press make 2.
    EXPECT_EQ(std::count(after.begin(), after.end(), "/manifest"), 2);
}

// The real launcher, copied into an installed layout, hands over and ends with status 0.
TEST_F(Worker, TheRealLauncherHandsOverAndExits) {
    install_layout("1.2.0");
    const fs::path launcher = platform::executable_path().value().parent_path() / "zarvo-launcher";
    // The launcher judges whether it is installed by where its own program lies, so it is copied
    // into the layout instead of being started from the build folder.
    fs::copy_file(launcher, root / "current/zarvo-launcher");
    offer_launcher_1_3_0();
    // The launcher is a separate process and takes its addresses from the environment. The two Qt
    // settings let it run without a display or a graphics driver.
    env.set("SYNC_URL", server.url());
    env.set("RELEASES_HOST", server.url());
    env.set("QT_QPA_PLATFORM", "offscreen");
    env.set("QT_QUICK_BACKEND", "software");
    // In a build with the address sanitizer, a leak report at exit would change the status that is
    // checked below.
    env.set("ASAN_OPTIONS", "detect_leaks=0");
    auto status = platform::run_process(root / "current/zarvo-launcher", {});
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(status.value(), 0);
    const std::string record = test_support::wait_for_text(dir / "updater.txt");
    // The arguments must come in this order, and the path shows that the package was stored in the
    // layout's packages folder before the updater was started.
    EXPECT_NE(record.find("arg=apply\narg=--package\narg=" + (root / "packages/z-1.3.0-full.nupkg").string()),
              std::string::npos)
        << record;
    for (const auto& path : server.requested()) EXPECT_NE(path, "/manifest");
}

}  // namespace
