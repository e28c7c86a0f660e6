// The weak window handle and the queue of window changes: the only way from any thread to the
// window. Changes run on the UI thread in the order they were queued.
#pragma once

#include <QPointer>

#include <functional>
#include <string_view>

#include "app_window.h"

class WeakWindow {
public:
    WeakWindow() = default;
    explicit WeakWindow(AppWindow* window) : window_(window) {}

    // The window, only on the UI thread and only while it exists; nullptr otherwise.
    AppWindow* upgrade() const;

private:
    QPointer<AppWindow> window_;
};

// Queues a task on the UI event loop. False when there is no loop to take it (the task is
// then dropped).
bool post_to_ui(std::function<void()> task);

// Queues a change that runs on the UI thread with the window, or does nothing when the window
// is gone by then. False when the change was refused and dropped.
bool queue_window_change(WeakWindow window, std::function<void(AppWindow&)> change);

// Queues the status line's new text (UTF-8).
void queue_status(const WeakWindow& window, std::string_view status);
