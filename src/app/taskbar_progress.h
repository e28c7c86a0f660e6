// The update's progress where a desktop shows it for a program in the background: the taskbar
// button on Windows (ITaskbarList3), the dock or task manager entry on Linux desktops that read
// the com.canonical.Unity.LauncherEntry signal (KDE Plasma, Ubuntu's dock, others). It follows
// the update screen's model, the whole update as one figure (AppWindow::update_progress, where the
// screen's bar follows each file), and shows nothing while nothing is downloaded.
#pragma once

#include <QObject>
#include <QWindow>

#include <memory>

#include "app_window.h"
#include "common/result.h"

enum class TaskbarState { hidden, normal, paused, error };

struct TaskbarShown {
    TaskbarState state = TaskbarState::hidden;
    int percent = 0;
    bool operator==(const TaskbarShown&) const = default;
};

// What the taskbar shows for the model's values: the percent while the update screen downloads,
// paused (yellow on Windows) while a download waits to try again, red (with the percent
// reached) on its error, nothing once the window moves on to sign-in or while no download has
// moved (an update check that finds nothing to do shows nothing).
TaskbarShown taskbar_for(int page, float progress, bool error, bool waiting);

// Where a TaskbarShown goes: the platform's own interface. Fails with the cause when the desktop
// does not take it.
class TaskbarSink {
public:
    virtual ~TaskbarSink() = default;
    virtual common::Result<void> show(const TaskbarShown& shown) = 0;
};

// The platform's sink for the window (its taskbar button on Windows).
std::unique_ptr<TaskbarSink> platform_taskbar(QWindow& window);

// Follows the model and sends each change of what the taskbar shows, and nothing more often. A
// desktop that does not take it (no session bus, a shell without the taskbar list) is said once,
// as "[window] taskbar progress not shown: {cause}", and left alone.
class TaskbarProgress : public QObject {
public:
    TaskbarProgress(AppWindow& model, std::unique_ptr<TaskbarSink> sink);

private:
    void update();
    AppWindow& model_;
    std::unique_ptr<TaskbarSink> sink_;
    TaskbarShown shown_;
};
