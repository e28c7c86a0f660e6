/*
 * Sets the application's cursor flash time to zero when a single-shot timer runs out, and puts the
 * original value back at the next key, pointer, input method or focus event, which also restarts
 * the timer. The style hints hold the current value, so comparing it with the saved one tells
 * whether the caret is at rest.
 */
#include "app/detail/caret_rest.h"

#include <QEvent>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStyleHints>

namespace {

// A text field reads the flash time only as its caret moves or shows: the focused one's caret is
// shown again, so it takes the new time now.
void set_flash_time(int milliseconds) {
    QGuiApplication::styleHints()->setCursorFlashTime(milliseconds);
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        auto* scene = qobject_cast<QQuickWindow*>(window);
        QQuickItem* focused = scene != nullptr ? scene->activeFocusItem() : nullptr;
        if (focused == nullptr || !focused->property("cursorVisible").toBool()) continue;
        // Writing true over true would change nothing, so the property goes through false first.
        focused->setProperty("cursorVisible", false);
        focused->setProperty("cursorVisible", true);
    }
}

}  // namespace

CaretRest::CaretRest(std::chrono::milliseconds after, QObject* parent)
    : QObject(parent), blink_ms_(QGuiApplication::styleHints()->cursorFlashTime()) {
    rest_.setSingleShot(true);
    rest_.setInterval(after);
    connect(&rest_, &QTimer::timeout, this, [] { set_flash_time(0); });
    rest_.start();
}

bool CaretRest::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::MouseMove:
        case QEvent::InputMethod:
        case QEvent::FocusIn:
            // Pointer moves come in streams: the windows are walked only when the time differs,
            // while the timer restarts at each event.
            if (QGuiApplication::styleHints()->cursorFlashTime() != blink_ms_) set_flash_time(blink_ms_);
            rest_.start();
            break;
        default: break;
    }
    return QObject::eventFilter(watched, event);
}

void rest_the_caret() {
    static CaretRest* const installed = [] {
        auto* rest = new CaretRest(std::chrono::seconds(10), QGuiApplication::instance());
        QGuiApplication::instance()->installEventFilter(rest);
        return rest;
    }();
    (void)installed;
}
