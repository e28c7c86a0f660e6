// The sync reporter: turns each SyncEvent of a pass into update-screen changes, with the pauses
// that let the player read the last status.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "app/window_queue.h"
#include "sync/sync_event.h"

using Sleep = std::function<void(std::chrono::milliseconds)>;

// Sleeps the calling (worker) thread.
void sleep_worker(std::chrono::milliseconds duration);

// 0.0 for a zero total, else done / total in double precision rounded to single precision.
float download_progress(std::uint64_t done, std::uint64_t total);

// A reporter for one pass, holding only the weak window handle. Error events are written to
// standard error ("[sync] error (critical=…): …") before their change is queued. Download
// progress reaches the window at most about 30 times a second per download; the latest value
// is held back, never dropped: it goes out before the next event.
zarvo::sync::Reporter make_sync_reporter(WeakWindow window, Sleep sleep = sleep_worker);
