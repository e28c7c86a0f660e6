// Transient failures heal within the pass: the transfer is tried again, resuming from the kept
// bytes, and the screen shows nothing of it (the taskbar shows the wait); refusals and wrong content end the
// pass as before, and no retry loop goes past its bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "support/said_lines.h"
#include "support/sync_fixture.h"

namespace {

using test_support::blob;
using test_support::read_text;
using test_support::Route;
using zarvo::sync::Manifest;

struct Retries : test_support::SyncFixture {
    std::string body = blob(1u << 20, 5);

    // One pack "p" served with a strong ETag and ranges.
    Route whole() const { return Route{200, body, true, std::string::npos, "\"p\"", true}; }

    void publish_one() {
        Manifest manifest;
        manifest.version = "1";
        manifest.packs.push_back(publish_pack("p", body, "1"));
        server.set("/data/p", whole());
        publish(manifest);
    }

    std::size_t count(const std::string& text, const std::string& part) const {
        std::size_t found = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
        return found;
    }
};

// A cut at 60 %, a 503 that asks for a second, a 502 twice: the pass ends "completed" with no
// error event, each retry said once in the log, and a cut body resumed (the server sends the
// pack once and the 40 % again, not twice).
TEST_F(Retries, TransientFailuresHealWithinThePass) {
    publish_one();
    Route cut = whole();
    cut.cut_after = body.size() * 6 / 10;
    Route busy{503, "busy"};
    busy.retry_after = "1";
    struct Case {
        const char* name;
        std::vector<Route> faults;
        const char* said;
    };
    const std::vector<Case> cases = {
        {"cut at 60 %", {cut}, "(1 of 3): reading "},
        {"503 with Retry-After", {busy}, "in 1000 ms (1 of 3): GET "},
        {"502 twice", {Route{502, "bad gateway"}, Route{502, "bad gateway"}}, "(2 of 3): GET "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(data_dir());
        for (const auto& fault : c.faults) server.set_once("/data/p", fault);
        const test_support::SaidLines said;
        const std::size_t before = server.body_bytes_sent();
        const auto lines = run_pass();
        EXPECT_EQ(lines.back(), "completed 1");
        for (const auto& line : lines)
            EXPECT_FALSE(line.starts_with("critical") || line.starts_with("fallback"));
        EXPECT_EQ(read_text(data_dir() / "p"), body);
        EXPECT_EQ(count(said.text(), "[sync] retrying " + server.url("/data/p")), c.faults.size())
            << said.text();
        // Each wait is an event too: the window's taskbar shows it.
        EXPECT_EQ(static_cast<std::size_t>(std::count(events.begin(), events.end(),
                                                      zarvo::sync::SyncEvent{zarvo::sync::Retrying{}})),
                  c.faults.size());
        EXPECT_NE(said.text().find(c.said), std::string::npos) << said.text();
        const std::size_t sent = server.body_bytes_sent() - before;
        if (c.faults.front().cut_after != std::string::npos) {
            EXPECT_LT(sent, body.size() * 3 / 2);
        }
    }
}

// What is no passing fault ends the pass at once, asked once: a 404, a 403, a 410, a pack whose
// bytes are not the manifest's. A 503 that never passes is asked 1 + 3 times, then ends it with
// the same words as without retries.
TEST_F(Retries, RefusalsAreNotRetriedAndRetriesHaveABound) {
    publish_one();
    struct Case {
        Route route;
        int asked;
        std::string last;
    };
    const std::vector<Case> cases = {
        {Route{404, ""}, 1, "critical: GET " + server.url("/data/p") + " returned 404 Not Found"},
        {Route{403, ""}, 1, "critical: GET " + server.url("/data/p") + " returned 403 Forbidden"},
        {Route{410, ""}, 1, "critical: GET " + server.url("/data/p") + " returned 410 Gone"},
        {Route{503, "busy"}, 4,
         "critical: GET " + server.url("/data/p") + " returned 503 Service Unavailable"},
        {Route{200, blob(1u << 20, 6)}, 1, "critical: checksum mismatch for 'p': expected "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.last);
        std::filesystem::remove_all(data_dir());
        server.set("/data/p", c.route);
        const int before = requests_for("/data/p");
        const auto lines = run_pass();
        EXPECT_TRUE(lines.back().starts_with(c.last)) << lines.back();
        EXPECT_EQ(requests_for("/data/p") - before, c.asked);
    }
}

// The manifest heals the same way: a 503 and then the manifest is no reason for the fallback.
TEST_F(Retries, TheManifestIsRetriedToo) {
    publish_one();
    server.set_once("/manifest", Route{503, "busy"});
    const test_support::SaidLines said;
    EXPECT_EQ(run_pass().back(), "completed 1");
    EXPECT_NE(said.text().find("[sync] retrying " + server.url("/manifest")), std::string::npos)
        << said.text();
}

// Mirrors: a main host that is down (refused) hands the manifest, the packs and the client over
// to the mirror; a pack the main host cannot deliver comes from the mirror while the rest still
// come from the main host; with every host down, the usual fallback names the main host's failure.
TEST_F(Retries, MirrorsStandInForAHostThatCannotDeliver) {
    publish_one();
    std::string closed_url;
    {
        test_support::RawServer closed([](test_support::RawConnection&) {});
        closed_url = closed.url("");
    }
    const auto pass_from = [&](const std::string& sync_url) {
        events.clear();
        (void)zarvo::sync::run(sync_url, sync_url, reporter, trusted_keys, tuning);
        return test_support::summarise(events);
    };

    env.set("ZARVO_MIRRORS", server.url());
    {
        const test_support::SaidLines said;
        EXPECT_EQ(pass_from(closed_url).back(), "completed 1");
        EXPECT_EQ(read_text(data_dir() / "p"), body);
        EXPECT_NE(said.text().find("[sync] trying mirror " + server.url() +
                                   " for the manifest: GET /manifest failed: "),
                  std::string::npos)
            << said.text();
    }

    std::filesystem::remove_all(data_dir());
    test_support::ContentServer mirror;
    mirror.set("/data/p", whole());
    server.set("/data/p", Route{404, ""});
    env.set("ZARVO_MIRRORS", closed_url + " " + mirror.url());
    EXPECT_EQ(run_pass().back(), "completed 1");
    EXPECT_EQ(read_text(data_dir() / "p"), body);
    // The pack, and then the index to keep beside it, from where the pack came.
    EXPECT_EQ(mirror.requested(), (std::vector<std::string>{"/data/p", "/data/p.chunks"}));

    std::filesystem::remove_all(data_dir());
    env.set("ZARVO_MIRRORS", closed_url);
    const auto lines = pass_from(closed_url);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(
        lines.back().starts_with("fallback: Servidor no disponible, usando datos en caché. (GET /manifest "
                                 "failed: "))
        << lines.back();
}

// A main host that is down is learned once per pass: with a mirror up, 60 packs cost the dead
// host one wait in all, not one per pack (the silent host receives one request, the manifest's),
// and the pass ends within half as long again as the mirror alone, plus 8 s. The bound is the
// promise of the README, not a measure of speed.
TEST_F(Retries, ADeadHostIsLearnedOncePerPassAndTheMirrorTakesOver) {
    Manifest manifest;
    manifest.version = "1";
    test_support::ContentServer mirror;
    for (int i = 0; i < 60; ++i) {
        const std::string name = "p" + std::to_string(i);
        const std::string bytes = blob(16u << 10, static_cast<unsigned>(i));
        manifest.packs.push_back(publish_pack(name, bytes, "1"));
        mirror.set("/data/" + name, bytes);
        mirror.set("/data/" + name + ".chunks", Route{404, ""});
    }
    mirror.set("/manifest", zarvo::sync::encode_manifest(manifest));
    using Clock = std::chrono::steady_clock;
    const auto pass_from = [&](const std::string& sync_url) {
        std::filesystem::remove_all(data_dir());
        events.clear();
        const auto start = Clock::now();
        // The product's waits: the first retry after about a second, as players get them.
        (void)zarvo::sync::run(sync_url, sync_url, reporter, trusted_keys, zarvo::sync::Tuning{});
        const auto took = Clock::now() - start;
        EXPECT_EQ(test_support::summarise(events).back(), "completed 1");
        return took;
    };

    env.set("ZARVO_MIRRORS", "");
    const auto alone = pass_from(mirror.url());
    std::string refused_url;
    {
        test_support::RawServer closed([](test_support::RawConnection&) {});
        refused_url = closed.url("");
    }
    std::atomic<bool> hang_up{false};
    test_support::RawServer silent([&hang_up](test_support::RawConnection& c) {
        while (!hang_up) c.pause_ms(50);
    });
    struct Case {
        const char* name;
        std::string main;
    };
    for (const Case& c :
         {Case{"refusing", refused_url}, Case{"accepting and never answering", silent.url("")}}) {
        SCOPED_TRACE(c.name);
        env.set("ZARVO_MIRRORS", mirror.url());
        const test_support::SaidLines said;
        const auto took = pass_from(c.main);
        EXPECT_LT(took, alone * 3 / 2 + std::chrono::seconds(8))
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        EXPECT_EQ(count(said.text(), "[sync] trying mirror "), 1u) << said.text();
        EXPECT_EQ(count(said.text(), "[sync] retrying " + c.main), 0u) << said.text();
        for (int i = 0; i < 60; ++i)
            EXPECT_TRUE(std::filesystem::exists(data_dir() / ("p" + std::to_string(i))));
    }
    EXPECT_EQ(silent.requests().size(), 1u);
    hang_up = true;
}

// Without a mirror, a sync server that is down or silent leads to the fallback within 40 s.
TEST_F(Retries, WithoutAMirrorADeadHostFallsBackWithinTheBudget) {
    std::atomic<bool> hang_up{false};
    test_support::RawServer silent([&hang_up](test_support::RawConnection& c) {
        while (!hang_up) c.pause_ms(50);
    });
    const auto start = std::chrono::steady_clock::now();
    (void)zarvo::sync::run(silent.url(""), silent.url(""), reporter, trusted_keys, zarvo::sync::Tuning{});
    const auto took = std::chrono::steady_clock::now() - start;
    hang_up = true;
    const auto lines = test_support::summarise(events);
    EXPECT_TRUE(
        lines.back().starts_with("fallback: Servidor no disponible, usando datos en caché. (GET "
                                 "/manifest failed: Operation timed out after 30000 milliseconds)"))
        << lines.back();
    EXPECT_LT(took, std::chrono::seconds(40));
    EXPECT_EQ(silent.requests().size(), 1u);
}

// A manifest taken from a mirror brings its packs from that mirror, though the main host (whose
// manifest did not count) still serves files.
TEST_F(Retries, PacksComeFromTheHostWhoseManifestWasAccepted) {
    Manifest manifest;
    manifest.version = "1";
    manifest.packs.push_back(publish_pack("p", body, "1"));
    server.set("/data/p", whole());
    test_support::ContentServer mirror;
    mirror.set("/manifest", zarvo::sync::encode_manifest(manifest));
    mirror.set("/data/p", whole());
    mirror.set("/data/p.chunks", Route{404, ""});
    server.set("/manifest", Route{404, ""});
    env.set("ZARVO_MIRRORS", mirror.url());
    EXPECT_EQ(run_pass().back(), "completed 1");
    EXPECT_EQ(read_text(data_dir() / "p"), body);
    EXPECT_EQ(requests_for("/data/p"), 0);
    EXPECT_EQ(mirror.requested(), (std::vector<std::string>{"/manifest", "/data/p", "/data/p.chunks"}));
}

// A pack whose bytes fail their checksum on one host (a mirror one version behind, a host in the
// middle of an upload) comes from the next host before it is an error.
TEST_F(Retries, WrongBytesOnOneHostComeRightFromTheNext) {
    publish_one();
    server.set("/data/p", Route{200, blob(1u << 20, 9)});
    test_support::ContentServer mirror;
    mirror.set("/data/p", whole());
    env.set("ZARVO_MIRRORS", mirror.url());
    const test_support::SaidLines said;
    EXPECT_EQ(run_pass().back(), "completed 1");
    EXPECT_EQ(read_text(data_dir() / "p"), body);
    EXPECT_NE(said.text().find("[sync] trying mirror " + mirror.url() + " for 'p': checksum mismatch for "),
              std::string::npos)
        << said.text();
}

}  // namespace
