// The one-launcher guard against what may be found in the data root at its names.
#include "app/single_instance.h"

#include <QLocalSocket>

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

// A link at the lock's name would turn the guard off (two windows) and a folder at the socket's
// name would make every later start report a healthy launcher as not answering: the first
// launcher replaces both, holds a real lock, and a later start reaches it.
TEST(SingleInstance, ThePlantedLockAndSocketAreReplaced) {
    TempDir dir;
    const auto root = dir / "zarvo";
    write_text(dir / "victim", "mine");
    write_text(root / ".zarvo-launcher.socket" / "inside", "x");
    fs::create_symlink(dir / "victim", root / ".zarvo-launcher.lock");

    auto claimed = claim_instance(root);
    ASSERT_TRUE(claimed.ok()) << claimed.error();
    ASSERT_TRUE(claimed.value().has_value());
    ASSERT_NE(claimed.value()->server, nullptr);
    EXPECT_TRUE(claimed.value()->server->isListening());

    EXPECT_EQ(fs::symlink_status(root / ".zarvo-launcher.lock").type(), fs::file_type::regular);
    auto second = platform::try_lock_file(root / ".zarvo-launcher.lock");
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_FALSE(second.value().has_value());
    EXPECT_EQ(read_text(dir / "victim"), "mine");

    QLocalSocket socket;
    socket.connectToServer(instance_socket_name(root));
    EXPECT_TRUE(socket.waitForConnected(3000)) << socket.errorString().toStdString();
}

}  // namespace
