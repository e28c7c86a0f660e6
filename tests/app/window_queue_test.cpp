/*
 * Changes to a window are queued from a worker thread and run later, when the test thread pumps Qt
 * events by hand. A weak handle travels with each window change and decides at delivery whether
 * there is still a window to apply it to. Joining the worker before draining keeps the checks on
 * order and lifetime free of thread timing.
 */
#include "app/window_queue.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

void drain_events() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

TEST(WindowQueue, ChangesFromAWorkerRunOnTheUiThreadInOrder) {
    auto model = std::make_unique<AppWindow>();
    const WeakWindow handle(model.get());
    std::vector<int> applied;
    bool upgraded_on_worker = true;

    std::thread worker([&] {
        upgraded_on_worker = handle.upgrade() != nullptr;
        for (int i = 0; i < 200; ++i) {
            EXPECT_TRUE(queue_window_change(handle, [i, &applied](AppWindow& window) {
                window.set_sync_progress(float(i) / 200.0f);
                applied.push_back(i);
            }));
        }
    });
    worker.join();
    // Upgrading off the UI thread gives null even though the window is still alive at that point.
    EXPECT_FALSE(upgraded_on_worker);
    // Queued changes wait until this thread processes events, so the closures touch the vector
    // without a lock.
    EXPECT_TRUE(applied.empty());

    drain_events();
    ASSERT_EQ(applied.size(), 200u);
    for (std::size_t i = 0; i < applied.size(); ++i) EXPECT_EQ(applied[i], static_cast<int>(i));
    EXPECT_FLOAT_EQ(model->get_sync_progress(), 199.0f / 200.0f);
}

TEST(WindowQueue, ChangesDoNothingOnceTheWindowIsGone) {
    auto model = std::make_unique<AppWindow>();
    const WeakWindow handle(model.get());
    bool ran = false;
    std::thread worker([&] { (void)queue_window_change(handle, [&ran](AppWindow&) { ran = true; }); });
    worker.join();
    // Destroyed after the change was queued but before it could run, so delivery has to drop it.
    model.reset();
    drain_events();
    EXPECT_FALSE(ran);
    EXPECT_EQ(handle.upgrade(), nullptr);
}

TEST(WindowQueue, PlainTasksKeepTheirOrderWithWindowChanges) {
    AppWindow model;
    const WeakWindow handle(&model);
    std::vector<std::string> order;
    std::thread worker([&] {
        (void)post_to_ui([&order] { order.push_back("reset"); });
        (void)queue_window_change(handle, [&order](AppWindow&) { order.push_back("status"); });
    });
    worker.join();
    drain_events();
    EXPECT_EQ(order, (std::vector<std::string>{"reset", "status"}));
}

}  // namespace
