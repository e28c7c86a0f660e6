// One launcher per data root. The first start holds a lock file in the data root for its whole
// life and listens on a local socket named after the data root; a later start finds the lock
// taken, asks the running launcher through the socket to bring its window to the front, and ends.
#pragma once

#include <QLocalServer>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"
#include "platform/platform.h"

class QWindow;

// What the first launcher keeps while it runs.
struct RunningInstance {
    platform::FileLock lock;
    std::unique_ptr<QLocalServer> server;  // none when the socket could not be opened
};

// The local socket's name for a data root, the same for every start on that root: on Linux the
// socket file ".zarvo-launcher.socket" in the data root (a name in the temporary folder when that
// path is too long for a socket); on Windows a named pipe.
QString instance_socket_name(const std::filesystem::path& data_root);

// Claims the data root for this process. The running instance when this is the first launcher;
// nothing when another one runs and was asked to come to the front (this one should end with
// status 0); a failure when another one runs and does not answer ("another launcher is running
// for {data root} and does not answer: {cause}"). A lock file that cannot be opened is no reason
// to stop the player: the launcher then runs unguarded, saying why on standard error.
common::Result<std::optional<RunningInstance>> claim_instance(const std::filesystem::path& data_root);

// From now on, a request of a later start brings `window` to the front (restored if minimised).
void raise_on_request(RunningInstance& instance, QWindow* window);
