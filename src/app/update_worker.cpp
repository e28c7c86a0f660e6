// The update worker.
#include "app/update_worker.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "app/launcher_window.h"
#include "app/sync_reporter.h"
#include "platform/platform.h"
#include "selfupdate/update_manager.h"
#include "sync/sync_pass.h"

namespace {

void queue_status(const WeakWindow& window, const char* text) {
    (void)queue_window_change(window, [text](AppWindow& w) { w.set_sync_status(QString::fromUtf8(text)); });
}

void log_update(const char* what, const selfupdate::UpdateError& failure) {
    std::fprintf(stderr, "[update] %s: %s\n", what, failure.text().c_str());
    std::fflush(stderr);
}

// Looks for a newer launcher; on success hands over to the updater, which ends the process.
void self_update(const WeakWindow& window, std::string_view releases_host, const WorkerSettings& settings) {
    auto opened = selfupdate::open_update_manager(settings.executable, update_source_url(releases_host));
    if (!opened.ok()) {
        log_update("self-update skipped (not packaged?)", opened.error());
        return;
    }
    auto& manager = opened.value();
    manager.trusted_keys = settings.trusted_keys;
    // The package's progress fills the bar, about 30 times a second at most, the end always.
    manager.progress = [window, last = std::chrono::steady_clock::time_point{}](std::uint64_t done,
                                                                                std::uint64_t total) mutable {
        const auto now = std::chrono::steady_clock::now();
        if (done != total && now - last < std::chrono::milliseconds(33)) return;
        last = now;
        (void)queue_window_change(window, [progress = download_progress(done, total)](AppWindow& w) {
            w.set_sync_progress(progress);
        });
    };
    queue_status(window, "Buscando actualización del launcher...");
    auto checked = selfupdate::check_for_updates(manager);
    if (!checked.ok()) {
        log_update("check failed", checked.error());
        return;
    }
    const auto* info = std::get_if<selfupdate::UpdateInfo>(&checked.value());
    if (info == nullptr) return;
    queue_status(window, "Descargando actualización del launcher...");
    if (auto downloaded = selfupdate::download_update(manager, *info); !downloaded.ok()) {
        log_update("download failed", downloaded.error());
        return;
    }
    queue_status(window, "Reiniciando para actualizar...");
    const auto failure =
        selfupdate::apply_update_and_restart(manager, info->target, {}, settings.exit_process);
    log_update("apply failed", failure);
}

}  // namespace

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

void launch_sync_thread(WeakWindow window, std::string sync_url, std::string releases_host,
                        bool check_self_update, signature::Keys trusted_keys) {
    WorkerSettings settings;
    settings.trusted_keys = std::move(trusted_keys);
    if (auto executable = platform::executable_path(); executable.ok())
        settings.executable = executable.value();
    settings.exit_process = [](int status) {
        std::fflush(stderr);
        std::_Exit(status);
    };
    try {
        std::thread([window = std::move(window), sync_url = std::move(sync_url),
                     releases_host = std::move(releases_host), check_self_update,
                     settings = std::move(settings)] {
            run_update_worker(window, sync_url, releases_host, check_self_update, settings);
        }).detach();
    } catch (const std::system_error& failure) {
        fatal(std::string("failed to spawn thread: ") + failure.what());
    }
}
