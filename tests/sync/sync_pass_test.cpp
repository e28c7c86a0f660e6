#include "sync/sync_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "config/config.h"
#include "support/said_lines.h"
#include "support/sync_fixture.h"
#include "sync/chunk_index.h"
#include "sync/detail/pass_meter.h"

namespace {

using test_support::blob;
using test_support::read_text;
using test_support::Route;
using test_support::SyncFixture;
using test_support::write_text;
using zarvo::sync::DataPack;
using zarvo::sync::Downloading;
using zarvo::sync::GameRelease;
using zarvo::sync::Manifest;

using Lines = std::vector<std::string>;

struct SyncPass : SyncFixture {
    std::string a = blob(200000, 1);
    std::string b = blob(1000, 2);

    Manifest two_packs(const std::string& version, const std::string& a_version = "1",
                       const std::string& b_version = "1") {
        Manifest manifest;
        manifest.version = version;
        manifest.packs = {publish_pack("a.pak", a, a_version), publish_pack("b.pak", b, b_version)};
        return manifest;
    }

    // Serves `bytes` as the one pack "big.pak" of content version "1.0"; the manifest's size.
    // The pass on a thread of its own, failing the test (and ending it: the pass cannot be
    // interrupted) when it does not end in time, as a pass blocked on a FIFO would not.
    std::vector<std::string> run_pass_within(std::chrono::seconds limit) {
        auto done = std::make_shared<std::promise<std::vector<std::string>>>();
        auto ended = done->get_future();
        std::thread([this, done] { done->set_value(run_pass()); }).detach();
        if (ended.wait_for(limit) != std::future_status::ready) {
            ADD_FAILURE() << "the pass did not end within " << limit.count() << " s";
            std::fflush(stdout);
            std::_Exit(1);
        }
        return ended.get();
    }

    std::size_t publish_big(const std::string& bytes) {
        Manifest manifest;
        manifest.version = "1.0";
        manifest.packs = {publish_pack("big.pak", bytes, "1")};
        publish(manifest);
        return zarvo::sync::encode_manifest(manifest).size();
    }
};

TEST_F(SyncPass, FirstStartDownloadsEverythingThenRecordsIt) {
    const Manifest manifest = two_packs("1.0");
    publish(manifest);
    const test_support::SaidLines said_lines;
    EXPECT_EQ(run_pass(), (Lines{"checking", "downloading a.pak", "downloading b.pak", "completed 1.0"}));
    EXPECT_NE(said_lines.text().find("[sync] no game release for platform '" +
                                     std::string(platform::platform_key) + "' in manifest\n"),
              std::string::npos);
    EXPECT_EQ(read_text(data_dir() / "a.pak"), a);
    EXPECT_EQ(read_text(data_dir() / "b.pak"), b);
    EXPECT_EQ(read_text(data_dir() / "manifest.pb"), zarvo::sync::encode_manifest(manifest));
    EXPECT_EQ(read_text(data_dir() / "version.txt"), "1.0");
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "a.pak.download"));
    // The manifest, then each pack once (side by side: how many connections that takes is the
    // parallel transfers' tests' business).
    EXPECT_EQ(server.requested().size(), 3u);
}

TEST_F(SyncPass, ChunksAreReportedWithTheirProgress) {
    publish(two_packs("1.0"));
    (void)run_pass();
    std::vector<Downloading> of_a;
    for (const auto& event : events) {
        if (const auto* d = std::get_if<Downloading>(&event); d && d->name == "a.pak") of_a.push_back(*d);
    }
    // 200000 bytes in reads of at most 65536: four events.
    ASSERT_EQ(of_a.size(), 4u);
    EXPECT_EQ(of_a[0].done, 65536u);
    EXPECT_EQ(of_a.back().done, 200000u);
    for (const auto& d : of_a) EXPECT_EQ(d.total, 200000u);

    // Without a declared length the total follows what has arrived.
    Manifest manifest = two_packs("2.0", "2", "1");
    server.set("/data/a.pak", Route{200, a, false});
    publish(manifest);
    (void)run_pass();
    for (const auto& event : events) {
        if (const auto* d = std::get_if<Downloading>(&event)) {
            EXPECT_EQ(d->total, d->done);
        }
    }
}

