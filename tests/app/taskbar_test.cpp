// The taskbar's progress as the model moves: what is shown for each state, and each change sent
// once. (The signal a Linux dock hears is read from a private session bus in e2e_sync.)
#include "app/taskbar_progress.h"

#include <gtest/gtest.h>

#include "support/said_lines.h"

#include <vector>

namespace {

TEST(Taskbar, ShowsTheDownloadWhileTheUpdateScreenRunsIt) {
    struct Row {
        const char* name;
        int page;
        float progress;
        bool error;
        bool waiting;
        TaskbarShown shown;
    };
    const Row rows[] = {
        {"nothing downloaded yet (an update check that finds nothing)", 0, 0.0F, false, false, {}},
        {"downloading", 0, 0.374F, false, false, {TaskbarState::normal, 37}},
        {"a first byte shows", 0, 0.001F, false, false, {TaskbarState::normal, 0}},
        {"the end", 0, 1.0F, false, false, {TaskbarState::normal, 100}},
        {"a retry waits", 0, 0.6F, false, true, {TaskbarState::paused, 60}},
        {"an error keeps the percent reached", 0, 0.5F, true, false, {TaskbarState::error, 50}},
        {"an error before any download", 0, 0.0F, true, false, {TaskbarState::error, 0}},
        {"sign-in: cleared", 1, 1.0F, false, false, {}},
        {"out of range is clamped", 0, 7.0F, false, false, {TaskbarState::normal, 100}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(taskbar_for(row.page, row.progress, row.error, row.waiting), row.shown);
    }
}

struct Recorder : TaskbarSink {
    std::vector<TaskbarShown>* seen;
    explicit Recorder(std::vector<TaskbarShown>* into) : seen(into) {}
    common::Result<void> show(const TaskbarShown& shown) override {
        seen->push_back(shown);
        return {};
    }
};

TEST(Taskbar, EachChangeIsSentOnce) {
    AppWindow model;
    std::vector<TaskbarShown> seen;
    TaskbarProgress progress(model, std::make_unique<Recorder>(&seen));
    for (const float value : {0.100F, 0.101F, 0.105F, 0.2F}) model.set_update_progress(value);
    model.set_sync_waiting(true);  // a retry waits, then the download goes on
    model.set_sync_waiting(false);
    model.set_sync_error(true);
    model.set_sync_error(false);  // "Reintentar": a new pass from the start
    model.set_update_progress(0.0F);
    model.set_update_progress(0.9F);
    model.set_page(1);
    const std::vector<TaskbarShown> expected{
        {TaskbarState::normal, 10},
        {TaskbarState::normal, 20},
        {TaskbarState::paused, 20},
        {TaskbarState::normal, 20},
        {TaskbarState::error, 20},
        {TaskbarState::normal, 20},
        {},
        {TaskbarState::normal, 90},
        {},
    };
    EXPECT_EQ(seen, expected);
}

// A desktop that does not take the progress is said once, and not asked again.
TEST(Taskbar, ADesktopThatRefusesIsSaidOnceAndLeftAlone) {
    struct Refusing : TaskbarSink {
        int* asked;
        explicit Refusing(int* count) : asked(count) {}
        common::Result<void> show(const TaskbarShown&) override {
            ++*asked;
            return common::fail("no session bus: Not connected to D-Bus server");
        }
    };
    AppWindow model;
    int asked = 0;
    const test_support::SaidLines said;
    TaskbarProgress progress(model, std::make_unique<Refusing>(&asked));
    for (const float value : {0.1F, 0.2F, 0.3F}) model.set_update_progress(value);
    model.set_sync_error(true);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(said.text(),
              "[window] taskbar progress not shown: no session bus: Not connected to D-Bus server\n");
}

}  // namespace
