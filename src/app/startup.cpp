// Start-up: settings, window, remembered username, endpoints, handlers, event loop.
#include "app/startup.h"

#include <QGuiApplication>

#include <optional>
#include <string>

#include "app/frame_handlers.h"
#include "app/launcher_window.h"
#include "app/login_flow.h"
#include "app/renderer_choice.h"
#include "app/single_instance.h"
#include "app/update_worker.h"
#include "common/fs.h"
#include "config/config.h"
#include "diag/diag.h"
#include "platform/platform.h"
#include "player_texts.h"
#include "selfupdate/startup_hook.h"

void prefill_remembered_username(AppWindow& model) {
    auto username = config::read_session();
    if (!username) return;
    model.set_username_value(QString::fromStdString(*username));
    model.set_remember_me(true);
}

void install_retry_handler(AppWindow& model, const WeakWindow& handle, std::string sync_url,
                           std::string releases_host, signature::Keys trusted_keys) {
    model.on_sync_retry_requested([handle, sync_url = std::move(sync_url),
                                   releases_host = std::move(releases_host),
                                   trusted_keys = std::move(trusted_keys)] {
        // A press while a run is going (a double click) changes nothing.
        if (update_run_going()) return;
        // Queued before the new worker exists, so its first status always lands after the reset.
        (void)queue_window_change(handle, [](AppWindow& window) {
            window.set_sync_progress(0.0f);
            window.set_update_progress(0.0f);
            window.set_sync_status(QString::fromUtf8(texts::checking_version.data(),
                                                     static_cast<qsizetype>(texts::checking_version.size())));
            window.set_sync_error(false);
        });
        launch_sync_thread(handle, sync_url, releases_host, SelfUpdate::skip, trusted_keys);
    });
}

void install_frame_handlers(AppWindow& model, const WeakWindow& handle) {
    model.on_window_drag_begin([handle] { handle_window_drag_begin(handle); });
    model.on_window_drag([handle](float dx, float dy) { handle_window_drag(handle, dx, dy); });
    model.on_minimize_requested([handle] { handle_minimize(handle); });
    model.on_quit_requested([handle] { handle_quit(handle); });
}

namespace {

// One launcher per data root: a second start brings the first one's window to the front and ends
// here. The claim, when there is a data root to claim.
std::optional<RunningInstance> claim_or_hand_over() {
    auto root = config::data_root();
    if (!root) return std::nullopt;
    auto claimed = claim_instance(*root);
    if (!claimed.ok()) fatal(claimed.error());
    if (!claimed.value()) {
        diag::line("zarvo-launcher: another launcher runs for " + common::path_to_utf8(*root) +
                   ": it was brought to the front");
        platform::end_process(0);
    }
    return std::move(claimed.value());
}

// The update (the launcher's own, then the content) on its worker, and the window's handlers.
void start_update_and_handlers(LauncherWindow& window, const WeakWindow& handle,
                               const config::SessionFile& settings, const signature::Keys& trusted_keys) {
    const std::string sync_url = config::sync_url(settings);
    const std::string releases_host = config::releases_host(settings);
    launch_sync_thread(handle, sync_url, releases_host, SelfUpdate::check, trusted_keys);
    install_retry_handler(*window.model, handle, sync_url, releases_host, trusted_keys);
    install_frame_handlers(*window.model, handle);
    install_login_handler(*window.model, handle);
}

}  // namespace

void run_launcher(int argc, char** argv, std::string_view content_public_keys) {
    // A window program on Windows has no standard error: every diagnostic goes to the log too.
    if (auto root = config::data_root()) diag::use_log_file(*root / "logs" / "launcher.log");

    // First of all: the updater's notification calls end here, and a pending package is applied.
    selfupdate::run_startup_hook(argc, argv);

    // The build checked the keys' form; a launcher that cannot read its own keys must not run
    // without the checks its operator asked for.
    auto trusted_keys = signature::parse_keys(content_public_keys);
    if (!trusted_keys.ok()) fatal("this build's content public key: " + trusted_keys.error());
    diag::line("[sync] " + signature::build_statement(trusted_keys.value()));

    config::ensure_config_exists();

    install_fatal_message_handler();
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Zarvo Launcher"));

    std::optional<RunningInstance> instance = claim_or_hand_over();

    // Read once: a change takes effect at the next start.
    const config::SessionFile settings = config::read_config_file();
    const RendererChoice renderer = choose_renderer(settings);

    auto created = create_window();
    if (!created.ok()) fatal(created.error());
    LauncherWindow& window = *created.value();
    const WeakWindow handle(window.model.get());
    if (instance) raise_on_request(*instance, window.window.get());
    // The launcher started again with another renderer claims the data root for itself.
    fall_back_on_failure(*window.window, renderer, [&instance] { instance.reset(); });

    prefill_remembered_username(*window.model);

    start_update_and_handlers(window, handle, settings, trusted_keys.value());

    auto ran = run_window(window);
    if (!ran.ok()) fatal(ran.error());
    // Closed by the system (Alt+F4, the taskbar): the update worker or a sign-in may still run
    // and post to the application, so the process ends here, as the close control ends it.
    platform::end_process(0);
}