TEST_F(SyncPass, SameVersionVerifiesAndRepairsOnlyDamagedPacks) {
    publish(two_packs("1.0"));
    (void)run_pass();
    EXPECT_EQ(run_pass(), (Lines{"checking", "verifying", "up to date"}));

    std::filesystem::remove(data_dir() / "b.pak");
    EXPECT_EQ(run_pass(), (Lines{"checking", "verifying", "downloading b.pak", "completed 1.0"}));

    write_text(data_dir() / "a.pak", "damaged");
    EXPECT_EQ(run_pass(), (Lines{"checking", "verifying", "downloading a.pak", "completed 1.0"}));
    EXPECT_EQ(read_text(data_dir() / "a.pak"), a);
    EXPECT_EQ(requests_for("/data/a.pak"), 2);
}

// One pass at a time per data root: a pass that finds another one running stops at once, before
// any request, and touches nothing.
TEST_F(SyncPass, APassWhileAnotherRunsIsRefusedAndTouchesNothing) {
    publish(two_packs("1"));
    std::filesystem::create_directories(dir / "zarvo");
    auto held = platform::try_lock_file(dir / "zarvo/.zarvo-sync.lock");
    ASSERT_TRUE(held.ok() && held.value().has_value());
    EXPECT_FALSE(platform::try_lock_file(dir / "zarvo/.zarvo-sync.lock").value().has_value());
    EXPECT_EQ(run_pass(),
              (Lines{"critical: another update is running for " + common::path_to_utf8(dir / "zarvo")}));
    EXPECT_TRUE(server.requested().empty());
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "a.pak"));
    held.value().reset();
    EXPECT_EQ(run_pass().back(), "completed 1");
}

TEST_F(SyncPass, LocalVersionIsTrimmed) {
    publish(two_packs("1.2.0"));
    (void)run_pass();
    write_text(data_dir() / "version.txt", "1.2.0\r\n");
    EXPECT_EQ(run_pass(), (Lines{"checking", "verifying", "up to date"}));

    // Only white space is no version at all: every pack is checked against the cached manifest.
    write_text(data_dir() / "version.txt", "   ");
    EXPECT_EQ(run_pass(), (Lines{"checking", "up to date"}));
    EXPECT_EQ(read_text(data_dir() / "version.txt"), "1.2.0");
}

TEST_F(SyncPass, NewVersionDownloadsWhatChangedAgainstTheCachedManifest) {
    publish(two_packs("1.0"));
    (void)run_pass();

    a = blob(200000, 11);
    b = blob(1000, 12);
    publish(two_packs("2.0", "2", "2"));
    EXPECT_EQ(run_pass(), (Lines{"checking", "downloading a.pak", "downloading b.pak", "completed 2.0"}));

    // Deleted by the user, but its pack_version did not change: not downloaded.
    std::filesystem::remove(data_dir() / "a.pak");
    b = blob(1000, 13);
    publish(two_packs("3.0", "2", "3"));
    EXPECT_EQ(run_pass(), (Lines{"checking", "downloading b.pak", "completed 3.0"}));
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "a.pak"));
    EXPECT_EQ(read_text(data_dir() / "version.txt"), "3.0");

    publish(two_packs("4.0", "2", "3"));
    EXPECT_EQ(run_pass(), (Lines{"checking", "up to date"}));

    // Without a cached manifest every pack counts as changed; b.pak is on disk as the manifest
    // wants it already, and is kept.
    write_text(data_dir() / "manifest.pb", "\xff\xff");
    publish(two_packs("5.0", "2", "3"));
    EXPECT_EQ(run_pass(), (Lines{"checking", "downloading a.pak", "completed 5.0"}));
}

TEST_F(SyncPass, AChecksumMismatchStopsThePassWithoutAdvancingTheVersion) {
    publish(two_packs("1.0"));
    (void)run_pass();
    Manifest manifest = two_packs("2.0", "2", "2");
    manifest.packs[0].checksum_blake3 = std::string(64, '0');
    publish(manifest);
    const std::string actual = hash::blake3_hex(a);
    EXPECT_EQ(run_pass(), (Lines{"checking", "downloading a.pak",
                                 "critical: checksum mismatch for 'a.pak': expected " + std::string(64, '0') +
                                     " got " + actual}));
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "a.pak.download"));
    EXPECT_EQ(read_text(data_dir() / "version.txt"), "1.0");
    EXPECT_EQ(requests_for("/data/b.pak"), 1);
}

