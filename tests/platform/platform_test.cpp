/*
 * Exercises the platform layer against the real system: environment lookups, data folders, child
 * processes, file locks, and atomic or recursive file operations. Process cases set variables that
 * a helper program reads, then check the record it writes or the status it exits with. File cases
 * work in a temporary folder of their own and look at what is left on disk as well as at the
 * returned result. Link, FIFO and XDG cases are built only outside Windows.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "common/fs.h"
#include "support/env_guard.h"
#include "support/programs.h"
#include "support/temp_dir.h"

namespace {

using test_support::EnvGuard;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

TEST(Environment, ReadsUnicodeTextAndRejectsInvalidValues) {
    EnvGuard env;
    env.set("ZARVO_DATABASE", "base de datos \xc3\xb1");
    EXPECT_EQ(platform::get_env("ZARVO_DATABASE"), "base de datos \xc3\xb1");
    env.set("ZARVO_DATABASE", "");
    EXPECT_EQ(platform::get_env("ZARVO_DATABASE"), "");
    // Text that cannot be decoded gives nullopt, just like an unset variable, so a caller cannot
    // tell the two apart.
    env.set_invalid_unicode("ZARVO_DATABASE");
    EXPECT_EQ(platform::get_env("ZARVO_DATABASE"), std::nullopt);
    env.unset("ZARVO_DATABASE");
    EXPECT_EQ(platform::get_env("ZARVO_DATABASE"), std::nullopt);
}

TEST(DataFolders, AppDataWinsOnEveryPlatform) {
    EnvGuard env;
    env.set("APPDATA", "roaming-here");
    EXPECT_EQ(platform::roaming_data_dir(), std::filesystem::path("roaming-here"));
    // An unreadable APPDATA counts as absent. Elsewhere the lookup moves on to XDG_DATA_HOME; on
    // Windows the roaming folder is then unknown, though the local one is still found.
    env.set_invalid_unicode("APPDATA");
#if defined(_WIN32)
    EXPECT_EQ(platform::roaming_data_dir(), std::nullopt);
    EXPECT_TRUE(platform::local_data_dir().has_value());
#else
    env.set("XDG_DATA_HOME", "/xdg/data");
    EXPECT_EQ(platform::roaming_data_dir(), std::filesystem::path("/xdg/data"));
    EXPECT_EQ(platform::local_data_dir(), std::filesystem::path("/xdg/data"));
#endif
}

#if !defined(_WIN32)
TEST(DataFolders, FallBackToTheXdgDataHome) {
    EnvGuard env;
    // The result below needs APPDATA and a usable XDG_DATA_HOME to be absent, since both rank
    // above HOME.
    env.set("HOME", "/home/ana");
    EXPECT_EQ(platform::roaming_data_dir(), std::filesystem::path("/home/ana/.local/share"));
    // Only an absolute XDG_DATA_HOME is honoured; a relative one is passed over and the folder
    // under HOME is used again.
    env.set("XDG_DATA_HOME", "relative/ignored");
    EXPECT_EQ(platform::roaming_data_dir(), std::filesystem::path("/home/ana/.local/share"));
    env.unset("XDG_DATA_HOME");
    env.set("HOME", "");
    EXPECT_EQ(platform::roaming_data_dir(), std::nullopt);
}
#endif

TEST(Process, StartsAProgramWithEachArgumentIntact) {
    TempDir dir;
    EnvGuard env;
    const auto record = dir / "record.txt";
    // The child inherits this variable and writes its record to the file it names, so it must be
    // set before the start.
    env.set("ZARVO_RECORD_FILE", common::path_to_utf8(record));
    // Accented text survives the trip both ways (on Windows: CreateProcessW out, the wide command
    // line back in, where argv would be in the ANSI code page).
    const std::vector<std::string> args = {
        "--session-token=a b \"c\"", "", "back\\slash\\", "x", "Jos\xc3\xa9 Mu\xc3\xb1oz", "\xe2\x9a\x94"};
    // Spaces, inner quotes and a trailing backslash are what a single Windows command line garbles
    // unless each argument is quoted with care.
    ASSERT_TRUE(platform::start_process(test_support::record_args_program(), args).ok());

    // The child also reports its working folder, which must be the one this process is in.
    const std::string expected = "cwd=" + common::path_to_utf8(std::filesystem::current_path()) +
                                 "\narg=--session-token=a b \"c\"\narg=\narg=back\\slash\\\narg=x\n"
                                 "arg=Jos\xc3\xa9 Mu\xc3\xb1oz\narg=\xe2\x9a\x94\n";
    // start_process() does not wait for the child to end, so the record may not exist yet and has
    // to be waited for.
    EXPECT_EQ(test_support::wait_for_text(record), expected);
}

TEST(Process, AnArgumentWithANulIsRefused) {
    TempDir dir;
    EnvGuard env;
    env.set("ZARVO_RECORD_FILE", common::path_to_utf8(dir / "record.txt"));
    // The explicit length 3 keeps the NUL inside the string; built from the bare literal it would
    // stop at "b".
    auto started =
        platform::start_process(test_support::record_args_program(), {"a", std::string("b\0c", 3)});
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), "an argument holds a NUL byte");
    auto run = platform::run_process(test_support::record_args_program(), {std::string("\0", 1)});
    EXPECT_FALSE(run.ok());
    // A child started by mistake would need a moment to write its record; checking at once could
    // miss it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(std::filesystem::exists(dir / "record.txt"));
}

TEST(Process, RunReportsTheExitStatus) {
    EnvGuard env;
    env.set("ZARVO_RECORD_STATUS", "7");
    // run_process() waits for the child. A nonzero exit is still a successful result, with the
    // status as its value: 7 here, not an error.
    auto status = platform::run_process(test_support::record_args_program(), {});
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(status.value(), 7);
}

TEST(Process, AMissingProgramFailsWithTheSystemError) {
    TempDir dir;
    // The failure comes back from the start itself, not later as the exit status of a child.
    auto started = platform::start_process(dir / "no-such-game", {});
    ASSERT_FALSE(started.ok());
#if defined(_WIN32)
    // Windows words its messages in the system's language, so only the code is compared.
    EXPECT_NE(started.error().find("(os error 2)"), std::string::npos) << started.error();
#else
    EXPECT_EQ(started.error(), "No such file or directory (os error 2)");
#endif
}

TEST(Process, IdAndExecutablePathDescribeThisProcess) {
    EXPECT_NE(platform::process_id(), 0u);
    auto path = platform::executable_path();
    ASSERT_TRUE(path.ok());
    EXPECT_TRUE(path.value().is_absolute());
    // stem() drops ".exe", so one name fits both platforms; renaming the test binary breaks this
    // line.
    EXPECT_EQ(path.value().stem(), "platform_test");
}

TEST(FileLock, IsExclusiveUntilReleased) {
    TempDir dir;
    {
        // The lock lives as long as `first`. A second attempt is refused even within the same
        // process, and the end of the block releases it.
        auto first = platform::lock_file(dir / ".lock");
        ASSERT_TRUE(first.ok()) << first.error();
        EXPECT_FALSE(platform::lock_file(dir / ".lock").ok());
    }
    EXPECT_TRUE(platform::lock_file(dir / ".lock").ok());
}

// A lock file is the launcher's own name: a link (to a file elsewhere, or dangling), a folder or a
// FIFO found there is replaced by a real lock, which then keeps a second holder out, and what a
// link pointed to is untouched.
TEST(FileLock, WhatIsPlantedAtItsNameIsReplaced) {
    namespace fs = std::filesystem;
    TempDir dir;
    write_text(dir / "victim", "mine");
    struct Row {
        const char* name;
        // Called with the lock's path after that path has been cleared, so each row starts from
        // nothing.
        std::function<void(const fs::path&)> plant;
    };
    std::vector<Row> rows = {
        {"empty folder", [](const fs::path& at) { fs::create_directories(at); }},
    };
#if !defined(_WIN32)
    // Links need a privilege on Windows (and Wine has none); FIFOs are not files there.
    rows.push_back({"folder with a file", [](const fs::path& at) { write_text(at / "inside", "x"); }});
    rows.push_back({"link", [&dir](const fs::path& at) { fs::create_symlink(dir / "victim", at); }});
    rows.push_back(
        {"dangling link", [&dir](const fs::path& at) { fs::create_symlink(dir / "nowhere", at); }});
    // Opening a FIFO can block until its other end is opened, so this row could hang if the lock
    // code opened it without care.
    rows.push_back({"FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); }});
#endif
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto at = dir / ".zarvo-sync.lock";
        // Clears the previous row's lock file, whose holder was released when that round ended.
        fs::remove_all(at);
        row.plant(at);
        auto taken = platform::try_lock_file(at);
        ASSERT_TRUE(taken.ok()) << taken.error();
        // Two layers: a failed result is an error, while a successful but empty one means that
        // someone else holds the lock.
        EXPECT_TRUE(taken.value().has_value());
        // symlink_status() looks at the entry itself; status() would follow a link left in place
        // and report the victim as a regular file.
        EXPECT_EQ(fs::symlink_status(at).type(), fs::file_type::regular);
        // `taken` is still held here. If this call replaced the file once more, it would lock a
        // new one and wrongly succeed.
        auto second = platform::try_lock_file(at);
        ASSERT_TRUE(second.ok()) << second.error();
        EXPECT_FALSE(second.value().has_value());
        EXPECT_EQ(read_text(dir / "victim"), "mine");
    }
}

TEST(AtomicWrite, ReplacesTheFileWholeAndLeavesNoTemporary) {
    TempDir dir;
    const auto path = dir / "session.toml";
    // Longer than the new text on purpose: overwriting in place without truncating would leave
    // "new contents that are longer".
    write_text(path, "old contents that are longer");
    ASSERT_TRUE(platform::write_file_atomic(path, "new").ok());
    EXPECT_EQ(read_text(path), "new");
    EXPECT_FALSE(std::filesystem::exists(dir / "session.toml.tmp"));
}

// A folder in the way is no sharing violation: the write fails at once rather than retrying for
// seconds (it runs on the window's thread at every sign-in).
TEST(AtomicWrite, AFolderInTheWayFailsWithoutWaiting) {
    TempDir dir;
    std::filesystem::create_directories(dir / "session.toml");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(platform::write_file_atomic(dir / "session.toml", "bytes").ok());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

TEST(AtomicWrite, AFailedWriteLeavesTheTargetUntouched) {
    TempDir dir;
    // A folder in the way of the rename: the write fails and the folder stays as it was.
    std::filesystem::create_directories(dir / "target" / "inside");
    // The target cannot be replaced, so the error must also clean up: neither the folder's
    // contents nor a leftover .tmp file may show a trace of the attempt.
    EXPECT_FALSE(platform::write_file_atomic(dir / "target", "bytes").ok());
    EXPECT_TRUE(std::filesystem::is_directory(dir / "target" / "inside"));
    EXPECT_FALSE(std::filesystem::exists(dir / "target.tmp"));
    // A missing parent folder is an error; it is not created on the way.
    EXPECT_FALSE(platform::write_file_atomic(dir / "missing" / "file", "bytes").ok());
}

TEST(Rename, ReplacesAnExistingFile) {
    TempDir dir;
    write_text(dir / "a", "A");
    write_text(dir / "b", "B");
    ASSERT_TRUE(platform::rename_replace(dir / "a", dir / "b").ok());
    EXPECT_EQ(read_text(dir / "b"), "A");
    EXPECT_FALSE(std::filesystem::exists(dir / "a"));
    // The first rename used up "a", so this one has no source and must fail.
    EXPECT_FALSE(platform::rename_replace(dir / "a", dir / "b").ok());
}

TEST(RemoveAll, DeletesATreeAndAcceptsAMissingPath) {
    TempDir dir;
    write_text(dir / "tree" / "sub" / "file", "x");
    EXPECT_TRUE(platform::remove_all(dir / "tree").ok());
    EXPECT_FALSE(std::filesystem::exists(dir / "tree"));
    // A path that is already gone counts as success, so a cleanup can be repeated.
    EXPECT_TRUE(platform::remove_all(dir / "tree").ok());
}

#if !defined(_WIN32)
TEST(RemoveAll, NeverFollowsLinks) {
    TempDir dir;
    write_text(dir / "outside" / "keep", "x");
    std::filesystem::create_directories(dir / "tree");
    // The link sits inside the tree being deleted: the link itself must go, but the folder it
    // leads to must keep its file.
    std::filesystem::create_directory_symlink(dir / "outside", dir / "tree" / "link");
    EXPECT_TRUE(platform::remove_all(dir / "tree").ok());
    EXPECT_EQ(read_text(dir / "outside" / "keep"), "x");
}
#endif

}  // namespace
