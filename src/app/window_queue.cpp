// Window changes from any thread, delivered through the Qt event loop.
#include "app/window_queue.h"

#include <QCoreApplication>
#include <QThread>

AppWindow* WeakWindow::upgrade() const {
    const QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() != app->thread()) return nullptr;
    return window_.data();
}

bool post_to_ui(std::function<void()> task) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return false;
    // Queued calls on one receiver run in FIFO order on the receiver's (the UI) thread.
    return QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
}

bool queue_window_change(WeakWindow window, std::function<void(AppWindow&)> change) {
    return post_to_ui([window = std::move(window), change = std::move(change)] {
        if (AppWindow* target = window.upgrade()) change(*target);
    });
}
