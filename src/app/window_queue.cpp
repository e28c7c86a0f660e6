// Window changes from any thread, delivered through the Qt event loop.
#include "app/window_queue.h"

#include <QCoreApplication>
#include <QThread>

#include <deque>
#include <mutex>

AppWindow* WeakWindow::upgrade() const {
    const QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() != app->thread()) return nullptr;
    return window_.data();
}

namespace {

// Tasks wait here rather than inside Qt's event: the hand-over between threads then goes through a
// mutex of ours, which race checkers can see (Qt's own queue lock is invisible to them).
struct PendingTasks {
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
};

PendingTasks& pending() {
    // Never destroyed: a task may still be queued when the process ends.
    static auto* queue = new PendingTasks;
    return *queue;
}

void run_pending() {
    std::deque<std::function<void()>> ready;
    {
        std::lock_guard lock(pending().mutex);
        ready.swap(pending().tasks);
    }
    // Outside the lock, so a task may queue further tasks.
    for (auto& task : ready) task();
}

}  // namespace

bool post_to_ui(std::function<void()> task) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return false;
    std::lock_guard lock(pending().mutex);
    pending().tasks.push_back(std::move(task));
    // One wake-up per task, queued under the lock so that the event Qt allocates here is ordered
    // before the UI thread takes the tasks; the call carries nothing it would read. Queued calls on one
    // receiver run in FIFO order on the UI thread, and each runs every task queued so far.
    if (QMetaObject::invokeMethod(
            app, [] { run_pending(); }, Qt::QueuedConnection))
        return true;
    pending().tasks.pop_back();
    return false;
}

bool queue_window_change(WeakWindow window, std::function<void(AppWindow&)> change) {
    return post_to_ui([window = std::move(window), change = std::move(change)] {
        if (AppWindow* target = window.upgrade()) change(*target);
    });
}

void queue_status(const WeakWindow& window, std::string_view status) {
    (void)queue_window_change(
        window, [text = QString::fromUtf8(status.data(), static_cast<qsizetype>(status.size()))](
                    AppWindow& w) { w.set_sync_status(text); });
}
