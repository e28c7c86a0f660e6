/*
 * Exercises the client installer against a test server and a temporary folder tree, through
 * update_game_client and through whole sync passes. A test packs a client whose program text
 * carries its tag, serves the archive, and hands the matching GameRelease to the installer
 * directly or inside a published manifest. It then reads back the program, the recorded version or
 * the names beside the install folder to see which client is in place. Tests change routes,
 * environment variables and files between attempts, so the order of statements within a test
 * matters.
 */
#include "sync/client_installer.h"

#include <gtest/gtest.h>

#include "support/said_lines.h"

#include <functional>
#include <thread>
#include <utility>

#include "config/client_install.h"
#include "config/config.h"
#include "support/sync_fixture.h"
#include "sync/detail/client_files.h"
#include "sync/sync_pass.h"

namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::Route;
using test_support::SyncFixture;
using zarvo::sync::ClientUpdateError;
using zarvo::sync::GameRelease;
using zarvo::sync::Manifest;
using Lines = std::vector<std::string>;

struct Installer : SyncFixture {
    net::Client http = net::Client::create().value();

    // Builds a client tagged `tag`, packs it as `archive_name` and serves it under builds/.
    GameRelease publish_client(const std::string& tag, const std::string& archive_name) {
        // Tag and archive name are both in the path, so several versions and forms can stand side
        // by side. Other tests read "made-v2-client.zip" back by this pattern and must change with
        // it.
        const auto archive = dir / ("made-" + tag + "-" + archive_name);
        test_support::make_client_archive(dir / ("build-" + tag + "-" + archive_name), archive, tag);
        const std::string bytes = read_text(archive);
        server.set("/builds/" + tag + "/" + archive_name, bytes);
        // The fields are positional: platform, version, path, digest, size, executable, object
        // path. Two swapped strings would still compile. The empty object path makes the download
        // use archive_path.
        return GameRelease{std::string(platform::platform_key),
                           tag,
                           "builds/" + tag + "/" + archive_name,
                           hash::blake3_hex(bytes),
                           bytes.size(),
                           "bin/game",
                           ""};
    }

    // Nullopt means the client was installed, so ASSERT_FALSE(install(...)) asserts success and
    // install(...)->message presumes a failure. Clearing the events first leaves only those of
    // this attempt.
    std::optional<ClientUpdateError> install(const GameRelease& release) {
        events.clear();
        auto installed = zarvo::sync::update_game_client(server.url(), release, http, reporter);
        if (installed.ok()) return std::nullopt;
        return installed.error();
    }

    // Takes the tag from the last word of the installed script. In "#!/bin/sh\necho v1\n" the size
    // is 18 and the last space is at 14, so substr(15, 2) gives "v1" without the final newline. A
    // tag must hold no space, or only its last word would come back.
    std::string installed_tag() const {
        const std::string program = read_text(install_dir() / "bin/game");
        return program == "<missing>"
                   ? "none"
                   : program.substr(program.rfind(' ') + 1, program.size() - program.rfind(' ') - 2);
    }

    // Leftovers beside the install directory (the pass's lock file stays by design).
    Lines beside() const {
        Lines names;
        for (const auto& entry : fs::directory_iterator(install_dir().parent_path())) {
            const auto name = entry.path().filename().string();
            if (name.starts_with(".zarvo") && !name.ends_with(".lock")) names.push_back(name);
        }
        return names;
    }
};

