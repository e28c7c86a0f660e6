// Packs fetched side by side against the in-process server: connections, the order the window
// sees, a failure among many, resumes, and the shared download limit.
#include <gtest/gtest.h>

#include <chrono>

#include "support/said_lines.h"
#include "support/sync_fixture.h"

namespace {

using test_support::blob;
using test_support::read_text;
using test_support::Route;
using test_support::write_text;
using zarvo::sync::DataPack;
using zarvo::sync::Downloading;
using zarvo::sync::Manifest;
namespace fs = std::filesystem;

struct PackDownloads : test_support::SyncFixture {
    std::vector<std::string> bodies;

    // `count` packs "p0".."pN" of `size` bytes, served with a strong ETag and ranges.
    Manifest publish_many(std::size_t count, std::size_t size) {
        Manifest manifest;
        manifest.version = "1";
        for (std::size_t i = 0; i < count; ++i) {
            bodies.push_back(blob(size, static_cast<unsigned>(i + 1)));
            const std::string name = "p" + std::to_string(i);
            manifest.packs.push_back(publish_pack(name, bodies.back(), "1"));
            server.set("/data/" + name,
                       Route{200, bodies.back(), true, std::string::npos, "\"" + name + "\"", true});
        }
        publish(manifest);
        return manifest;
    }
};

TEST_F(PackDownloads, PacksGoSideBySideAndTheWindowFollowsManifestOrder) {
    const Manifest manifest = publish_many(12, 1u << 20);
    EXPECT_EQ(run_pass().back(), "completed 1");
    EXPECT_GT(server.accepts(), 1);
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        EXPECT_EQ(requests_for("/data/p" + std::to_string(i)), 1);
        EXPECT_EQ(read_text(data_dir() / ("p" + std::to_string(i))), bodies[i]);
    }
    // One pack after another in manifest order, each ending at its size before the next begins.
    std::vector<Downloading> seen;
    for (const auto& event : events) {
        if (const auto* downloading = std::get_if<Downloading>(&event)) seen.push_back(*downloading);
    }
    std::size_t current = 0;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        while (current < manifest.packs.size() && seen[i].name != manifest.packs[current].name) {
            ASSERT_EQ(seen[i - 1].done, 1u << 20) << "left before its end: " << seen[i - 1].name;
            ++current;
        }
        ASSERT_LT(current, manifest.packs.size()) << "out of order: " << seen[i].name;
        EXPECT_LE(seen[i].done, seen[i].total);
    }
    EXPECT_EQ(current, manifest.packs.size() - 1);
    EXPECT_EQ(seen.back().done, 1u << 20);
}

// One transfer fails: the pass ends with its failure, nothing is recorded, the others stop and
// what they kept resumes at the next start.
TEST_F(PackDownloads, OneFailingTransferEndsThePassAndTheRestResumes) {
    publish_many(10, 300000);
    server.set("/data/p4", Route{500, "down"});
    EXPECT_EQ(run_pass().back(),
              "critical: GET " + server.url("/data/p4") + " returned 500 Internal Server Error");
    EXPECT_FALSE(fs::exists(data_dir() / "version.txt"));
    for (const auto& entry : fs::directory_iterator(data_dir())) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".download")) {
            EXPECT_TRUE(fs::exists(data_dir() / (name + ".validator"))) << name;
        }
    }
    server.set("/data/p4", Route{200, bodies[4], true, std::string::npos, "\"p4\"", true});
    EXPECT_EQ(run_pass().back(), "completed 1");
    for (std::size_t i = 0; i < bodies.size(); ++i)
        EXPECT_EQ(read_text(data_dir() / ("p" + std::to_string(i))), bodies[i]);
}

// With transfers side by side the error shown is the earliest pack's in manifest order, as one pack
// at a time would show it: a later pack's quick refusal neither hides nor stops it.
TEST_F(PackDownloads, TheEarliestPacksFailureIsTheOneReported) {
    publish_many(6, 300000);
    server.set("/data/p1", Route{200, bodies[1], true, 200000});  // cut after two thirds
    server.set("/data/p4", Route{404, ""});
    env.set("ZARVO_MAX_DOWNLOAD_KIB_PER_S", "1024");  // p4's answer comes long before p1's cut
    const std::string last = run_pass().back();
    EXPECT_TRUE(last.starts_with("critical: reading " + server.url("/data/p1") + ": ")) << last;
    EXPECT_EQ(read_text(data_dir() / "p0"), bodies[0]);  // before the failure: it went on to its end
}

// Two packs cut by earlier passes both continue in one pass: only their missing bytes are sent.
TEST_F(PackDownloads, TwoCutPacksResumeInOnePass) {
    const Manifest manifest = publish_many(2, 1u << 20);
    const std::size_t kept = 400000;
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string name = "p" + std::to_string(i);
        write_text(data_dir() / (name + ".download"), bodies[i].substr(0, kept));
        write_text(data_dir() / (name + ".download.validator"), "\"" + name + "\"");
    }
    const std::size_t before = server.body_bytes_sent();
    EXPECT_EQ(run_pass().back(), "completed 1");
    EXPECT_EQ(server.body_bytes_sent() - before,
              zarvo::sync::encode_manifest(manifest).size() + 2 * ((1u << 20) - kept));
    for (std::size_t i = 0; i < 2; ++i)
        EXPECT_EQ(read_text(data_dir() / ("p" + std::to_string(i))), bodies[i]);
}

// The limit holds for all transfers together: 1 MiB in four packs at 512 KiB/s takes about two
// seconds however many run at once. At the least 1.5 s: the limit's 250 ms burst comes first, and
// the last piece (a quarter second's worth) is let in before its time is spent; the bound leaves
// the clocks 100 ms of slack below that floor, far above the milliseconds an unlimited pass takes.
// A value that is not a number is said and ignored.
TEST_F(PackDownloads, TheLimitIsSharedByAllTransfers) {
    publish_many(4, 256u << 10);
    env.set("ZARVO_MAX_DOWNLOAD_KIB_PER_S", "512");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run_pass().back(), "completed 1");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));

    fs::remove_all(data_dir());
    env.set("ZARVO_MAX_DOWNLOAD_KIB_PER_S", "fast");
    const test_support::SaidLines said;
    EXPECT_EQ(run_pass().back(), "completed 1");
    EXPECT_NE(
        said.text().find("[config] ignoring ZARVO_MAX_DOWNLOAD_KIB_PER_S 'fast': not a non-negative whole "
                         "number of KiB/s\n"),
        std::string::npos)
        << said.text();
}

}  // namespace
