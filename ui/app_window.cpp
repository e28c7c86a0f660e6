// The window model's setters and the bridge from its signals to the installed handlers.
#include "app_window.h"

namespace {

// Sets a field and announces the change only when the value really changed.
template <class T, class Signal>
void assign(AppWindow* self, T& field, const T& value, Signal changed) {
    // Setting the same value twice raises one signal at most, so QML bindings are not evaluated
    // again for nothing. Floats are compared exactly, so any difference counts as a change.
    if (field == value) return;
    // The field is stored before the signal because directly connected listeners call the getter
    // while it is being emitted and would otherwise read the old value.
    field = value;
    emit(self->*changed)();
}

}  // namespace

// Each request signal is connected once, to a lambda that looks at the handler member when the
// signal arrives. Handlers can therefore be installed or replaced later without reconnecting. The
// test before each call matters, because calling an empty std::function throws.
AppWindow::AppWindow(QObject* parent) : QObject(parent) {
    connect(this, &AppWindow::login_requested, this,
            [this](const QString& username, const QString& password) {
                // The password is only passed along; the model has no field for it.
                if (login_handler_) login_handler_(username, password);
            });
    connect(this, &AppWindow::sync_retry_requested, this, [this] {
        if (retry_handler_) retry_handler_();
    });
    connect(this, &AppWindow::window_drag_begin, this, [this] {
        if (drag_begin_handler_) drag_begin_handler_();
    });
    connect(this, &AppWindow::window_drag, this, [this](float dx, float dy) {
        if (drag_handler_) drag_handler_(dx, dy);
    });
    connect(this, &AppWindow::minimize_requested, this, [this] {
        if (minimize_handler_) minimize_handler_();
    });
    connect(this, &AppWindow::quit_requested, this, [this] {
        if (quit_handler_) quit_handler_();
    });
}

// Page numbers are stored as given, with no range check.
void AppWindow::set_page(int value) { assign(this, page_, value, &AppWindow::page_changed); }
void AppWindow::set_sync_status(const QString& value) {
    assign(this, sync_status_, value, &AppWindow::sync_status_changed);
}
// The value is not clamped here: setting 1.5 stores 1.5, and limiting it is left to whatever draws
// it.
void AppWindow::set_sync_progress(float value) {
    assign(this, sync_progress_, value, &AppWindow::sync_progress_changed);
}
void AppWindow::set_update_progress(float value) {
    assign(this, update_progress_, value, &AppWindow::update_progress_changed);
}
// Changes the flag alone; the status text and progress stay as they were, so a caller showing a
// failure sets each of them.
void AppWindow::set_sync_error(bool value) {
    assign(this, sync_error_, value, &AppWindow::sync_error_changed);
}
void AppWindow::set_sync_waiting(bool value) {
    assign(this, sync_waiting_, value, &AppWindow::sync_waiting_changed);
}
void AppWindow::set_is_loading(bool value) {
    assign(this, is_loading_, value, &AppWindow::is_loading_changed);
}
void AppWindow::set_status_message(const QString& value) {
    assign(this, status_message_, value, &AppWindow::status_message_changed);
}
void AppWindow::set_status_is_error(bool value) {
    assign(this, status_is_error_, value, &AppWindow::status_is_error_changed);
}
void AppWindow::set_username_value(const QString& value) {
    assign(this, username_value_, value, &AppWindow::username_value_changed);
}
void AppWindow::set_remember_me(bool value) {
    assign(this, remember_me_, value, &AppWindow::remember_me_changed);
}

void AppWindow::on_login_requested(std::function<void(const QString&, const QString&)> handler) {
    // Passing an empty function removes the handler, after which the lambda connected in the
    // constructor does nothing.
    login_handler_ = std::move(handler);
}
void AppWindow::on_sync_retry_requested(std::function<void()> handler) {
    retry_handler_ = std::move(handler);
}
void AppWindow::on_window_drag_begin(std::function<void()> handler) {
    drag_begin_handler_ = std::move(handler);
}
void AppWindow::on_window_drag(std::function<void(float, float)> handler) {
    drag_handler_ = std::move(handler);
}
void AppWindow::on_minimize_requested(std::function<void()> handler) {
    minimize_handler_ = std::move(handler);
}
// The model does not quit by itself: with no handler installed, quit_requested has no effect in
// this class.
void AppWindow::on_quit_requested(std::function<void()> handler) { quit_handler_ = std::move(handler); }