TEST_F(Installer, InstallsANewClientInEachArchiveForm) {
    ASSERT_FALSE(install(publish_client("v1", "client.tar.gz")));
    EXPECT_EQ(installed_tag(), "v1");
    EXPECT_EQ(config::read_client_version(), "v1");
    EXPECT_EQ(config::client_executable(), install_dir() / "bin/game");
    EXPECT_EQ(test_support::summarise(events),
              (Lines{"downloading Cliente del juego", "installing Cliente del juego"}));

    // Each form installs over the one before it, and the tag differs every time, so each turn is
    // an upgrade.
    for (const char* name : {"client.tar.zst", "client.tgz", "client.zip", "client.tar.gz"}) {
        SCOPED_TRACE(name);
        const std::string tag = std::string("v-") + name;
        const GameRelease release = publish_client(tag, name);
        // Whenever the installer reports, the complete old client is still in place.
        const std::string before = installed_tag();
        // The lambda refers to a variable that lives for one turn of the loop, so the reporter is
        // set again in each turn, ahead of install.
        reporter = [&](zarvo::sync::SyncEvent event) {
            EXPECT_EQ(installed_tag(), before);
            events.push_back(std::move(event));
        };
        ASSERT_FALSE(install(release));
        EXPECT_EQ(installed_tag(), tag);
        // The file's name holds the old tag, so its absence shows that the folder was replaced as
        // a whole; unpacking over the old client would have left it.
        EXPECT_FALSE(fs::exists(install_dir() / ("data/client-" + before + ".dat")));
        EXPECT_EQ(config::read_client_version(), tag);
        EXPECT_TRUE(beside().empty());
    }
}

TEST_F(Installer, FailuresLeaveTheInstalledClientAndItsRecord) {
    ASSERT_FALSE(install(publish_client("v1", "client.zip")));
    struct Row {
        const char* name;
        // Runs after publish_client has made a good v2 release, and changes the release, the
        // served route or both. The archive is read inside the lambdas because it does not exist
        // yet when the table is built.
        std::function<void(GameRelease&)> spoil;
        ClientUpdateError::Kind kind;
        std::string message_start;
    };
    const Row rows[] = {
        {"checksum mismatch", [](GameRelease& r) { r.checksum_blake3 = std::string(64, 'f'); },
         ClientUpdateError::Kind::InstallFailed,
         "checksum mismatch for game client: expected " + std::string(64, 'f') + " got "},
        {"unsupported name",
         [&](GameRelease& r) {
             // A path ending in a slash gives no file name to take a format from, so the error
             // shows the stand-by name the download was stored under. The bytes are the genuine
             // zip and the digest still matches, which leaves the name as the cause.
             server.set("/builds/v2/", read_text(dir / "made-v2-client.zip"));
             r.archive_path = "builds/v2/";
         },
         ClientUpdateError::Kind::InstallFailed,
         "unsupported archive format: .zarvo-download-client-archive"},
        {"corrupt archive",
         [&](GameRelease& r) {
             const std::string junk = "PK not really a zip";
             server.set("/builds/v2/client.zip", junk);
             // With the digest recomputed for the junk, the checksum test passes and the failure
             // has to come from opening the archive.
             r.checksum_blake3 = hash::blake3_hex(junk);
         },
         ClientUpdateError::Kind::InstallFailed, "opening zip: "},
        {"missing on the host", [](GameRelease& r) { r.archive_path = "builds/none/client.zip"; },
         ClientUpdateError::Kind::DownloadUnavailable, "GET "},
        {"record cannot be written",
         [&](GameRelease& r) {
             // A folder occupies the name client.toml, so writing the record fails. By then the
             // new client has been downloaded and unpacked, and v1 must still be the one in place.
             fs::create_directories(dir / "blocked/client.toml");
             test_support::make_client_archive(dir / "blocked", dir / "blocked.tgz", "v2");
             const std::string bytes = read_text(dir / "blocked.tgz");
             server.set("/builds/v2/blocked.tgz", bytes);
             r.archive_path = "builds/v2/blocked.tgz";
             r.checksum_blake3 = hash::blake3_hex(bytes);
         },
         ClientUpdateError::Kind::InstallFailed, "recording client: writing client.toml: "},
        {"cut short",
         [&](GameRelease&) {
             // The body stops after 1000 bytes, short of the whole archive. No quoted tag is
             // given, unlike in ACutClientArchiveOutlastsAnOutageAndResumes, and here no partial
             // file may remain.
             server.set("/builds/v2/client.zip",
                        Route{200, read_text(dir / "made-v2-client.zip"), true, 1000});
         },
         ClientUpdateError::Kind::DownloadUnavailable, "reading "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Publishing again in each row puts the good archive back at builds/v2/client.zip, which
        // the corrupt row overwrites with junk.
        GameRelease release = publish_client("v2", "client.zip");
        row.spoil(release);
        auto failure = install(release);
        // Stops the test rather than going on: failure is dereferenced next, and later rows count
        // on v1 still being installed.
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->kind, row.kind);
        EXPECT_TRUE(failure->message.starts_with(row.message_start)) << failure->message;
        EXPECT_EQ(installed_tag(), "v1");
        EXPECT_EQ(config::read_client_version(), "v1");
        // GoogleTest evaluates the streamed text only when the check fails, so front() is not
        // called on an empty list.
        EXPECT_TRUE(beside().empty()) << beside().front();
    }
    GameRelease missing = publish_client("v3", "client.zip");
    missing.archive_path = "builds/none/client.zip";
    EXPECT_EQ(install(missing)->message,
              "GET " + server.url("/builds/none/client.zip") + " returned 404 Not Found");
}

