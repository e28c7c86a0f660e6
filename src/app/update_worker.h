// The update worker: the launcher's self-update phase (start-up only), then the sync pass.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "app/sync_reporter.h"
#include "app/window_queue.h"
#include "signature/signature.h"

// {releases_host without its trailing "/"s}/launcher/win
std::string update_source_url(std::string_view releases_host);

struct WorkerSettings {
    std::filesystem::path executable;       // the running launcher, to locate its installation
    Sleep sleep = sleep_worker;             // the reporter's pauses
    std::function<void(int)> exit_process;  // ends the process after a hand-over
    signature::Keys trusted_keys;           // the build's keys for the manifest and the feed
};

// Whether a system package installed this program: its package puts a marker beside it,
// "{prefix}/share/zarvo-launcher/from-package" for "{prefix}/bin/zarvo-launcher". Such a launcher is
// updated by the package manager, not by itself. Never on Windows.
bool installed_by_package_manager(const std::filesystem::path& executable);

// The worker body, on the calling thread. Self-update failures go to standard error as
// "[update] …" lines and the sync pass follows; a successful hand-over ends the process.
void run_update_worker(const WeakWindow& window, const std::string& sync_url,
                       const std::string& releases_host, bool check_self_update,
                       const WorkerSettings& settings);

// True while a worker started by launch_sync_thread runs.
bool update_run_going();

// Starts the worker on a new detached thread and returns at once; while a worker started here is
// still running, nothing starts. A thread that cannot be created is fatal ("failed to spawn
// thread: …").
enum class SelfUpdate { check, skip };
void launch_sync_thread(WeakWindow window, std::string sync_url, std::string releases_host,
                        SelfUpdate self_update, signature::Keys trusted_keys);