TEST_F(SyncPass, PackDownloadFailuresAreCritical) {
    Manifest manifest = two_packs("1.0");
    server.set("/data/a.pak", Route{404, "missing"});
    publish(manifest);
    EXPECT_EQ(run_pass(),
              (Lines{"checking", "critical: GET " + server.url("/data/a.pak") + " returned 404 Not Found"}));
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "version.txt"));

    server.set("/data/a.pak", Route{200, a, true, 100000});
    const auto lines = run_pass();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[2].starts_with("critical: reading " + server.url("/data/a.pak") + ": ")) << lines[2];
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "a.pak"));

    // A body longer than the manifest's size stops there, and its partial file goes.
    for (const bool declared : {true, false}) {
        SCOPED_TRACE(declared);
        server.set("/data/a.pak", Route{200, a + std::string(4u << 20, 'x'), declared});
        EXPECT_EQ(run_pass().back(), "critical: reading " + server.url("/data/a.pak") +
                                         ": body larger than " + std::to_string(a.size()) + " bytes");
        EXPECT_FALSE(std::filesystem::exists(data_dir() / "a.pak.download"));
    }
}

// Names that could point anywhere, or at the launcher's own files, stop the pass before any
// download, even behind a good pack.
TEST_F(SyncPass, PackNamesThatAreNotPlainFileNamesAreRefused) {
    const std::string own = "': the name of one of the launcher's own files";
    const std::pair<const char*, std::string> rows[] = {
        {"", "': not a plain file name"},
        {".", "': not a plain file name"},
        {"..", "': not a plain file name"},
        {"a/b", "': not a plain file name"},
        {"a\\b", "': not a plain file name"},
        {"C:x", "': not a plain file name"},
        {"/abs", "': not a plain file name"},
        {"../escape", "': not a plain file name"},
        {"manifest.pb", own},
        {"VERSION.TXT", own},
        {"manifest.pb.tmp", own},
        {"a.pak.download", own},
    };
    for (const auto& [name, reason] : rows) {
        SCOPED_TRACE(name);
        Manifest manifest;
        manifest.version = "1.0";
        manifest.packs = {publish_pack("good.pak", "good", "1"),
                          DataPack{name, "1", hash::blake3_hex("x"), 1, 1, ""}};
        publish(manifest);
        const auto before = server.requested().size();
        EXPECT_EQ(run_pass(), (Lines{"checking", "critical: refusing pack '" + std::string(name) + reason}));
        const auto requested = server.requested();
        EXPECT_EQ(requested.size(), before + 1);  // the manifest only
        EXPECT_TRUE(std::filesystem::is_empty(data_dir()));
    }
}

// An object path that could leave the server's folder stops the pass before any download too.
TEST_F(SyncPass, ObjectPathsOutsideTheServersFolderAreRefused) {
    for (const char* path : {"../objects/x", "/objects/x", "objects//x", "objects/x?y", "objects\\x"}) {
        SCOPED_TRACE(path);
        Manifest manifest = two_packs("1.0");
        manifest.packs[1].object_path = path;
        publish(manifest);
        EXPECT_EQ(run_pass(), (Lines{"checking", "critical: refusing pack 'b.pak': its object path '" +
                                                     std::string(path) + "' leaves the server's folder"}));
        EXPECT_TRUE(std::filesystem::is_empty(data_dir()));
    }
    Manifest manifest = two_packs("1.0");
    manifest.releases = {
        GameRelease{std::string(platform::platform_key), "v1", "c.tgz", "", 1, "bin/game", "../c"}};
    publish(manifest);
    EXPECT_EQ(run_pass().back(),
              "critical: refusing the game client v1: its object path '../c' leaves the server's folder");
}

// A pack is fetched from the object its manifest names; the pack's name on the server is not asked.
TEST_F(SyncPass, PacksComeFromTheirObjects) {
    Manifest manifest = two_packs("1.0");
    const std::string object = "objects/" + hash::blake3_hex(a);
    manifest.packs[0].object_path = object;
    server.set("/" + object, a);
    server.set("/data/a.pak", Route{404, ""});
    publish(manifest);
    EXPECT_EQ(run_pass().back(), "completed 1.0");
    EXPECT_EQ(read_text(data_dir() / "a.pak"), a);
    EXPECT_EQ(requests_for("/" + object), 1);
    EXPECT_EQ(requests_for("/data/a.pak"), 0);
}