TEST_F(Installer, AnEmptyExecutableIsRecordedAsNoProgram) {
    GameRelease release = publish_client("v1", "client.tar.zst");
    // A release that names no program still counts as installed at its version; there is just no
    // path to start.
    release.executable = "";
    ASSERT_FALSE(install(release));
    EXPECT_EQ(config::read_client_version(), "v1");
    EXPECT_EQ(config::client_executable(), std::nullopt);
}

TEST_F(Installer, InstallDirectoryRules) {
    const GameRelease release = publish_client("v1", "client.tgz");
    env.set("ZARVO_CLIENT_DIR", "/");
    EXPECT_EQ(install(release)->message, "invalid client install directory");
    // An empty value is refused like the root folder; it does not fall back to the default install
    // folder.
    env.set("ZARVO_CLIENT_DIR", "");
    EXPECT_EQ(install(release)->message, "invalid client install directory");

    // The trailing slash is a case of its own: std::filesystem gives games/zarvo/ the parent
    // games/zarvo, not games, so a parent taken from the raw path would lie inside the folder
    // being replaced.
    env.set("ZARVO_CLIENT_DIR", common::path_to_utf8(dir / "games/zarvo/"));
    ASSERT_FALSE(install(release));
    EXPECT_TRUE(fs::exists(dir / "games/zarvo/bin/game"));
    EXPECT_EQ(config::read_client_version(), "v1");

    // A folder of the player's own (the parent of other games, the data root, a file) is never
    // replaced: the install fails naming it and everything in it stays.
    test_support::write_text(dir / "games/other/save.dat", "mine");
    test_support::write_text(dir / "games/notes.txt", "notes");
    test_support::write_text(dir / "zarvo/data/mapas.pak", "pack");
    for (const fs::path& own : {dir / "games", dir / "zarvo", dir / "games/notes.txt"}) {
        SCOPED_TRACE(own.string());
        env.set("ZARVO_CLIENT_DIR", common::path_to_utf8(own));
        const auto failure = install(release);
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->kind, ClientUpdateError::Kind::InstallFailed);
        EXPECT_TRUE(failure->message.starts_with("refusing to replace '" + common::path_to_utf8(own) + "': "))
            << failure->message;
        EXPECT_EQ(read_text(dir / "games/other/save.dat"), "mine");
        EXPECT_EQ(read_text(dir / "games/notes.txt"), "notes");
        EXPECT_TRUE(fs::exists(dir / "games/zarvo/bin/game"));
        EXPECT_EQ(read_text(dir / "zarvo/data/mapas.pak"), "pack");
        // No event at all means the refusal came before a download was announced.
        EXPECT_TRUE(events.empty());
    }
    // An empty folder is the player's choice of a new place.
    fs::create_directories(dir / "games/empty");
    env.set("ZARVO_CLIENT_DIR", common::path_to_utf8(dir / "games/empty"));
    ASSERT_FALSE(install(release));
    EXPECT_EQ(config::read_client_version(), "v1");
}

