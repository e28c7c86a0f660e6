// The sync reporter.
#include "app/sync_reporter.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "diag/diag.h"
#include "player_texts.h"

namespace {

using namespace zarvo::sync;

// Ends the screen with both bars full. UpToDate can arrive without one Downloading event, so the
// bars are set here and not left to the last download.
void queue_final(const WeakWindow& window, const std::string& status) {
    (void)queue_window_change(window, [text = QString::fromStdString(status)](AppWindow& w) {
        w.set_sync_status(text);
        w.set_sync_progress(1.0f);
        w.set_update_progress(1.0f);
    });
}

// Leaves the update screen. Page 1 also clears the taskbar, since taskbar_for shows nothing off
// page 0.
void queue_login_page(const WeakWindow& window) {
    (void)queue_window_change(window, [](AppWindow& w) { w.set_page(1); });
}

// The fractions and text are worked out on the calling thread; the queued change reads
// update_progress when it runs, so it compares against what earlier changes left there.
void queue_download(const WeakWindow& window, const Downloading& downloading) {
    const float progress = download_progress(downloading.done, downloading.total);
    const float whole = download_progress(downloading.pass_done, downloading.pass_total);
    (void)queue_window_change(window, [text = QString::fromStdString(texts::downloading(downloading.name)),
                                       progress, whole](AppWindow& w) {
        w.set_sync_status(text);
        w.set_sync_progress(progress);
        // Never back: a new pass starts from 0 where the run resets it.
        w.set_update_progress(std::max(whole, w.get_update_progress()));
    });
}

// A pass reports every 64 KiB read; the window takes about 30 changes a second. Between two
// changes of one download the latest value waits, and goes out before any other event.
struct Throttle {
    static constexpr std::chrono::milliseconds interval{33};
    std::chrono::steady_clock::time_point last{};
    // The download last posted. Empty at first, so a first download with a name differs from it
    // and goes out at once.
    std::string name;
    std::optional<Downloading> pending;
    bool waiting = false;  // the window was told a retry waits

    // `downloading` may refer to the value inside `pending` (flush passes it), so `pending` is
    // reset last, after the name is copied.
    void post(const WeakWindow& window, const Downloading& downloading) {
        queue_download(window, downloading);
        last = std::chrono::steady_clock::now();
        name = downloading.name;
        pending.reset();
    }
    // No timer calls this: a held value leaves only when a later event arrives.
    void flush(const WeakWindow& window) {
        if (pending) post(window, *pending);
    }
};

}  // namespace

void sleep_worker(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

float download_progress(std::uint64_t done, std::uint64_t total) {
    // Keeps an empty download from dividing by zero.
    if (total == 0) return 0.0f;
    // Byte counts above 2^24 are not all exact in a float, hence the division in double; 50 of 200
    // gives 0.25.
    return static_cast<float>(static_cast<double>(done) / static_cast<double>(total));
}

Reporter make_sync_reporter(WeakWindow window, Sleep sleep) {
    // The throttle is shared through a pointer, so copies of the reporter keep one state and the
    // lambda, which is not mutable, can still change it.
    return [window = std::move(window), sleep = std::move(sleep),
            throttle = std::make_shared<Throttle>()](SyncEvent event) {
        // A retry's wait lasts until the pass reports anything else.
        const bool waiting = std::holds_alternative<Retrying>(event);
        // Queued on a change only: two Retrying events in a row set the flag once, and the next
        // other event clears it.
        if (waiting != throttle->waiting) {
            throttle->waiting = waiting;
            (void)queue_window_change(window, [waiting](AppWindow& w) { w.set_sync_waiting(waiting); });
        }
        if (waiting) return;
        if (const auto* downloading = std::get_if<Downloading>(&event)) {
            // With reports of one download at 0, 10, 20 and 40 ms, the first is posted, the second
            // held, the third replaces it, and the fourth is posted and clears the held one.
            if (downloading->name == throttle->name) {
                // At most one change an interval: the newest value replaces the one held back.
                if (std::chrono::steady_clock::now() - throttle->last < Throttle::interval)
                    throttle->pending = *downloading;
                else
                    throttle->post(window, *downloading);
                return;
            }
            // Must precede the post below, which resets `pending` and would lose the old
            // download's last value.
            throttle->flush(window);  // the last value of the download before
            throttle->post(window, *downloading);
            return;
        }
        // Queued ahead of the status below, so a late progress change cannot overwrite that
        // status.
        throttle->flush(window);
        if (std::holds_alternative<CheckingVersion>(event)) {
            queue_status(window, texts::checking_version);
        } else if (std::holds_alternative<VerifyingFiles>(event)) {
            queue_status(window, texts::verifying_files);
        } else if (std::holds_alternative<UpToDate>(event)) {
            queue_final(window, std::string(texts::all_up_to_date));
            // Blocks the reporting thread, not the window's; the status is already queued, so it
            // shows during the pause.
            sleep(std::chrono::milliseconds(600));
            queue_login_page(window);
        } else if (const auto* installing = std::get_if<Installing>(&event)) {
            queue_status(window, texts::installing(installing->name));
        } else if (const auto* completed = std::get_if<Completed>(&event)) {
            queue_final(window, texts::update_completed(completed->version));
            sleep(std::chrono::milliseconds(400));
            queue_login_page(window);
        } else if (const auto* error = std::get_if<Error>(&event)) {
            diag::line(std::string("[sync] error (critical=") + (error->critical ? "true" : "false") +
                       "): " + error->message);
            if (error->critical) {
                (void)queue_window_change(window,
                                          [text = QString::fromStdString(error->message)](AppWindow& w) {
                                              w.set_sync_status(text);
                                              w.set_sync_error(true);
                                          });
                // Stays on the update screen, where the error remains until a retry resets it.
                return;
            }
            // An error that is not critical does not keep the player from signing in: it shows for
            // two seconds, then the login page follows.
            queue_status(window, error->message);
            sleep(std::chrono::seconds(2));
            queue_login_page(window);
        }
    };
}