// A host whose files are replaced in place (an operator's own copy to a web server) serves a new
// pack under its old name before the manifest that names it: when the manifest has moved on by
// the time the pack fails, one new pass installs the new content. When it has not, the failure
// stands, and no third pass follows a second move.
TEST_F(SyncPass, APackReplacedUnderTheManifestStartsOneNewPass) {
    const Manifest before = two_packs("1.0");
    const std::string a2 = blob(200000, 7);
    a = a2;
    const Manifest after = two_packs("2.0", "2");
    publish(after);
    server.set_once("/manifest", Route{200, zarvo::sync::encode_manifest(before)});
    const test_support::SaidLines said;
    const auto lines = run_pass();
    EXPECT_EQ(lines.back(), "completed 2.0");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "checking"), 2);
    EXPECT_EQ(read_text(data_dir() / "a.pak"), a2);
    EXPECT_NE(said.text().find("[sync] the server's manifest changed during the pass (checksum mismatch for "
                               "'a.pak': expected " +
                               before.packs[0].checksum_blake3),
              std::string::npos)
        << said.text();

    // The manifest the pass began on is still served: the mismatch is the pass's end.
    Manifest stuck = two_packs("3.0", "3");
    stuck.packs[0].checksum_blake3 = hash::blake3_hex("other bytes");
    publish(stuck);
    EXPECT_TRUE(run_pass().back().starts_with("critical: checksum mismatch for 'a.pak'"));
    // It moves on every time it is asked: one new pass, then the failure.
    Manifest moving = stuck;
    moving.version = "4.0";
    publish(moving);
    server.set_once("/manifest", Route{200, zarvo::sync::encode_manifest(stuck)});
    server.set_once("/manifest", Route{200, zarvo::sync::encode_manifest(moving)});
    const auto again = run_pass();
    EXPECT_EQ(std::count(again.begin(), again.end(), "checking"), 2);
    EXPECT_TRUE(again.back().starts_with("critical: checksum mismatch for 'a.pak'")) << again.back();
}