// A releases host that cannot deliver the archive (down, or without it) hands over to the next
// mirror holding the same tree; with none that can, the releases host's failure is reported.
TEST_F(Installer, TheArchiveComesFromAMirrorWhenTheHostCannotDeliverIt) {
    const GameRelease release = publish_client("v1", "client.tgz");
    std::string closed_url;
    {
        // The server is gone when the scope ends, so closed_url names a port where nothing listens
        // and the connection itself fails, with no HTTP status.
        test_support::RawServer closed([](test_support::RawConnection&) {});
        closed_url = closed.url("");
    }
    // Without routes it answers 404 for the archive, so the attempts go from closed_url to empty
    // to server, and only the last one has the file.
    test_support::ContentServer empty;
    const test_support::SaidLines said;
    auto installed = zarvo::sync::update_game_client(closed_url, release, http, reporter, nullptr,
                                                     {empty.url(), server.url()});
    ASSERT_TRUE(installed.ok()) << installed.error().message;
    EXPECT_EQ(installed_tag(), "v1");
    // A log line names the mirror about to be tried together with the failure of the host before
    // it.
    EXPECT_NE(
        said.text().find("[sync] trying mirror " + empty.url() + " for the game client: GET " + closed_url),
        std::string::npos)
        << said.text();
    EXPECT_NE(said.text().find("[sync] trying mirror " + server.url() + " for the game client: GET " +
                               empty.url() + "/builds/v1/client.tgz returned 404 Not Found"),
              std::string::npos)
        << said.text();

    // The v2 archive is on server, which is left out of the mirror list. The error must be the
    // failed connection to closed_url, although the 404 from empty came later.
    auto none = zarvo::sync::update_game_client(closed_url, publish_client("v2", "client.tgz"), http,
                                                reporter, nullptr, {empty.url()});
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().kind, ClientUpdateError::Kind::DownloadUnavailable);
    EXPECT_TRUE(none.error().message.starts_with("GET " + closed_url + "/builds/v2/client.tgz failed: "))
        << none.error().message;
}

// An archive longer than the manifest says is content that does not match, as a wrong digest is:
// a critical error with "Reintentar", never "the download server is unavailable".
TEST_F(Installer, AnArchiveLongerThanAnnouncedIsAMismatch) {
    Manifest manifest;
    manifest.version = "1";
    manifest.releases = {publish_client("v1", "client.tgz")};
    publish(manifest);
    // With v1 in place, an unavailable download would end in a fallback line, as
    // ThePassReportsTheClientOutcome shows. The critical line below therefore proves that the
    // mismatch is told apart from an outage.
    ASSERT_EQ(run_pass().back(), "completed 1");
    manifest.releases = {publish_client("v2", "client.tgz")};
    // One byte less than the archive has, with the digest left correct, so the size limit alone
    // can stop the download.
    const std::uint64_t announced = manifest.releases[0].compressed_size - 1;
    manifest.releases[0].compressed_size = announced;
    publish(manifest);
    const auto lines = run_pass();
    EXPECT_EQ(lines.back(), "critical: reading " + server.url("/builds/v2/client.tgz") +
                                ": body larger than " + std::to_string(announced) + " bytes");
    EXPECT_EQ(installed_tag(), "v1");
    EXPECT_TRUE(beside().empty());
}

// The launcher's own folder ({data root}/client) without a record is an install that was cut short
// or whose record was deleted: it is replaced. The same state in a folder the player named is not.
TEST_F(Installer, TheDefaultFolderWithoutARecordIsReplaced) {
    const GameRelease release = publish_client("v1", "client.tgz");
    // No client.toml is written, so the folder counts as unrecorded. The stray file must vanish
    // with the old folder, while a merge would keep it.
    test_support::write_text(install_dir() / "bin/game", "half");
    test_support::write_text(install_dir() / "stray.dat", "left by an earlier build");
    ASSERT_FALSE(install(release));
    EXPECT_EQ(installed_tag(), "v1");
    EXPECT_FALSE(fs::exists(install_dir() / "stray.dat"));
    EXPECT_TRUE(beside().empty());

    test_support::write_text(dir / "games/zarvo/stray.dat", "mine");
    env.set("ZARVO_CLIENT_DIR", common::path_to_utf8(dir / "games/zarvo"));
    const auto refused = install(release);
    ASSERT_TRUE(refused.has_value());
    EXPECT_TRUE(refused->message.starts_with("refusing to replace '")) << refused->message;
    EXPECT_EQ(read_text(dir / "games/zarvo/stray.dat"), "mine");
}

