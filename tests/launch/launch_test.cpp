/*
 * Launches a small argument recorder in place of the game and compares what it wrote with the
 * exact text expected. The fixture points the application data folder and the record file into a
 * temporary directory, so a test begins with no client installed. Tests then build an install,
 * damage it or name a program through the environment, call launch_game, and check either the
 * record or the error text. The launched program is a separate process, so success is read by
 * waiting for the record and failure by its absence.
 */
#include "launch/launch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/fs.h"
#include "config/client_install.h"
#include "config/config.h"
#include "support/env_guard.h"
#include "support/programs.h"
#include "support/said_lines.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::write_text;

struct Launch : ::testing::Test {
    test_support::TempDir dir;
    test_support::EnvGuard env;
    // Initialised from dir, so dir has to stay declared above it: members are built in declaration
    // order.
    fs::path record = dir / "game-args.txt";

    Launch() {
        // The lookup of the install directory starts from APPDATA, which is why install_client
        // builds its tree under appdata/zarvo/client.
        env.set("APPDATA", common::path_to_utf8(dir / "appdata"));
        env.set("ZARVO_RECORD_FILE", common::path_to_utf8(record));
    }

    // The recorded client: the argument recorder copied into the install directory.
    void install_client() {
        // copy_file does not create parent folders, so bin has to exist first.
        fs::create_directories(dir / "appdata/zarvo/client/bin");
        fs::copy_file(test_support::record_args_program(), dir / "appdata/zarvo/client/bin/game");
        // The program is named relative to the install directory, so the whole folder can be
        // renamed, as the swap test does, and still describe its client.
        EXPECT_TRUE(config::write_client(*config::client_install_dir(), "1.0", "bin/game").ok());
    }

    // The comparison covers the whole record, so an added, missing or reordered argument fails it.
    // The cwd line expects the test's own working directory: the game inherits it and is not
    // started inside its install folder.
    std::string expected(const std::string& token, const std::string& auth = "https://auth.zarvo.online",
                         const std::string& database = "zarvo-server") {
        return "cwd=" + common::path_to_utf8(fs::current_path()) + "\narg=--session-token=" + token +
               "\narg=--server-url=https://maincloud.spacetimedb.com\narg=--auth-url=" + auth +
               "\narg=--database=" + database + "\n";
    }
};

TEST_F(Launch, StartsTheInstalledClientWithItsArguments) {
    install_client();
    // Spaces and quotes would split or alter the token if the command line were built without
    // quoting; the record must show it as one argument.
    ASSERT_TRUE(launcher::launch_game("tok en \"quoted\"").ok());
    EXPECT_EQ(test_support::wait_for_text(record), expected("tok en \"quoted\""));
}

// A kill between the two renames of a client swap left the old client beside its folder: the
// launch puts it back and starts it.
TEST_F(Launch, AnInterruptedSwapIsRestoredBeforeTheLaunch) {
    install_client();
    // Recreates the state after the first rename: the client has moved aside and nothing stands in
    // its place.
    fs::rename(dir / "appdata/zarvo/client", dir / "appdata/zarvo/.zarvo-client-old");
    ASSERT_TRUE(launcher::launch_game("t").ok());
    EXPECT_EQ(test_support::wait_for_text(record), expected("t"));
    EXPECT_TRUE(fs::exists(dir / "appdata/zarvo/client/client.toml"));
    EXPECT_FALSE(fs::exists(dir / "appdata/zarvo/.zarvo-client-old"));

    // One that cannot be put back stops the launch with its reason.
    fs::rename(dir / "appdata/zarvo/client", dir / "appdata/zarvo/.zarvo-client-old");
    // A 300-character name exceeds the 255 that common file systems allow for one path component,
    // so the rename back fails. The parent folder is unchanged, so the old client is still found
    // beside the target.
    env.set("ZARVO_CLIENT_DIR", common::path_to_utf8(dir / "appdata/zarvo" / std::string(300, 'x')));
    const auto failed = launcher::launch_game("t");
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error().starts_with(
        "No se pudo restaurar el cliente del juego: restoring the previous client: "))
        << failed.error();

    // GAME_EXECUTABLE is started all the same: nothing installed is what runs.
    env.set("GAME_EXECUTABLE", common::path_to_utf8(test_support::record_args_program()));
    // The first launch left a record with the same text; without this removal the wait below would
    // accept it as proof of the second launch.
    fs::remove(record);
    const test_support::SaidLines said_lines;
    ASSERT_TRUE(launcher::launch_game("t").ok());
    const std::string said = said_lines.text();
    EXPECT_EQ(test_support::wait_for_text(record), expected("t"));
    EXPECT_TRUE(said.starts_with("[config] restoring the previous client: ")) << said;
    EXPECT_NE(said.find("(starting GAME_EXECUTABLE all the same)"), std::string::npos) << said;
}

TEST_F(Launch, GameExecutableWinsAndSettingsReachTheGame) {
    env.set("GAME_EXECUTABLE", common::path_to_utf8(test_support::record_args_program()));
    // The closing slash is expected back unchanged in the argument: the setting is passed on as
    // written.
    env.set("ZARVO_AUTH_URL", "https://auth.local/");
    env.set("ZARVO_DATABASE", "otra");
    ASSERT_TRUE(launcher::launch_game("t").ok());
    EXPECT_EQ(test_support::wait_for_text(record), expected("t", "https://auth.local/", "otra"));
}

TEST_F(Launch, FailuresHaveTheirMessages) {
    auto none = launcher::launch_game("t");
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(),
              "No hay ningún cliente de juego instalado. Reinicia el launcher para actualizar.");

    install_client();
    const auto program = config::client_executable().value();
    // The description of the install stays behind, so the client is still found and the failure
    // comes from starting the program.
    fs::remove(program);
    auto deleted = launcher::launch_game("t");
    ASSERT_FALSE(deleted.ok());
    const std::string prefix = "No se pudo lanzar el juego '" + common::path_to_utf8(program) + "': ";
#if defined(_WIN32)
    // The system's own wording of "file not found" (Wine's differs from Windows').
    EXPECT_TRUE(deleted.error().starts_with(prefix)) << deleted.error();
    // File not found is error 2 on Windows and on POSIX systems alike, so the suffix can be
    // checked even where the wording varies.
    EXPECT_TRUE(deleted.error().ends_with(" (os error 2)")) << deleted.error();
#else
    EXPECT_EQ(deleted.error(), prefix + "No such file or directory (os error 2)");
#endif
    EXPECT_FALSE(fs::exists(record));

    // A NUL in the token would cut it (and on Windows every argument after it): refused.
    env.set("GAME_EXECUTABLE", common::path_to_utf8(test_support::record_args_program()));
    // The explicit length keeps all five bytes; built from the literal alone, the string would
    // stop at the NUL and hold just "ab".
    auto nul = launcher::launch_game(std::string("ab\0cd", 5));
    ASSERT_FALSE(nul.ok());
    EXPECT_EQ(nul.error(), "No se pudo lanzar el juego '" +
                               common::path_to_utf8(test_support::record_args_program()) +
                               "': an argument holds a NUL byte");
    // An absence cannot be waited for, so a wrongly started recorder gets 200 ms to write before
    // the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(record));
}

}  // namespace