// A cut download resumes where it stopped when the server's validator still matches; otherwise,
// or when the kept bytes were damaged, the whole file comes again. Bytes are counted at the server.
TEST_F(SyncPass, ACutDownloadResumesWhereItStopped) {
    namespace fs = std::filesystem;
    const std::string big = blob(1u << 20, 9);
    const std::size_t manifest_bytes = publish_big(big);
    const auto partial = data_dir() / "big.pak.download";
    struct Row {
        const char* name;
        std::string cut_etag;
        Route route;
        bool damage;
        bool resumed;  // only the rest is sent
    };
    const Row rows[] = {
        {"matching validator", "\"v1\"", Route{200, big, true, std::string::npos, "\"v1\"", true}, false,
         true},
        {"changed validator", "\"v1\"", Route{200, big, true, std::string::npos, "\"v2\"", true}, false,
         false},
        {"ranges ignored", "\"v1\"", Route{200, big, true, std::string::npos, "\"v1\"", false}, false, false},
        {"damaged prefix", "\"v1\"", Route{200, big, true, std::string::npos, "\"v1\"", true}, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(data_dir());
        server.set("/data/big.pak", Route{200, big, true, 900000, row.cut_etag, true});
        ASSERT_TRUE(run_pass().back().starts_with("critical: reading ")) << row.name;
        ASSERT_TRUE(fs::exists(partial));
        const std::size_t kept = fs::file_size(partial);
        EXPECT_EQ(read_text(data_dir() / "big.pak.download.validator"), row.cut_etag);
        if (row.damage) {
            std::string bytes = read_text(partial);
            bytes[kept / 2] = static_cast<char>(bytes[kept / 2] ^ 0x5A);
            write_text(partial, bytes);
        }
        server.set("/data/big.pak", row.route);
        const std::size_t sent_before = server.body_bytes_sent();
        EXPECT_EQ(run_pass().back(), "completed 1.0");
        EXPECT_EQ(read_text(data_dir() / "big.pak"), big);
        EXPECT_FALSE(fs::exists(partial));
        EXPECT_FALSE(fs::exists(data_dir() / "big.pak.download.validator"));
        const std::size_t sent = server.body_bytes_sent() - sent_before - manifest_bytes;
        const std::size_t rest = big.size() - kept;
        EXPECT_EQ(sent, row.resumed ? rest : (row.damage ? rest + big.size() : big.size()));
    }
    // A kept part the server's file does not reach (it shrank): the 416 starts it over.
    fs::remove_all(data_dir());
    write_text(partial, big + "extra");
    write_text(data_dir() / "big.pak.download.validator", "\"v1\"");
    server.set("/data/big.pak", Route{200, big, true, std::string::npos, "\"v1\"", true});
    const std::size_t sent_before = server.body_bytes_sent();
    EXPECT_EQ(run_pass().back(), "completed 1.0");
    EXPECT_EQ(read_text(data_dir() / "big.pak"), big);
    EXPECT_EQ(server.body_bytes_sent() - sent_before - manifest_bytes, big.size());

    // Without a validator nothing can be resumed: the partial file goes at once.
    fs::remove_all(data_dir());
    server.set("/data/big.pak", Route{200, big, true, 900000});
    ASSERT_TRUE(run_pass().back().starts_with("critical: reading "));
    EXPECT_FALSE(fs::exists(partial));
}

// A server (or a proxy, a CDN edge) that refuses ranged requests while it serves whole files is no
// dead end: the kept part goes and the same pass takes the whole file once. A validator past its
// bound is dropped with its partial file, unsent.
TEST_F(SyncPass, ARefusedRangeFallsBackToTheWholeFile) {
    namespace fs = std::filesystem;
    const std::string big = blob(1u << 20, 9);
    const std::size_t manifest_bytes = publish_big(big);
    const auto partial = data_dir() / "big.pak.download";
    for (const int refusal : {400, 403, 500, 503}) {
        SCOPED_TRACE(refusal);
        fs::remove_all(data_dir());
        server.set("/data/big.pak", Route{200, big, true, 600000, "\"v1\"", true});
        ASSERT_TRUE(run_pass().back().starts_with("critical: reading "));
        ASSERT_TRUE(fs::exists(partial));
        Route refusing{200, big, true, std::string::npos, "\"v1\"", true};
        refusing.range_refusal = refusal;
        server.set("/data/big.pak", refusing);
        const std::size_t sent_before = server.body_bytes_sent();
        EXPECT_EQ(run_pass().back(), "completed 1.0");
        EXPECT_EQ(read_text(data_dir() / "big.pak"), big);
        EXPECT_FALSE(fs::exists(partial));
        EXPECT_EQ(server.body_bytes_sent() - sent_before - manifest_bytes,
                  big.size() + std::string("refused").size());
    }
    fs::remove_all(data_dir());
    write_text(partial, big.substr(0, 1000));
    write_text(data_dir() / "big.pak.download.validator", "\"" + std::string(2000, 'v') + "\"");
    server.set("/data/big.pak", Route{200, big, true, std::string::npos, "\"v1\"", true});
    const std::size_t sent_before = server.body_bytes_sent();
    EXPECT_EQ(run_pass().back(), "completed 1.0");
    EXPECT_EQ(server.body_bytes_sent() - sent_before - manifest_bytes, big.size());
    EXPECT_FALSE(fs::exists(data_dir() / "big.pak.download.validator"));
}

// A link planted where the pass writes a temporary or partial file is removed, never written
// through: what it points to stays as it was.
// Whatever is found at a name the pass opens in the data root (a link to a file elsewhere, a
// dangling link, a folder, a FIFO) is never followed nor waited on: the pass replaces it and ends
// with the new pack, and what a link pointed to is untouched. The pack is big enough for a delta,
// so its kept chunk index and the temporaries of both ways of fetching are opened.
TEST_F(SyncPass, WhatIsPlantedAtTheLaunchersNamesIsReplaced) {
#if defined(__SANITIZE_THREAD__)
    // Files, not threads: cutting the packs byte by byte under ThreadSanitizer takes minutes.
    GTEST_SKIP() << "runs in the AddressSanitizer build";
#endif
    namespace fs = std::filesystem;
    const std::string old = test_support::noise(1536u << 10, 1);
    std::string changed = old;
    changed.replace(700000, 5000, test_support::noise(5000, 2));
    const auto serve = [this](const std::string& bytes, const std::string& version) {
        Manifest manifest;
        manifest.version = version;
        manifest.packs = {publish_pack("big.pak", bytes, version)};
        server.set("/data/big.pak", Route{200, bytes, true, std::string::npos, "\"" + version + "\"", true});
        write_text(dir / "served", bytes);
        server.set("/data/big.pak.chunks",
                   zarvo::sync::encode_chunk_index(
                       {{}, bytes.size(), zarvo::sync::chunk_file(dir / "served").value()}));
        publish(manifest);
    };
    enum class Kind { link, dangling_link, folder, fifo };
    const auto plant = [this](Kind kind, const fs::path& at) {
        fs::remove_all(at);
        switch (kind) {
            case Kind::link: fs::create_symlink(dir / "victim.txt", at); break;
            case Kind::dangling_link: fs::create_symlink(dir / "nowhere", at); break;
            case Kind::folder:
                fs::create_directories(at);
#if !defined(_WIN32)
                write_text(at / "inside", "x");  // Windows removes only an empty folder there
#endif
                break;
            case Kind::fifo:
                ASSERT_EQ(test_support::run_host("mkfifo '" + test_support::host_path(at) + "'"), 0);
        }
    };
#if defined(_WIN32)
    // Links need a privilege on Windows (and Wine has none); FIFOs are not files there.
    const std::vector<std::pair<Kind, const char*>> kinds = {{Kind::folder, "folder"}};
#else
    const std::vector<std::pair<Kind, const char*>> kinds = {{Kind::link, "link"},
                                                             {Kind::dangling_link, "dangling link"},
                                                             {Kind::folder, "folder"},
                                                             {Kind::fifo, "FIFO"}};
#endif
    const char* names[] = {"data/big.pak.download", "data/big.pak.download.validator",
                           "data/big.pak.chunks",   "data/big.pak.chunks.tmp",
                           "data/manifest.pb",      "data/manifest.pb.tmp",
                           "data/version.txt",      "data/version.txt.tmp",
                           ".zarvo-sync.lock"};
    // One pass per kind with the kind planted at every name at once: each name is opened by the
    // pass all the same, and the table stays quick under ThreadSanitizer.
    for (const auto& [kind, kind_name] : kinds) {
        SCOPED_TRACE(kind_name);
        fs::remove_all(dir / "zarvo");
        serve(old, "1");
        ASSERT_EQ(run_pass().back(), "completed 1");
        write_text(dir / "victim.txt", "mine");
        for (const char* name : names) plant(kind, dir / "zarvo" / name);
        serve(changed, "2");
        EXPECT_EQ(run_pass_within(std::chrono::seconds(30)).back(), "completed 2");
        EXPECT_EQ(read_text(data_dir() / "big.pak"), changed);
        EXPECT_EQ(read_text(dir / "victim.txt"), "mine");
        for (const char* name : names) {
            const auto left = fs::symlink_status(dir / "zarvo" / name).type();
            EXPECT_TRUE(left == fs::file_type::not_found || left == fs::file_type::regular) << name;
        }
    }
}

// A pack that is not a regular file is damaged: fetched again and put in its place.
TEST_F(SyncPass, APackThatIsNotAFileIsFetchedAgain) {
#if defined(_WIN32)
    GTEST_SKIP() << "FIFOs and unprivileged links are not files on Windows";
#else
    publish(two_packs("1"));
    ASSERT_EQ(run_pass().back(), "completed 1");
    std::filesystem::remove(data_dir() / "a.pak");
    ASSERT_EQ(test_support::run_host("mkfifo '" + test_support::host_path(data_dir() / "a.pak") + "'"), 0);
    EXPECT_EQ(run_pass_within(std::chrono::seconds(30)),
              (Lines{"checking", "verifying", "downloading a.pak", "completed 1"}));
    EXPECT_EQ(read_text(data_dir() / "a.pak"), a);
    std::filesystem::remove(data_dir() / "a.pak");
    write_text(dir / "elsewhere.pak", a);
    std::filesystem::create_symlink(dir / "elsewhere.pak", data_dir() / "a.pak");
    EXPECT_EQ(run_pass_within(std::chrono::seconds(30)),
              (Lines{"checking", "verifying", "downloading a.pak", "completed 1"}));
    EXPECT_FALSE(std::filesystem::is_symlink(data_dir() / "a.pak"));
    EXPECT_EQ(read_text(data_dir() / "a.pak"), a);
#endif
}

// Temporaries a kill left before their rename are removed by the next pass.
TEST_F(SyncPass, LeftoverTemporariesAreRemoved) {
    publish(two_packs("1"));
    ASSERT_EQ(run_pass().back(), "completed 1");
    for (const char* name : {"a.pak.chunks.tmp", "manifest.pb.tmp", "version.txt.tmp"})
        write_text(data_dir() / name, "left");
    EXPECT_EQ(run_pass().back(), "up to date");
    for (const char* name : {"a.pak.chunks.tmp", "manifest.pb.tmp", "version.txt.tmp"})
        EXPECT_FALSE(std::filesystem::exists(data_dir() / name)) << name;
}

// A new content version whose changed packs a cut pass had already put in place fetches nothing,
// and is still a completed update: the version changed.
TEST_F(SyncPass, AnUpdateWhosePacksAreAlreadyOnDiskIsCompleted) {
    publish(two_packs("1"));
    ASSERT_EQ(run_pass().back(), "completed 1");
    a = blob(200000, 21);
    const Manifest next = two_packs("2", "2", "1");
    write_text(data_dir() / "a.pak", a);  // what the cut pass had finished
    publish(next);
    EXPECT_EQ(run_pass(), (Lines{"checking", "completed 2"}));
    EXPECT_EQ(requests_for("/data/a.pak"), 1);  // the first pass's only
    EXPECT_EQ(read_text(data_dir() / "version.txt"), "2");
}

// A pass cut after some packs were downloaded and checked (a dropped connection, the launcher
// closed) leaves them in place without the records: the next start keeps them and fetches only
// the rest. Requests counted at the server.
TEST_F(SyncPass, PacksFinishedBeforeACutAreNotFetchedAgain) {
    Manifest manifest = two_packs("1");
    publish(manifest);
    write_text(data_dir() / "a.pak", a);  // what the cut pass had finished
    EXPECT_EQ(run_pass().back(), "completed 1");
    EXPECT_EQ(requests_for("/data/a.pak"), 0);
    EXPECT_EQ(requests_for("/data/b.pak"), 1);
    EXPECT_EQ(read_text(data_dir() / "a.pak"), a);
    EXPECT_EQ(read_text(data_dir() / "b.pak"), b);
    // A file of the right size but other bytes is fetched again.
    manifest = two_packs("2", "2", "1");
    publish(manifest);
    std::string damaged = a;
    damaged[10] = static_cast<char>(damaged[10] ^ 1);
    write_text(data_dir() / "a.pak", damaged);
    EXPECT_EQ(run_pass().back(), "completed 2");
    EXPECT_EQ(requests_for("/data/a.pak"), 1);
    EXPECT_EQ(read_text(data_dir() / "a.pak"), a);
}

// Names with spaces and URL syntax are sent percent-encoded, packs and client archive alike ("?"
// only in a folder of the host: Windows file names cannot hold it).
TEST_F(SyncPass, NamesThatNeedEncodingAreDownloaded) {
    Manifest manifest;
    manifest.version = "1.0";
    const std::string bytes = blob(5000, 4);
    manifest.packs = {
        DataPack{"my pack #1%.pak", "1", hash::blake3_hex(bytes), bytes.size(), bytes.size(), ""}};
    server.set("/data/my%20pack%20%231%25.pak", bytes);
    const auto archive = dir / "client.tgz";
    test_support::make_client_archive(dir / "client-src", archive, "v1");
    const std::string client = read_text(archive);
    server.set("/builds/v%201%3F/a%23b%25.tgz", client);
    manifest.releases = {GameRelease{std::string(platform::platform_key), "v1", "builds/v 1?/a#b%.tgz",
                                     hash::blake3_hex(client), client.size(), "bin/game", ""}};
    publish(manifest);
    const auto lines = run_pass();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "completed 1.0");
    EXPECT_EQ(read_text(data_dir() / "my pack #1%.pak"), bytes);
    EXPECT_EQ(config::read_client_version(), "v1");
}

