// A changed pack made from the old copy on disk and ranges of the new one: tables of edits, each
// ending with the exact new file for a fraction of its bytes, and every way it can go wrong
// ending with the whole pack fetched instead.
#include <gtest/gtest.h>

#include "support/said_lines.h"
#include "support/sync_fixture.h"
#include "sync/chunk_index.h"

namespace {

using test_support::noise;

using test_support::read_text;
using test_support::Route;
using test_support::write_text;
using zarvo::sync::Manifest;
namespace fs = std::filesystem;

struct PackDelta : test_support::SyncFixture {
    // A 4 MiB pack installed at version 1, then published at version 2 with eight 4 KiB edits
    // about 500 KB apart (each its own range); version 2's bytes.
    std::string eight_far_edits(unsigned seed) { return far_edits(seed, 8, 500000, 4u << 20); }

    // "p.pak" of `size` bytes installed at version 1, then published at 2 with `count` edits
    // `apart` bytes apart.
    std::string far_edits(unsigned seed, std::size_t count, std::size_t apart, std::size_t size) {
        const std::string old = noise(size, seed);
        publish_pack_version(old, "1");
        EXPECT_EQ(run_pass().back(), "completed 1");
        std::string wanted = old;
        for (std::size_t i = 0; i < count; ++i)
            wanted.replace(i * apart + 1000, 4096, noise(4096, static_cast<unsigned>(i) + seed + 10));
        publish_pack_version(wanted, "2");
        return wanted;
    }

    // "p.pak" at `version` with these bytes, its chunk index beside it (as zarvo-publish writes
    // it), ranges answered; the index's bytes.
    std::string publish_pack_version(const std::string& bytes, const std::string& version) {
        Manifest manifest;
        manifest.version = version;
        manifest.packs = {publish_pack("p.pak", bytes, version)};
        server.set("/data/p.pak", Route{200, bytes, true, std::string::npos, "\"" + version + "\"", true});
        write_text(dir / "served", bytes);
        const std::string index = zarvo::sync::encode_chunk_index(
            {{}, bytes.size(), zarvo::sync::chunk_file(dir / "served").value()});
        server.set("/data/p.pak.chunks", index);
        publish(manifest);
        return index;
    }
};

TEST_F(PackDelta, AChangedPackCostsAboutWhatChanged) {
    const std::string old = noise(4u << 20, 1);
    const auto edited = [&](int kind) {
        std::string bytes = old;
        switch (kind) {
            case 0:  // ten scattered edits of 4 KiB
                for (std::size_t i = 0; i < 10; ++i)
                    bytes.replace(i * 400000 + 1000, 4096, noise(4096, i + 10));
                break;
            case 1: bytes.insert(0, noise(100000, 2)); break;  // inserted at the start
            case 2: bytes.erase(2u << 20, 200000); break;      // deleted in the middle
            case 3: bytes += noise(500000, 3); break;          // appended
            default: bytes = noise(old.size(), 4); break;      // everything changed
        }
        return bytes;
    };
    struct Row {
        const char* name;
        int kind;
        std::size_t at_most;  // pack bytes fetched
    } rows[] = {
        {"scattered", 0, 1u << 20},  // 4 MiB: ten chunks or so, about 70 KiB each
        {"insert", 1, 100000 + (256u << 10)}, {"delete", 2, 256u << 10},
        {"append", 3, 500000 + (256u << 10)}, {"everything", 4, (4u << 20) + 1},
    };
    // With the index kept beside the installed pack, and without it (the old copy is cut).
    for (const bool kept : {true, false}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (kept ? ", kept index" : ", old copy cut"));
            fs::remove_all(dir / "zarvo");
            const std::string first_index = publish_pack_version(old, "1");
            ASSERT_EQ(run_pass().back(), "completed 1");
            ASSERT_EQ(read_text(data_dir() / "p.pak.chunks"), first_index);
            if (!kept) fs::remove(data_dir() / "p.pak.chunks");
            const std::string wanted = edited(row.kind);
            const std::string index = publish_pack_version(wanted, "2");
            const std::size_t before = server.body_bytes_sent();
            EXPECT_EQ(run_pass().back(), "completed 2");
            EXPECT_EQ(read_text(data_dir() / "p.pak"), wanted);
            EXPECT_FALSE(fs::exists(data_dir() / "p.pak.download"));
            const std::size_t manifest = read_text(data_dir() / "manifest.pb").size();
            const std::size_t fetched = server.body_bytes_sent() - before - manifest - index.size();
            EXPECT_LE(fetched, row.at_most);
            if (row.kind == 4) {
                EXPECT_GE(fetched, wanted.size());
            }
            EXPECT_EQ(read_text(data_dir() / "p.pak.chunks"), index);
        }
    }
}

