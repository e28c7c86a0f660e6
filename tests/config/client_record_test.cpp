/*
 * Each test points APPDATA at a temporary folder and checks how the client's folder is found and
 * how its client.toml record is written, read and restored. The folder comes from ZARVO_CLIENT_DIR
 * when that is usable, otherwise from the data root. write_client is handed a folder, whereas the
 * readers work it out from the environment as it stands at the call, so changing a variable
 * between calls redirects them.
 */
#include <gtest/gtest.h>

#include "common/fs.h"
#include "config/client_install.h"
#include "config/config.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace {

using test_support::EnvGuard;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

// dir is declared before env, so the guard is destroyed while the folder still exists.
// default_dir() builds the expected path without asking the config code and creates nothing.
struct Install {
    TempDir dir;
    EnvGuard env;
    Install() { env.set("APPDATA", common::path_to_utf8(dir.path())); }
    std::filesystem::path default_dir() const { return dir / "zarvo/client"; }
};

TEST(InstallDir, FollowsTheOverrideThenTheDataRoot) {
    Install install;
    EXPECT_EQ(config::client_install_dir(), install.default_dir());

    // The override is taken as it stands, surrounding spaces included.
    install.env.set("ZARVO_CLIENT_DIR", " games/zarvo ");
    EXPECT_EQ(config::client_install_dir(), std::filesystem::path(" games/zarvo "));

    // Set but empty is not the same as unset: it gives an empty path instead of falling back to
    // the data root.
    install.env.set("ZARVO_CLIENT_DIR", "");
    EXPECT_EQ(config::client_install_dir(), std::filesystem::path());

    // An override that cannot be read as Unicode counts as absent.
    install.env.set_invalid_unicode("ZARVO_CLIENT_DIR");
    EXPECT_EQ(config::client_install_dir(), install.default_dir());
#if defined(_WIN32)
    install.env.unset("ZARVO_CLIENT_DIR");
    install.env.unset("APPDATA");
    EXPECT_EQ(config::client_install_dir(), std::nullopt);
    EXPECT_EQ(config::read_client_version(), std::nullopt);
#endif
}

TEST(Record, RoundTripsAndCreatesTheInstallDir) {
    Install install;
    EXPECT_EQ(config::read_client(), std::nullopt);
    EXPECT_EQ(config::client_executable(), std::nullopt);

    ASSERT_TRUE(config::write_client(*config::client_install_dir(), "1.4.0", "bin\\game.exe").ok());
    // The backslash is doubled inside the TOML string and comes back as a single one when the
    // executable is read below.
    EXPECT_EQ(read_text(install.default_dir() / "client.toml"),
              "version = \"1.4.0\"\nexecutable = \"bin\\\\game.exe\"\n");
    EXPECT_EQ(config::read_client_version(), "1.4.0");
    EXPECT_EQ(config::client_executable(), install.default_dir() / "bin\\game.exe");
    EXPECT_FALSE(std::filesystem::exists(install.default_dir() / "client.toml.tmp"));
}

// Only a whole old client (it holds its record) is put back, and only where no client folder is.
TEST(Record, AnInterruptedSwapIsRestored) {
    Install install;
    // The old client is a neighbour of the client folder, both under zarvo. Restoring has three
    // outcomes: true when it was put back, false when there was nothing to restore or no room for
    // it, and an error when the attempt failed.
    const auto old_client = install.dir / "zarvo/.zarvo-client-old";
    write_text(old_client / "bin/game", "old");
    EXPECT_FALSE(config::restore_interrupted_client().value());  // no record: not a whole client
    ASSERT_TRUE(config::write_client(old_client, "1.0", "bin/game").ok());
    // This folder holds no record, yet its mere presence blocks the restore.
    write_text(install.default_dir() / "bin/game", "current");
    EXPECT_FALSE(config::restore_interrupted_client().value());  // a client folder is there
    std::filesystem::remove_all(install.default_dir());
    EXPECT_TRUE(config::restore_interrupted_client().value());
    EXPECT_EQ(read_text(install.default_dir() / "bin/game"), "old");
    EXPECT_EQ(config::read_client_version(), "1.0");
    EXPECT_FALSE(std::filesystem::exists(old_client));

    // A client folder that cannot be made (a name too long for the file system) is reported.
    write_text(old_client / "bin/game", "old");
    ASSERT_TRUE(config::write_client(old_client, "1.0", "bin/game").ok());
    // The override stays under zarvo so that the old client is still its neighbour and gets found.
    // A name of 300 characters exceeds the 255 that common file systems allow.
    install.env.set("ZARVO_CLIENT_DIR", common::path_to_utf8(install.dir / "zarvo" / std::string(300, 'x')));
    const auto failed = config::restore_interrupted_client();
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error().starts_with("restoring the previous client: ")) << failed.error();
}

