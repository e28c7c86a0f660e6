/*
 * Reduces the update screen's model to one state and percent and hands it to the platform's sink.
 * Each of four model signals leads to the same full recomputation, so their order does not matter.
 * The last value sent filters out repeats.
 */
#include "app/taskbar_progress.h"

#include <algorithm>
#include <cmath>

#include "diag/diag.h"

TaskbarShown taskbar_for(int page, float progress, bool error, bool waiting) {
    if (page != 0) return {};
    // Rounded down, so 0.999 gives 99 and 100 means complete.
    const int percent = std::clamp(static_cast<int>(std::floor(progress * 100.0F)), 0, 100);
    // Tested before waiting: an error wins when both are set.
    if (error) return {TaskbarState::error, percent};
    if (waiting) return {TaskbarState::paused, percent};
    // A progress of 0.004 is also 0 percent but has moved, so it shows as normal.
    if (percent <= 0 && progress <= 0.0F) return {};
    return {TaskbarState::normal, percent};
}

TaskbarProgress::TaskbarProgress(AppWindow& model, std::unique_ptr<TaskbarSink> sink)
    : model_(model), sink_(std::move(sink)) {
    connect(&model_, &AppWindow::page_changed, this, &TaskbarProgress::update);
    connect(&model_, &AppWindow::update_progress_changed, this, &TaskbarProgress::update);
    connect(&model_, &AppWindow::sync_error_changed, this, &TaskbarProgress::update);
    connect(&model_, &AppWindow::sync_waiting_changed, this, &TaskbarProgress::update);
    update();
}

void TaskbarProgress::update() {
    const TaskbarShown now = taskbar_for(model_.get_page(), model_.get_update_progress(),
                                         model_.get_sync_error(), model_.get_sync_waiting());
    if (now == shown_ || !sink_) return;
    shown_ = now;
    if (auto shown = sink_->show(now); !shown.ok()) {
        diag::line("[window] taskbar progress not shown: " + shown.error());
        // Later updates stop at the null check above, so a failure is logged once.
        sink_.reset();
    }
}
