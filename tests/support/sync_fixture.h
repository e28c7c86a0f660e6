// What the sync tests share: a data root in a temp folder, a content server, a recording reporter
// and helpers that publish packs, manifests and client archives.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/fs.h"
#include "hash/hash.h"
#include "platform/platform.h"
#include "support/content_server.h"
#include "support/env_guard.h"
#include "support/host_shell.h"
#include "support/temp_dir.h"
#include "sync/manifest.h"
#include "sync/sync_event.h"
#include "sync/sync_pass.h"

namespace test_support {

using zarvo::sync::SyncEvent;

// One line per event; consecutive Downloading events of one file fold into one line.
inline std::vector<std::string> summarise(const std::vector<SyncEvent>& events) {
    using namespace zarvo::sync;
    std::vector<std::string> lines;
    for (const auto& event : events) {
        std::string line;
        if (std::holds_alternative<CheckingVersion>(event))
            line = "checking";
        else if (std::holds_alternative<VerifyingFiles>(event))
            line = "verifying";
        else if (std::holds_alternative<UpToDate>(event))
            line = "up to date";
        else if (const auto* d = std::get_if<Downloading>(&event))
            line = "downloading " + d->name;
        else if (const auto* i = std::get_if<Installing>(&event))
            line = "installing " + i->name;
        else if (const auto* c = std::get_if<Completed>(&event))
            line = "completed " + c->version;
        else if (const auto* e = std::get_if<Error>(&event))
            line = (e->critical ? "critical: " : "fallback: ") + e->message;
        else
            continue;  // a retry's wait: its [sync] line tells it
        if (lines.empty() || lines.back() != line || !line.starts_with("downloading ")) lines.push_back(line);
    }
    return lines;
}

inline std::string blob(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u + seed * 97u) >> 11);
    return bytes;
}

// Bytes without structure: blob's repeat themselves, and repeated content makes repeated chunks.
inline std::string noise(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

struct SyncFixture : ::testing::Test {
    TempDir dir;
    EnvGuard env;
    ContentServer server;
    std::vector<SyncEvent> events;
    zarvo::sync::Reporter reporter = [this](SyncEvent event) { events.push_back(std::move(event)); };
    signature::Keys trusted_keys;  // none: signatures are not looked at

    SyncFixture() { env.set("APPDATA", common::path_to_utf8(dir.path())); }

    std::filesystem::path data_dir() const { return dir / "zarvo/data"; }
    std::filesystem::path install_dir() const { return dir / "zarvo/client"; }

    // Serves the pack and returns its manifest entry.
    zarvo::sync::DataPack publish_pack(const std::string& name, const std::string& bytes,
                                       const std::string& version) {
        server.set("/data/" + name, bytes);
        // No chunk index beside it (an older tree; the delta tests publish theirs), answered with
        // an empty body so that byte counts stay the pack's.
        server.set("/data/" + name + ".chunks", test_support::Route{404, ""});
        return {name, version, hash::blake3_hex(bytes), bytes.size(), bytes.size(), ""};
    }

    void publish(const zarvo::sync::Manifest& manifest) {
        server.set("/manifest", zarvo::sync::encode_manifest(manifest));
    }

    // How many times the server was asked for `path`.
    int requests_for(const std::string& path) const {
        int count = 0;
        for (const auto& requested : server.requested()) count += requested == path;
        return count;
    }

    // Retries come quickly here: a route that fails, fails every time, and the tests that let one
    // heal (a cut, a 503) are about what happens, not about the waits.
    zarvo::sync::Tuning tuning{.first_retry_wait = std::chrono::milliseconds(20)};

    std::vector<std::string> run_pass() {
        events.clear();
        (void)zarvo::sync::run(server.url(), server.url(), reporter, trusted_keys, tuning);
        return summarise(events);
    }
};

// A client build in `folder` (a program and a data file, both marked with `tag`) packed by the
// real tools into `archive` (.tar.zst, .tar.gz, .tgz or .zip), large enough that a cut one is
// kept to resume, as real ones are.
inline void make_client_archive(const std::filesystem::path& folder, const std::filesystem::path& archive,
                                const std::string& tag) {
    write_text(folder / "bin/game", "#!/bin/sh\necho " + tag + "\n");
    write_text(folder / ("data/client-" + tag + ".dat"), noise(150000, tag.size()));
    std::filesystem::permissions(folder / "bin/game", std::filesystem::perms(0755));
    const std::string src = host_path(folder);
    const std::string out = host_path(archive);
    std::string command;
    if (out.ends_with(".tar.zst"))
        command = "tar --zstd -cf '" + out + "' -C '" + src + "' .";
    else if (out.ends_with(".zip"))
        command = "cd '" + src + "' && zip -q -r -y '" + out + "' .";
    else
        command = "tar -czf '" + out + "' -C '" + src + "' .";
    ASSERT_EQ(run_host(command), 0) << command;
}

}  // namespace test_support