// A pack damaged on disk loses its kept index (which describes it undamaged): the repair cuts the
// copy and fetches only the damaged chunk.
TEST_F(PackDelta, ADamagedPackIsRepairedFromItsSoundChunks) {
    const std::string bytes = noise(4u << 20, 7);
    const std::string index = publish_pack_version(bytes, "1");
    ASSERT_EQ(run_pass().back(), "completed 1");
    std::string damaged = bytes;
    damaged[3u << 20] = static_cast<char>(damaged[3u << 20] ^ 1);
    write_text(data_dir() / "p.pak", damaged);
    const std::size_t before = server.body_bytes_sent();
    EXPECT_EQ(run_pass(),
              (std::vector<std::string>{"checking", "verifying", "downloading p.pak", "completed 1"}));
    EXPECT_EQ(read_text(data_dir() / "p.pak"), bytes);
    EXPECT_LE(server.body_bytes_sent() - before, index.size() + (256u << 10) + 1000);
    EXPECT_EQ(read_text(data_dir() / "p.pak.chunks"), index);
}

// No index, a hostile one, a server that ignores ranges, a cut assembly left on disk: the pass
// still ends with the exact new pack, with no error shown.
TEST_F(PackDelta, AnythingOffEndsWithTheWholePack) {
    const std::string old = noise(1u << 20, 5);
    std::string wanted = old;
    wanted.replace(300000, 1000, noise(1000, 6));
    struct Row {
        const char* name;
        std::function<void(PackDelta&, const std::string& index)> spoil;
    } rows[] = {
        {"no index",
         [](PackDelta& t, const std::string&) {
             t.server.set("/data/p.pak.chunks", Route{404, "no"});
         }},
        {"wrong digests",
         [](PackDelta& t, std::string index) {
             for (std::size_t at = 36 + 12; at < index.size(); at += 44)
                 index[at] = static_cast<char>(index[at] ^ 1);
             t.server.set("/data/p.pak.chunks", index);
         }},
        {"a huge count",
         [](PackDelta& t, std::string index) {
             index.replace(28, 8, std::string("\xff\xff\xff\xff\xff\xff\xff\x7f", 8));
             t.server.set("/data/p.pak.chunks", index);
         }},
        {"ranges ignored",
         [&wanted](PackDelta& t, const std::string&) {
             t.server.set("/data/p.pak", Route{200, wanted});
         }},
        {"a kept index that lies",  // it claims the old copy is the new pack already
         [](PackDelta& t, const std::string& index) { write_text(t.data_dir() / "p.pak.chunks", index); }},
        {"a cut assembly on disk",
         [&old](PackDelta& t, const std::string&) {
             write_text(t.data_dir() / "p.pak.download", old.substr(0, 5000));
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(dir / "zarvo");
        publish_pack_version(old, "1");
        ASSERT_EQ(run_pass().back(), "completed 1");
        const std::string index = publish_pack_version(wanted, "2");
        row.spoil(*this, index);
        EXPECT_EQ(run_pass(), (std::vector<std::string>{"checking", "downloading p.pak", "completed 2"}));
        EXPECT_EQ(read_text(data_dir() / "p.pak"), wanted);
        // An index is kept only when it describes the pack installed.
        if (fs::exists(data_dir() / "p.pak.chunks")) {
            EXPECT_EQ(read_text(data_dir() / "p.pak.chunks"), index);
        }
    }
}

// Two edits a short reused stretch apart come in one request: over a real link another request
// costs a round trip, far more than the reused bytes fetched again.
TEST_F(PackDelta, NearbyEditsComeInOneRequest) {
    const std::string old = noise(2u << 20, 11);
    publish_pack_version(old, "1");
    ASSERT_EQ(run_pass().back(), "completed 1");
    std::string wanted = old;
    wanted.replace(500000, 100, noise(100, 12));
    wanted.replace(640000, 100, noise(100, 13));
    publish_pack_version(wanted, "2");
    const int before = requests_for("/data/p.pak");
    EXPECT_EQ(run_pass().back(), "completed 2");
    EXPECT_EQ(read_text(data_dir() / "p.pak"), wanted);
    EXPECT_EQ(requests_for("/data/p.pak") - before, 1);
}

// Edits far apart are asked for together, not one round trip after another: the requests of the
// later ranges are out before the first answer is read, so they need connections of their own
// (this server answers one connection at a time; one range after another keeps one connection).
TEST_F(PackDelta, FarApartEditsAreAskedForTogether) {
    const std::string wanted = eight_far_edits(14);
    const int requests_before = requests_for("/data/p.pak");
    const int accepts_before = server.accepts();
    EXPECT_EQ(run_pass().back(), "completed 2");
    EXPECT_EQ(read_text(data_dir() / "p.pak"), wanted);
    EXPECT_EQ(requests_for("/data/p.pak") - requests_before, 8);
    EXPECT_GE(server.accepts() - accepts_before, 3);
}

// Over HTTP/1.1 a far server makes each turn of six ranges cost a round trip: once the link is
// measured (the first answers) and the turns left cost more than fetching the reused bytes, the
// rest of the pack comes in one request. Over a slow link the saved bytes win: the ranges go on.
TEST_F(PackDelta, ManyRangesFromAFarServerGiveWayToTheRestUnlessTheLinkIsSlow) {
    struct Row {
        const char* name;
        const char* kib_per_s;
        bool rest;
    };
    const std::string line = " more ranges would cost more round trips than the bytes they save\n";
    // Round trips long enough that a fast link here means any loopback, Wine's included.
    for (const Row& row : {Row{"fast link", "0", true}, Row{"slow link", "1024", false}}) {
        SCOPED_TRACE(row.name);
        fs::remove_all(dir / "zarvo");
        server.set_delay(std::chrono::milliseconds(0));
        env.set("ZARVO_MAX_DOWNLOAD_KIB_PER_S", "0");
        const std::string wanted = far_edits(15, 24, 330000, 8u << 20);
        server.set_delay(std::chrono::milliseconds(400));
        env.set("ZARVO_MAX_DOWNLOAD_KIB_PER_S", row.kib_per_s);
        const int before = requests_for("/data/p.pak");
        test_support::SaidLines said;
        EXPECT_EQ(run_pass().back(), "completed 2");
        EXPECT_EQ(read_text(data_dir() / "p.pak"), wanted);
        const int requests = requests_for("/data/p.pak") - before;
        if (row.rest) {
            // About a turn of ranges (eight in flight, and any sent before the first was timed),
            // then the rest.
            EXPECT_LE(requests, 12);
            EXPECT_NE(said.text().find("[sync] the rest of " + server.url("/data/p.pak") + " from byte "),
                      std::string::npos);
            EXPECT_NE(said.text().find(line), std::string::npos);
        } else {
            EXPECT_GT(requests, 16);  // a range per run of edits
            EXPECT_EQ(said.text().find(line), std::string::npos);
        }
    }
}

// A pass stopped while a delta runs (another pack failed before it in manifest order) leaves no
// partial download and no validator behind: the next pass does the delta, for a fraction of the
// pack, instead of resuming a whole download.
TEST_F(PackDelta, AStopDuringADeltaLeavesTheNextPassItsDelta) {
    const std::string wanted = eight_far_edits(9);
    const std::string old = read_text(data_dir() / "p.pak");  // version 1, installed
    Manifest manifest;
    manifest.version = "2";
    manifest.packs = {publish_pack("a.pak", "first", "2"),
                      {"p.pak", "2", hash::blake3_hex(wanted), wanted.size(), wanted.size(), ""}};
    server.set("/data/a.pak", Route{404, ""});
    publish(manifest);
    env.set("ZARVO_MAX_DOWNLOAD_KIB_PER_S", "64");  // the delta's ranges take seconds; the 404 comes at once
    EXPECT_EQ(run_pass().back(), "critical: GET " + server.url("/data/a.pak") + " returned 404 Not Found");
    EXPECT_FALSE(fs::exists(data_dir() / "p.pak.download"));
    EXPECT_FALSE(fs::exists(data_dir() / "p.pak.download.validator"));
    EXPECT_EQ(read_text(data_dir() / "p.pak"), old);

    env.set("ZARVO_MAX_DOWNLOAD_KIB_PER_S", "0");
    server.set("/data/a.pak", "first");
    const std::size_t before = server.body_bytes_sent();
    EXPECT_EQ(run_pass().back(), "completed 2");
    EXPECT_EQ(read_text(data_dir() / "p.pak"), wanted);
    EXPECT_LT(server.body_bytes_sent() - before, std::size_t{2} << 20);  // the delta, not the whole pack
}

// A served index of the right size whose digests are not the pack's is not kept beside a pack
// fetched whole either: the next change of the pack cuts the old copy instead of trusting it.
TEST_F(PackDelta, AnIndexThatDoesNotDescribeThePackIsNotKept) {
    const std::string bytes = noise(2u << 20, 8);
    std::string index = publish_pack_version(bytes, "1");
    index[36 + 44 * 3 + 12] = static_cast<char>(index[36 + 44 * 3 + 12] ^ 1);  // the fourth chunk's digest
    server.set("/data/p.pak.chunks", index);
    test_support::SaidLines said;
    EXPECT_EQ(run_pass().back(), "completed 1");
    EXPECT_EQ(read_text(data_dir() / "p.pak"), bytes);
    EXPECT_FALSE(fs::exists(data_dir() / "p.pak.chunks"));
    EXPECT_NE(
        said.text().find("[sync] not keeping the chunk index of 'p.pak': it does not describe the pack\n"),
        std::string::npos);
}

}  // namespace
