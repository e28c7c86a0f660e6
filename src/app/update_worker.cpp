// The update worker.
#include "app/update_worker.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <system_error>
#include <thread>

#include "app/launcher_window.h"
#include "app/sync_reporter.h"
#include "diag/diag.h"
#include "platform/platform.h"
#include "player_texts.h"
#include "selfupdate/update_manager.h"
#include "sync/sync_pass.h"

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds self_update_first_contact = 8s;

void log_update(const char* what, const selfupdate::UpdateError& failure) {
    diag::line(std::string("[update] ") + what + ": " + failure.text());
}

// Looks for a newer launcher; on success hands over to the updater, which ends the process.
void self_update(const WeakWindow& window, std::string_view releases_host, const WorkerSettings& settings) {
    if (installed_by_package_manager(settings.executable)) {
        diag::line(
            "[update] self-update skipped: this launcher is updated by the package manager (apt upgrade)");
        return;
    }
    // An optional step before the content: a releases host that does not answer costs a short
    // wait, so that a dead host still leads to the content's fallback within 40 s of the start.
    auto opened = selfupdate::open_update_manager(settings.executable, update_source_url(releases_host),
                                                  {.first_contact = self_update_first_contact});
    if (!opened.ok()) {
        log_update("self-update skipped (not packaged?)", opened.error());
        return;
    }
    auto& manager = opened.value();
    manager.trusted_keys = settings.trusted_keys;
    queue_status(window, texts::checking_launcher_update);
    auto checked = selfupdate::check_for_updates(manager);
    if (!checked.ok()) {
        log_update("check failed", checked.error());
        return;
    }
    const auto* info = std::get_if<selfupdate::UpdateInfo>(&checked.value());
    if (info == nullptr) return;
    queue_status(window, texts::downloading_launcher_update);
    if (auto downloaded = selfupdate::download_update(manager, *info); !downloaded.ok()) {
        log_update("download failed", downloaded.error());
        return;
    }
    queue_status(window, texts::restarting_to_update);
    const auto failure =
        selfupdate::apply_update_and_restart(manager, info->target, {}, settings.exit_process);
    log_update("apply failed", failure);
}

}  // namespace

bool installed_by_package_manager([[maybe_unused]] const std::filesystem::path& executable) {
#ifdef _WIN32
    return false;
#else
    std::error_code error;
    const auto marker = executable.parent_path().parent_path() / "share" / "zarvo-launcher" / "from-package";
    return !executable.empty() && std::filesystem::is_regular_file(marker, error);
#endif
}

std::string update_source_url(std::string_view releases_host) {
    while (!releases_host.empty() && releases_host.back() == '/') releases_host.remove_suffix(1);
    return std::string(releases_host) + "/launcher/" + "win";
}

void run_update_worker(const WeakWindow& window, const std::string& sync_url,
                       const std::string& releases_host, bool check_self_update,
                       const WorkerSettings& settings) {
    if (check_self_update) self_update(window, releases_host, settings);
    // Every failure of the pass has already reached the window and standard error as its last,
    // critical event; the result is for callers without a reporter.
    (void)zarvo::sync::run(sync_url, releases_host, make_sync_reporter(window, settings.sleep),
                           settings.trusted_keys);
}

namespace {
// One run at a time in this process: a second press of "Reintentar" finds this taken.
std::atomic<bool> running{false};
}  // namespace

bool update_run_going() { return running.load(); }

void launch_sync_thread(WeakWindow window, std::string sync_url, std::string releases_host,
                        SelfUpdate self_update, signature::Keys trusted_keys) {
    const bool check_self_update = self_update == SelfUpdate::check;
    if (running.exchange(true)) return;
    WorkerSettings settings;
    settings.trusted_keys = std::move(trusted_keys);
    if (auto executable = platform::executable_path(); executable.ok())
        settings.executable = executable.value();
    settings.exit_process = [](int status) { platform::end_process(status); };
    try {
        std::thread([window = std::move(window), sync_url = std::move(sync_url),
                     releases_host = std::move(releases_host), check_self_update,
                     settings = std::move(settings)] {
            // Nothing unexpected may end the process without a word: it is the run's critical error.
            std::string unexpected;
            try {
                run_update_worker(window, sync_url, releases_host, check_self_update, settings);
            } catch (const std::exception& failure) {
                unexpected = std::string("unexpected failure: ") + failure.what();
            } catch (...) {
                unexpected = "unexpected failure";
            }
            if (!unexpected.empty())
                make_sync_reporter(window, settings.sleep)(zarvo::sync::Error{unexpected, true});
            running = false;
        }).detach();
    } catch (const std::system_error& failure) {
        fatal(std::string("failed to spawn thread: ") + failure.what());
    }
}