// The install lists the client's files; a start that finds one missing or changed installs the
// client again. A client installed by an earlier launcher (no list) is trusted as it is.
TEST_F(Installer, ADamagedClientIsInstalledAgainByTheNextStart) {
    Manifest manifest;
    manifest.version = "1";
    manifest.releases = {publish_client("v1", "client.tar.zst")};
    publish(manifest);
    ASSERT_EQ(run_pass().back(), "completed 1");
    const std::string list = read_text(install_dir() / "client.files");
    const std::string program = read_text(install_dir() / "bin/game");
    // An entry of the list is size, digest and path, separated by single spaces, with forward
    // slashes and a closing newline.
    EXPECT_NE(list.find(std::to_string(program.size()) + " " + hash::blake3_hex(program) + " bin/game\n"),
              std::string::npos)
        << list;
    EXPECT_EQ(list.find("client.toml"), std::string::npos);

    const Lines reinstalled{"checking", "verifying", "downloading Cliente del juego",
                            "installing Cliente del juego", "completed 1"};
    const std::vector<std::pair<std::string, std::function<void()>>> damages = {
        {"deleted", [&] { fs::remove(install_dir() / "bin/game"); }},
        {"cut short", [&] { test_support::write_text(install_dir() / "bin/game", "#!"); }},
        {"a folder now",
         [&] {
             // The file goes first, since create_directories cannot make a folder where a file
             // stands. A test for mere existence of the path would accept this folder.
             fs::remove(install_dir() / "bin/game");
             fs::create_directories(install_dir() / "bin/game");
         }},
    };
    for (const auto& [name, damage] : damages) {
        SCOPED_TRACE(name);
        damage();
        EXPECT_EQ(run_pass(), reinstalled);
        EXPECT_EQ(read_text(install_dir() / "bin/game"), program);
        // The second pass shows that the reinstall left a list matching the new files; otherwise
        // each start would download the client again.
        EXPECT_EQ(run_pass(), (Lines{"checking", "verifying", "up to date"}));
    }

    // The same deletion as in the first row now goes unnoticed, because there is no list to
    // compare the folder with.
    fs::remove(install_dir() / "client.files");
    fs::remove(install_dir() / "bin/game");
    EXPECT_EQ(run_pass(), (Lines{"checking", "verifying", "up to date"}));
}

// Two passes started together on one data root (two launchers, a retry pressed twice): one runs,
// the other stops at once, and the disk always ends with the right packs and a whole client.
TEST_F(Installer, PassesStartedTogetherNeverLeaveAWrongInstall) {
    hash::blake3_prepare();
    Manifest manifest;
    manifest.version = "1";
    manifest.packs = {publish_pack("a.pak", test_support::blob(3u << 20, 1), "1"),
                      publish_pack("b.pak", test_support::blob(2u << 20, 2), "1")};
    manifest.releases = {publish_client("v1", "client.tar.zst")};
    int refused = 0;
    // Round 0 installs everything, rounds 1 and 2 find it current, round 3 upgrades, and rounds 4
    // and 5 find that current, so overlaps are tried with and without work to do.
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        if (round == 3) {  // an upgrade: a changed pack and a new client
            manifest.version = "2";
            manifest.packs[0] = publish_pack("a.pak", test_support::blob(3u << 20, 3), "2");
            manifest.releases = {publish_client("v2", "client.zip")};
        }
        publish(manifest);
        std::string outcomes[2];
        std::vector<std::thread> passes;
        for (auto& outcome : outcomes) {
            // outcome refers to an array element, so each thread writes a string of its own, and
            // the main thread reads them only after join. The reporter does nothing, which keeps
            // the fixture's event list out of the threads.
            passes.emplace_back([&] {
                auto done = zarvo::sync::run(
                    server.url(), server.url(), [](const zarvo::sync::SyncEvent&) {}, trusted_keys);
                outcome = done.ok() ? "ok" : done.error();
            });
        }
        for (auto& pass : passes) pass.join();
        for (const auto& outcome : outcomes) {
            // Both may succeed in one round, if one pass finishes before the other begins.
            // Anything else has to be the exact refusal naming the data root.
            if (outcome == "ok") continue;
            EXPECT_EQ(outcome, "another update is running for " + common::path_to_utf8(dir / "zarvo"));
            ++refused;
        }
        for (const auto& pack : manifest.packs)
            EXPECT_EQ(hash::blake3_file_hex(data_dir() / pack.name).value(), pack.checksum_blake3)
                << pack.name;
        EXPECT_EQ(config::read_client_version(), manifest.releases[0].version);
        EXPECT_EQ(zarvo::sync::damaged_client_file(install_dir()), std::nullopt);
        EXPECT_TRUE(beside().empty());
    }
    // A single round may see no overlap, so refusals are counted over all six; with none, the test
    // would have shown nothing about simultaneous passes.
    EXPECT_GT(refused, 0);
}

