// The framework layer's tests share one world: an install layout in a temporary folder, a fake
// updater (the argument recorder under the name Update.exe) and feeds and packages from the
// local server.
#pragma once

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

namespace selfupdate_test {

namespace fs = std::filesystem;
using namespace selfupdate;
using test_support::read_text;
using test_support::write_text;

// The same text serves as the installed sq.version and as a package's .nuspec. `extra` goes in
// unescaped after mainExe, so it has to be well-formed XML.
inline std::string app_manifest(const std::string& version, const std::string& extra = "") {
    return "<?xml version=\"1.0\"?><package><metadata><id>zarvo</id><version>" + version +
           "</version><mainExe>zarvo-launcher</mainExe>" + extra + "</metadata></package>";
}

// `dir` is declared first because root, exe and record are built from it, and members are
// initialised in declaration order.
struct Layout : ::testing::Test {
    test_support::TempDir dir;
    test_support::EnvGuard env;
    test_support::ContentServer server;
    fs::path root = dir / "Zarvo";
    fs::path exe = root / "current" / "zarvo-launcher";
    fs::path record = dir / "updater-record.txt";
    // Waits the update manager asked for, noted instead of slept.
    std::vector<std::chrono::milliseconds> pauses;
    // -1 means the exit callback has not run; a hand-over reports 0.
    int exit_status = -1;

    void SetUp() override {
        write_text(root / "current/sq.version", app_manifest("1.2.0"));
        write_text(exe, "launcher");
        fs::create_directories(root);
        // Without overwrite_existing, copy_file throws when Update.exe is already there.
        fs::copy_file(test_support::record_args_program(), root / "Update.exe",
                      fs::copy_options::overwrite_existing);
        env.set("XDG_DATA_HOME", common::path_to_utf8(dir / "local"));
        env.set("ZARVO_RECORD_FILE", common::path_to_utf8(record));
    }

    UpdateManager manager() {
        auto opened = open_update_manager(exe, server.url("/launcher/win"),
                                          {.response = std::chrono::milliseconds(2000),
                                           .read = std::chrono::milliseconds(2000),
                                           .whole_body = std::chrono::milliseconds(4000)});
        EXPECT_TRUE(opened.ok()) << opened.error().text();
        UpdateManager m = std::move(opened).value();
        // The callback captures this fixture, so the manager must not outlive the test.
        m.pause = [this](std::chrono::milliseconds d) { pauses.push_back(d); };
        return m;
    }

    // A package: a ZIP with its .nuspec manifest and an updater, made by the zip tool.
    std::string make_package(const std::string& version, const std::string& name) {
        // The archive is written beside the source folder, not inside it, so it cannot pack
        // itself. zip adds to an archive that already exists, so give each package in a test its
        // own name.
        const fs::path src = dir / ("pkg-" + name);
        write_text(src / "zarvo.nuspec", app_manifest(version));
        write_text(src / "lib/zarvo-launcher", "launcher " + version);
        write_text(src / "Update.exe", "updater from " + version);
        const fs::path out = dir / name;
        const std::string command =
            "cd '" + test_support::host_path(src) + "' && zip -q -r '" + test_support::host_path(out) + "' .";
        EXPECT_EQ(test_support::run_host(command), 0);
        return read_text(out);
    }

    // The hash and size come from the very bytes served, so the asset verifies until a test alters
    // it.
    Asset serve(const std::string& version, const std::string& type, const std::string& name) {
        const std::string bytes = make_package(version, name);
        server.set("/launcher/win/" + name, bytes);
        return Asset{"zarvo", version, type, name, "", hash::sha256_hex(bytes), bytes.size(), "", ""};
    }

    // The download's failure, if it fails.
    std::optional<UpdateError> download(const UpdateManager& m, const UpdateInfo& info) {
        // Empty means success, so tests write ASSERT_FALSE(download(...)) for a download that
        // works.
        auto done = download_update(m, info);
        if (done.ok()) return std::nullopt;
        return done.error();
    }

    // The updater is a separate process, so this polls for its record for up to 100 x 50 ms = 5 s.
    // Remove an old record before a second launch, or the wait ends at once with the earlier run's
    // text.
    std::string recorded() {
        for (int i = 0; i < 100 && !fs::exists(record); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return read_text(record);
    }
};

}  // namespace selfupdate_test