TEST(Record, UsesTheOverrideFolderOnly) {
    Install install;
    install.env.set("ZARVO_CLIENT_DIR", common::path_to_utf8(install.dir / "elsewhere"));
    ASSERT_TRUE(config::write_client(*config::client_install_dir(), "2.0", "game").ok());
    EXPECT_TRUE(std::filesystem::exists(install.dir / "elsewhere/client.toml"));
    // Not even the parent of the default folder may appear while an override is in force.
    EXPECT_FALSE(std::filesystem::exists(install.dir / "zarvo"));
    EXPECT_EQ(config::client_executable(), install.dir / "elsewhere/game");
}

TEST(Record, EmptyOverrideMeansTheWorkingDirectory) {
    Install install;
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(install.dir.path());
    install.env.set("ZARVO_CLIENT_DIR", "");
    ASSERT_TRUE(config::write_client(*config::client_install_dir(), "3.0", "game").ok());
    const bool written = std::filesystem::exists(install.dir / "client.toml");
    const auto version = config::read_client_version();
    // The working directory belongs to the whole process, so results are collected first and it is
    // put back before the checks, and before the temporary folder is removed.
    std::filesystem::current_path(previous);
    EXPECT_TRUE(written);
    EXPECT_EQ(version, "3.0");
}

TEST(Record, ReadingRules) {
    struct Row {
        const char* name;
        const char* text;
        std::optional<std::string> version;
        bool has_executable;
    };
    // An empty version hides just the version, and a missing executable just the executable. A
    // wrong type, a syntax error or bad UTF-8 voids the whole record. No file named g is created,
    // so has_executable speaks of the record and not of the disk.
    const Row rows[] = {
        {"only a version", "version = \"1.0\"\n", "1.0", false},
        {"version of spaces counts", "version = \"  \"\nexecutable = \"g\"\n", "  ", true},
        {"empty version", "version = \"\"\nexecutable = \"g\"\n", std::nullopt, true},
        {"unknown keys ignored", "version = \"1\"\nexecutable = \"g\"\nother = 5\n", "1", true},
        {"version is a number", "version = 5\nexecutable = \"g\"\n", std::nullopt, false},
        {"syntax error", "version = \n", std::nullopt, false},
        {"not UTF-8", "version = \"\xff\"\nexecutable = \"g\"\n", std::nullopt, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Install install;
        write_text(install.default_dir() / "client.toml", row.text);
        EXPECT_EQ(config::read_client_version(), row.version);
        EXPECT_EQ(config::client_executable().has_value(), row.has_executable);
    }
}

TEST(Record, AnExecutableOutsideTheInstallDirIsRefused) {
    struct Row {
        const char* executable;
        bool allowed;
    };
    // Both slashes count as separators on every platform, and drive prefixes are refused even
    // without a slash, as in c:evil.exe. Two dots matter only as a whole path part, which is why
    // a..b/game is allowed.
    const Row rows[] = {
        {"game", true},
        {"bin/game", true},
        {"bin\\game.exe", true},
        {"./game", true},
        {"a..b/game", true},
        {"/usr/bin/evil", false},
        {"\\Windows\\evil.exe", false},
        {"C:\\Windows\\evil.exe", false},
        {"c:evil.exe", false},
        {"\\\\server\\share\\evil.exe", false},
        {"../evil", false},
        {"..\\evil.exe", false},
        {"bin/../../evil", false},
        {"bin\\..\\..\\evil", false},
        {"..", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.executable);
        Install install;
        // Writing accepts every row; the refusal comes when the executable is read back.
        ASSERT_TRUE(config::write_client(*config::client_install_dir(), "1.0", row.executable).ok());
        EXPECT_EQ(config::client_executable().has_value(), row.allowed);
    }
}

}  // namespace