// The installer inside a whole pass: what the player sees for each outcome.
TEST_F(Installer, ThePassReportsTheClientOutcome) {
    Manifest manifest;
    manifest.version = "7";
    // The release for another platform stands first and must be passed over; the edits below
    // therefore go to releases[1].
    manifest.releases = {GameRelease{"other_platform", "x", "", "", 0, "", ""},
                         publish_client("v1", "client.tar.gz")};
    publish(manifest);
    EXPECT_EQ(run_pass(), (Lines{"checking", "downloading Cliente del juego", "installing Cliente del juego",
                                 "completed 7"}));
    EXPECT_EQ(run_pass(), (Lines{"checking", "verifying", "up to date"}));

    // The releases host down, a client installed: go on with it.
    manifest.releases[1] = publish_client("v2", "client.tar.gz");
    manifest.releases[1].archive_path = "builds/gone/client.tar.gz";
    publish(manifest);
    const std::string missing = "GET " + server.url("/builds/gone/client.tar.gz") + " returned 404 Not Found";
    EXPECT_EQ(run_pass(),
              (Lines{"checking", "verifying",
                     "fallback: Servidor de descargas no disponible, usando cliente instalado. (" + missing +
                         ")"}));
    // No client program installed: the same failure is critical.
    ASSERT_TRUE(config::write_client(install_dir(), "v1", "").ok());
    EXPECT_EQ(run_pass(), (Lines{"checking", "verifying", "critical: " + missing}));

    manifest.releases[1] = publish_client("v3", "client.zip");
    manifest.releases[1].checksum_blake3 = std::string(64, '0');
    publish(manifest);
    const auto lines = run_pass();
    // An ASSERT because lines[3] is read next.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(lines[3].starts_with("critical: checksum mismatch for game client: expected ")) << lines[3];
}

// A kill between the swap's two renames, then a start with the releases host down: the pass puts
// the old client back and goes on with it.
TEST_F(Installer, AnInterruptedSwapIsRestoredByThePass) {
    Manifest manifest;
    manifest.version = "1";
    manifest.releases = {publish_client("v1", "client.tgz")};
    publish(manifest);
    ASSERT_EQ(run_pass().back(), "completed 1");
    fs::rename(install_dir(), install_dir().parent_path() / ".zarvo-client-old");
    // With the archive answering 503, v1 can only come back from the renamed folder, not from a
    // new download.
    server.set("/builds/v1/client.tgz", Route{503, ""});
    EXPECT_EQ(run_pass(), (Lines{"checking", "verifying", "up to date"}));
    EXPECT_EQ(installed_tag(), "v1");
    EXPECT_TRUE(beside().empty());
}

// What an interrupted run left under the launcher's own temporary names goes; nothing else does.
TEST_F(Installer, LeftoversOfEarlierRunsAreRemoved) {
    Manifest manifest;
    manifest.version = "1";
    manifest.packs = {publish_pack("a.pak", "aaa", "1")};
    manifest.releases = {publish_client("v1", "client.tgz")};
    publish(manifest);
    ASSERT_EQ(run_pass().back(), "completed 1");
    test_support::write_text(data_dir() / "gone.pak.download", "partial");
    test_support::write_text(data_dir() / "notes.txt", "mine");
    test_support::write_text(install_dir().parent_path() / ".zarvo-download-old.zip", "partial");
    test_support::write_text(install_dir().parent_path() / ".zarvo-client-staging/x", "partial");
    // The .download ending marks a leftover among the packs; beside the install folder the .zarvo
    // prefix decides, so this file stays.
    test_support::write_text(install_dir().parent_path() / "keep.download", "mine");
    EXPECT_EQ(run_pass(), (Lines{"checking", "verifying", "up to date"}));
    EXPECT_FALSE(fs::exists(data_dir() / "gone.pak.download"));
    EXPECT_EQ(read_text(data_dir() / "notes.txt"), "mine");
    EXPECT_TRUE(beside().empty()) << beside().front();
    EXPECT_EQ(read_text(install_dir().parent_path() / "keep.download"), "mine");
}