TEST_F(SyncPass, AnUnreachableOrFailingServerFallsBackWithoutTouchingTheDisk) {
    publish(two_packs("1.0"));
    (void)run_pass();
    const std::string version_before = read_text(data_dir() / "version.txt");

    server.set("/manifest", Route{500, ""});
    EXPECT_EQ(run_pass(), (Lines{"checking",
                                 "fallback: Servidor no disponible, usando datos en caché. "
                                 "(GET /manifest returned 500 Internal Server Error)"}));

    server.set("/manifest",
               "\x0a\x05"
               "ab");
    EXPECT_EQ(run_pass(), (Lines{"checking",
                                 "fallback: Servidor no disponible, usando datos en caché. "
                                 "(decoding manifest: failed to decode Protobuf message: "
                                 "Manifest.version: buffer underflow)"}));

    // An empty answer, or a manifest without a content version, is no manifest: nothing recorded.
    for (const Route& empty :
         {Route{204, ""}, Route{200, ""}, Route{200, zarvo::sync::encode_manifest(Manifest{})}}) {
        SCOPED_TRACE(empty.status);
        server.set("/manifest", empty);
        EXPECT_EQ(run_pass(), (Lines{"checking",
                                     "fallback: Servidor no disponible, usando datos en caché. "
                                     "(the manifest has no content version)"}));
        EXPECT_EQ(read_text(data_dir() / "version.txt"), version_before);
        EXPECT_NE(read_text(data_dir() / "manifest.pb"), "");
    }

    server.set("/manifest", Route{200, std::string(zarvo::sync::max_manifest_size + 1, '\0')});
    auto lines = run_pass();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(
        lines[1].starts_with("fallback: Servidor no disponible, usando datos en caché. (reading /manifest "
                             "body: "))
        << lines[1];

    std::string closed_url;
    {
        test_support::RawServer closed([](test_support::RawConnection&) {});
        closed_url = closed.url("");
    }
    events.clear();
    EXPECT_TRUE(zarvo::sync::run(closed_url, closed_url, reporter, trusted_keys).ok());
    lines = test_support::summarise(events);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(
        lines[1].starts_with("fallback: Servidor no disponible, usando datos en caché. (GET /manifest "
                             "failed: "))
        << lines[1];
    EXPECT_TRUE(lines[1].ends_with(")"));
    EXPECT_EQ(read_text(data_dir() / "version.txt"), version_before);
}

