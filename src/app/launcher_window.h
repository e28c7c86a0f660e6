// Creating and running the launcher's single window: the QML scene bound to its model.
#pragma once

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

#include <functional>
#include <memory>
#include <string>

#include "app/taskbar_progress.h"
#include "app_window.h"
#include "common/result.h"

struct LauncherWindow {
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<AppWindow> model;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<TaskbarProgress> taskbar;

    ~LauncherWindow();
};

// Builds the window with the model's initial values and starts its glow timer, without showing
// it. `prepare` may set the model first: the scene then starts from those values, untransitioned.
// Needs a QGuiApplication. Fails with the toolkit's own error text.
common::Result<std::unique_ptr<LauncherWindow>> create_window(
    const std::function<void(AppWindow&)>& prepare = {});

// Creates a window of the scene without a depth or a stencil buffer (see the definition for why).
QObject* create_flat(QQmlComponent& component, const QVariantMap& properties);

// Shows the window, runs the event loop until it ends, then hides the window.
common::Result<void> run_window(LauncherWindow& window);

// Writes "zarvo-launcher: fatal: {what}" to standard error and ends the process with status 1.
[[noreturn]] void fatal(const std::string& what);

// Routes the toolkit's own fatal errors (no usable windowing or rendering back end) to fatal().
void install_fatal_message_handler();