TEST_F(Installer, ACutClientArchiveOutlastsAnOutageAndResumes) {
    ASSERT_FALSE(install(publish_client("v1", "client.zip")));
    const GameRelease release = publish_client("v2", "client.zip");
    const std::string bytes = read_text(dir / "made-v2-client.zip");
    const auto partial = install_dir().parent_path() / ".zarvo-download-client.zip";
    server.set("/builds/v2/client.zip", Route{200, bytes, true, bytes.size() / 2, "\"v2\"", true});
    ASSERT_EQ(install(release)->kind, ClientUpdateError::Kind::DownloadUnavailable);
    ASSERT_EQ(fs::file_size(partial), bytes.size() / 2);

    // The releases host is down at the next start: the half already here stays.
    server.set("/builds/v2/client.zip", Route{503, ""});
    EXPECT_EQ(install(release)->kind, ClientUpdateError::Kind::DownloadUnavailable);
    EXPECT_EQ(fs::file_size(partial), bytes.size() / 2);

    server.set("/builds/v2/client.zip", Route{200, bytes, true, std::string::npos, "\"v2\"", true});
    // The counter is cumulative, so the bytes sent for this attempt are a difference.
    const std::size_t sent_before = server.body_bytes_sent();
    EXPECT_FALSE(install(release));
    EXPECT_EQ(installed_tag(), "v2");
    // Only the rest may be sent. The subtraction also holds for odd sizes: of 1001 bytes 500 are
    // kept and 501 sent, where halving twice would lose one.
    EXPECT_EQ(server.body_bytes_sent() - sent_before, bytes.size() - bytes.size() / 2);
    EXPECT_TRUE(beside().empty()) << beside().front();
}

// Spanish-speaking players have accented user names: a data root and an install folder holding
// "José" and "Muñoz" carry a whole pass, packs and client alike, in each archive form. (On Windows
// this fails if a path reaches libarchive as a narrow string.)
TEST_F(Installer, AccentedFoldersCarryAWholePass) {
    // The escapes are the UTF-8 bytes of the accented letters. A hex escape takes in every hex
    // digit that follows, so the next character, here '/' and 'o', must not be one. On Windows a
    // path built from a plain narrow string would be read in the system code page instead.
    const auto root = dir.path() / common::path_from_utf8("Usuarios/Jos\xc3\xa9/AppData");
    const auto games = dir.path() / common::path_from_utf8("Juegos/Mu\xc3\xb1oz/zarvo");
    env.set("APPDATA", common::path_to_utf8(root));
    env.set("ZARVO_CLIENT_DIR", common::path_to_utf8(games));
    Manifest manifest;
    manifest.version = "1";
    manifest.packs = {publish_pack("mapas.pak", test_support::blob(90000, 3), "1")};
    for (const char* archive : {"client.tar.zst", "client.zip", "client.tgz"}) {
        SCOPED_TRACE(archive);
        // The version grows from 1 to 11, 111 and 1111 and doubles as the client's tag, so each
        // form is a new release and not up to date.
        manifest.version += "1";
        manifest.releases = {publish_client(manifest.version, archive)};
        publish(manifest);
        const auto lines = run_pass();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "completed " + manifest.version);
        EXPECT_EQ(read_text(games / "bin/game"), "#!/bin/sh\necho " + manifest.version + "\n");
        EXPECT_EQ(read_text(root / "zarvo/data/mapas.pak"), test_support::blob(90000, 3));
        EXPECT_EQ(config::read_client_version(), manifest.version);
        EXPECT_EQ(config::client_executable(), games / "bin/game");
    }
}

}  // namespace
