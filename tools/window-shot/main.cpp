// Shows the launcher's window with its model set to a chosen state, without the update worker or
// any handler, then saves it as a PNG (--output) or stays open until closed (pixel tests drive it
// with the pointer). The state is set before the window is first drawn, so nothing animates in.
#include <QtQml/qqmlextensionplugin.h>
#include <CLI/CLI.hpp>
#include <QGuiApplication>
#include <QImage>
#include <QTimer>

#include <cstdio>
#include <optional>
#include <string>

#include "app/launcher_window.h"

// A statically linked QML plugin has to be imported by name; without this, its types would not be
// registered with the engine.
Q_IMPORT_QML_PLUGIN(ZarvoPlugin)

namespace {

// The defaults are the state shown when no option is given. The two optional fields tell "not
// given" apart from a real value, so an absent one leaves the window's own value in place.
struct ShotOptions {
    int page = 0;
    std::optional<std::string> status;
    float progress = 0.0f;
    bool sync_error = false;
    bool loading = false;
    std::string message;
    bool message_error = false;
    std::string username;
    bool remember = false;
    int width = 900;
    std::string output;
    int delay_ms = 300;
    std::optional<float> glow;
};

void apply(const ShotOptions& options, AppWindow& model) {
    model.set_page(options.page);
    // Without --status the model keeps its initial text, whereas an empty --status clears it.
    if (options.status) model.set_sync_status(QString::fromStdString(*options.status));
    model.set_sync_progress(options.progress);
    model.set_sync_error(options.sync_error);
    model.set_is_loading(options.loading);
    model.set_status_message(QString::fromStdString(options.message));
    model.set_status_is_error(options.message_error);
    model.set_username_value(QString::fromStdString(options.username));
    model.set_remember_me(options.remember);
    // Closing the window ends the tool, as it ends the launcher.
    model.on_quit_requested([] { QGuiApplication::quit(); });
}

int run(int argc, char** argv) {
    CLI::App cli{"Shows the Zarvo Launcher window in a chosen state, or saves it as a PNG."};
    ShotOptions options;
    cli.add_option("--page", options.page, "Left panel: 0 update screen, 1 login panel");
    cli.add_option("--status", options.status, "Status line of the update screen");
    // No range is checked here, so 1.5 reaches the model as 1.5.
    cli.add_option("--progress", options.progress, "Progress, 0.0 to 1.0 (more is clipped)");
    cli.add_flag("--sync-error", options.sync_error, "Failed update: red status and retry button");
    cli.add_flag("--loading", options.loading, "Sign-in in progress");
    cli.add_option("--message", options.message, "Message line of the login panel");
    cli.add_flag("--message-error", options.message_error, "Show the message as an error");
    cli.add_option("--username", options.username, "Text of the username field");
    cli.add_flag("--remember", options.remember, "Tick \"remember me\"");
    cli.add_option("--width", options.width, "Window width (the height stays 560)")
        ->check(CLI::Range(900, 4000));
    cli.add_option("--output", options.output, "Save the window to this PNG file and exit");
    cli.add_option("--glow", options.glow, "Hold the emblem's glow pulse at this level (0.295 to 1.015)")
        ->check(CLI::Range(0.0f, 1.1f));
    cli.add_option("--delay", options.delay_ms, "Milliseconds to wait before saving")
        ->check(CLI::Range(0, 60000));
    // The macro returns from run on --help or a bad value, with CLI11's own exit code. Parsing
    // comes before the application object, so neither case needs a display.
    CLI11_PARSE(cli, argc, argv);

    // Qt needs the application object before any window is created, and it keeps a reference to
    // argc, which lives until run returns.
    QGuiApplication app(argc, argv);
    auto created = create_window([&](AppWindow& model) { apply(options, model); });
    if (!created.ok()) {
        std::fprintf(stderr, "zarvo-window-shot: %s\n", created.error().c_str());
        return 1;
    }
    LauncherWindow& window = *created.value();
    // The timer is stopped first so that a later tick cannot move the level away from the one
    // asked for. If no timer is found, the level is still set.
    if (options.glow) {
        if (auto* timer = window.window->findChild<QObject*>(QStringLiteral("glowTimer"))) {
            timer->setProperty("running", false);
        }
        window.window->setProperty("glow_level", *options.glow);
    }
    // The width is set before show, so the window first appears at its final size.
    window.window->setWidth(options.width);
    window.window->show();

    // The timer's lambda writes this through a reference, which stays valid because exec below
    // blocks until the application quits.
    int status = 0;
    if (!options.output.empty()) {
        // The callback can run only once exec is processing events, so even a delay of 0 does not
        // grab the window at this point.
        QTimer::singleShot(options.delay_ms, [&] {
            const QImage image = window.window->grabWindow();
            // The format is named explicitly, so the file is a PNG whatever its extension. An
            // empty grab and a failed save are reported alike.
            if (image.isNull() || !image.save(QString::fromStdString(options.output), "PNG")) {
                std::fprintf(stderr, "zarvo-window-shot: cannot save %s\n", options.output.c_str());
                status = 1;
            }
            // Quits after a failed save as well; otherwise the tool would stay open with its
            // window.
            QGuiApplication::quit();
        });
    }
    // The value exec returns is ignored, since the outcome of the save is carried in status.
    // Without --output this runs until the window is closed, and status stays 0.
    QGuiApplication::exec();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // A tool for pictures and checks: whatever goes wrong ends it with one line and status 1.
    try {
        return run(argc, argv);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "zarvo-window-shot: %s\n", failure.what());
    } catch (...) {
        std::fprintf(stderr, "zarvo-window-shot: unexpected failure\n");
    }
    return 1;
}
