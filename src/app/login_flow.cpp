// The sign-in and launch flow.
#include "app/login_flow.h"

#include <exception>
#include <system_error>
#include <thread>

#include "auth/auth.h"
#include "config/config.h"
#include "launch/launch.h"
#include "platform/platform.h"
#include "player_texts.h"

namespace {

void show_failure(AppWindow& window, const std::string& message) {
    window.set_is_loading(false);
    window.set_status_is_error(true);
    window.set_status_message(QString::fromStdString(message));
}

// On the UI thread, with the login's outcome.
void apply_outcome(const WeakWindow& handle, const common::Result<std::string>& outcome,
                   const LoginServices& services) {
    AppWindow* window = handle.upgrade();
    if (window == nullptr) return;
    if (!outcome.ok()) {
        show_failure(*window, outcome.error());
        return;
    }
    if (auto launched = services.launch_game(outcome.value()); !launched.ok()) {
        show_failure(*window, launched.error());
        return;
    }
    if (QWindow* os_window = window->os_window()) os_window->hide();
    services.exit_process(0);
}

}  // namespace

LoginServices default_login_services() {
    return {&auth::login, &launcher::launch_game, [](int status) { platform::end_process(status); }};
}

void handle_login_request(const WeakWindow& window, const QString& username, const QString& password,
                          const LoginServices& services) {
    AppWindow* model = window.upgrade();
    const bool remember = model != nullptr && model->get_remember_me();
    std::string user = username.toStdString();
    // Before the request, whatever its outcome: the check box decides what the file keeps.
    config::write_session(user, remember);

    (void)queue_window_change(window, [](AppWindow& w) {
        w.set_is_loading(true);
        w.set_status_message(QString());
    });

    try {
        std::thread([window = WeakWindow(window), user = std::move(user), secret = password.toStdString(),
                     services]() mutable {
            // Nothing unexpected may end the process without a word: it becomes the failure shown.
            common::Result<std::string> outcome =
                common::fail(std::string(texts::connection_error) + "unexpected failure");
            try {
                outcome = services.login(user, secret);
            } catch (const std::exception& failure) {
                outcome = common::fail(std::string(texts::connection_error) +
                                       "unexpected failure: " + failure.what());
            } catch (...) {
            }
            secret.assign(secret.size(), '\0');
            // The outcome runs after the busy change: both are queued in order on the UI loop.
            // The window handle moves with it, so this thread lets go of the window before the
            // UI thread sees the outcome.
            (void)post_to_ui([window = std::move(window), outcome = std::move(outcome), services] {
                apply_outcome(window, outcome, services);
            });
        }).detach();
    } catch (const std::system_error& failure) {
        // Never leave the screen busy: the failure is shown right after the busy change.
        (void)queue_window_change(
            window, [message = std::string(texts::connection_error) + "failed to spawn thread: " +
                               failure.what()](AppWindow& w) { show_failure(w, message); });
    }
}

void install_login_handler(AppWindow& model, const WeakWindow& handle) {
    model.on_login_requested(
        [handle, services = default_login_services()](const QString& username, const QString& password) {
            handle_login_request(handle, username, password, services);
        });
}