// Whatever stops the pass reaches the window as a critical error (retry button) and its caller.
TEST_F(SyncPass, EveryFailureEndsInACriticalError) {
#if defined(_WIN32)
    env.unset("APPDATA");
    EXPECT_EQ(zarvo::sync::run(server.url(), server.url(), reporter, trusted_keys).error(),
              "could not determine data directory");
    EXPECT_EQ(test_support::summarise(events), (Lines{"critical: could not determine data directory"}));
    events.clear();
    env.set("APPDATA", common::path_to_utf8(dir.path()));
#endif
    write_text(dir / "zarvo", "a file where the data root should be");
    auto result = zarvo::sync::run(server.url(), server.url(), reporter, trusted_keys);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().starts_with("creating data dir: ")) << result.error();
    EXPECT_EQ(test_support::summarise(events), (Lines{"critical: " + result.error()}));
    std::filesystem::remove(dir / "zarvo");

    // Records that cannot be written are critical ("writing manifest: ", "writing version.txt: ";
    // tests/faults/disk_faults.py makes the disk refuse them on Linux). A folder at a record's name
    // is the launcher's to replace, and the record takes its place; on Windows only an empty one
    // (a recursive delete there could walk into a junction's target), so one with contents stands
    // for a disk that refuses the record.
    publish(two_packs("1.0"));
    for (const char* record : {"manifest.pb", "version.txt"}) {
        SCOPED_TRACE(record);
        std::filesystem::create_directories(data_dir() / record / "in-the-way");
#if defined(_WIN32)
        const auto lines = run_pass();
        EXPECT_TRUE(
            lines.back().starts_with(std::string("critical: writing ") +
                                     (record == std::string("manifest.pb") ? "manifest: " : "version.txt: ")))
            << lines.back();
        std::filesystem::remove_all(data_dir() / record / "in-the-way");
        // The refused pass had recorded the manifest before version.txt: without it the next pass
        // sees new content again and writes both records.
        if (record == std::string("version.txt")) std::filesystem::remove(data_dir() / "manifest.pb");
#endif
        EXPECT_EQ(run_pass().back(), "completed 1.0");
        EXPECT_TRUE(std::filesystem::is_regular_file(data_dir() / record));
        std::filesystem::remove_all(data_dir());
    }
}

}  // namespace

namespace {

// The whole pass's figure: the sum of every download's latest bytes, never back (a download that
// starts again from its first byte), never past what the pass expects.
TEST(PassMeter, SumsTheDownloadsNeverBackNeverPastTheTotal) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    const zarvo::sync::Reporter given = [&](zarvo::sync::SyncEvent event) {
        if (const auto* d = std::get_if<Downloading>(&event)) seen.emplace_back(d->pass_done, d->pass_total);
    };
    zarvo::sync::PassMeter meter(given);
    meter.expect(120);
    for (const auto& [name, done] : std::vector<std::pair<std::string, std::uint64_t>>{
             {"a", 50}, {"b", 30}, {"a", 0}, {"a", 40}, {"a", 100}, {"c", 10}})
        meter(Downloading{name, done, 100, 0, 0});
    meter(zarvo::sync::Installing{"a"});
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected{{50, 120}, {80, 120},  {80, 120},
                                                                        {80, 120}, {120, 120}, {120, 120}};
    EXPECT_EQ(seen, expected);
}

}  // namespace
