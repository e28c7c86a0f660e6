// The window model: the nine properties the window draws and the six callbacks it raises.
// It holds no logic; handlers installed by the application core do the work.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWindow>
#include "player_texts.h"

#include <functional>

class AppWindow : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(int page READ get_page WRITE set_page NOTIFY page_changed)
    Q_PROPERTY(QString sync_status READ get_sync_status WRITE set_sync_status NOTIFY sync_status_changed)
    Q_PROPERTY(
        float sync_progress READ get_sync_progress WRITE set_sync_progress NOTIFY sync_progress_changed)
    Q_PROPERTY(bool sync_error READ get_sync_error WRITE set_sync_error NOTIFY sync_error_changed)
    // The whole update so far (every pack and the client archive), 0 to 1: what the taskbar shows,
    // where sync_progress follows the file being downloaded.
    Q_PROPERTY(float update_progress READ get_update_progress WRITE set_update_progress NOTIFY
                   update_progress_changed)
    // A download waits to try again; the screen shows nothing of it, the taskbar does.
    Q_PROPERTY(bool sync_waiting READ get_sync_waiting WRITE set_sync_waiting NOTIFY sync_waiting_changed)
    Q_PROPERTY(bool is_loading READ get_is_loading WRITE set_is_loading NOTIFY is_loading_changed)
    Q_PROPERTY(
        QString status_message READ get_status_message WRITE set_status_message NOTIFY status_message_changed)
    Q_PROPERTY(bool status_is_error READ get_status_is_error WRITE set_status_is_error NOTIFY
                   status_is_error_changed)
    Q_PROPERTY(
        QString username_value READ get_username_value WRITE set_username_value NOTIFY username_value_changed)
    Q_PROPERTY(bool remember_me READ get_remember_me WRITE set_remember_me NOTIFY remember_me_changed)

public:
    explicit AppWindow(QObject* parent = nullptr);

    int get_page() const { return page_; }
    QString get_sync_status() const { return sync_status_; }
    float get_sync_progress() const { return sync_progress_; }
    float get_update_progress() const { return update_progress_; }
    bool get_sync_error() const { return sync_error_; }
    bool get_sync_waiting() const { return sync_waiting_; }
    bool get_is_loading() const { return is_loading_; }
    QString get_status_message() const { return status_message_; }
    bool get_status_is_error() const { return status_is_error_; }
    QString get_username_value() const { return username_value_; }
    bool get_remember_me() const { return remember_me_; }

    void set_page(int value);
    void set_sync_status(const QString& value);
    void set_sync_progress(float value);
    void set_update_progress(float value);
    void set_sync_error(bool value);
    void set_sync_waiting(bool value);
    void set_is_loading(bool value);
    void set_status_message(const QString& value);
    void set_status_is_error(bool value);
    void set_username_value(const QString& value);
    void set_remember_me(bool value);

    // Installing a handler replaces the previous one; a callback without one does nothing.
    void on_login_requested(std::function<void(const QString&, const QString&)> handler);
    void on_sync_retry_requested(std::function<void()> handler);
    void on_window_drag_begin(std::function<void()> handler);
    void on_window_drag(std::function<void(float, float)> handler);
    void on_minimize_requested(std::function<void()> handler);
    void on_quit_requested(std::function<void()> handler);

    // The operating-system window that shows this model (set once the window is created).
    QWindow* os_window() const { return os_window_; }
    void set_os_window(QWindow* window) { os_window_ = window; }

signals:
    void page_changed();
    void sync_status_changed();
    void sync_progress_changed();
    void update_progress_changed();
    void sync_error_changed();
    void sync_waiting_changed();
    void is_loading_changed();
    void status_message_changed();
    void status_is_error_changed();
    void username_value_changed();
    void remember_me_changed();

    // Raised by the window (QML) on user input.
    void login_requested(const QString& username, const QString& password);
    void sync_retry_requested();
    void window_drag_begin();
    void window_drag(float dx, float dy);
    void minimize_requested();
    void quit_requested();

private:
    int page_ = 0;
    QString sync_status_ = QString::fromUtf8(texts::checking_version.data(),
                                             static_cast<qsizetype>(texts::checking_version.size()));
    float sync_progress_ = 0.0f;
    float update_progress_ = 0.0f;
    bool sync_error_ = false;
    bool sync_waiting_ = false;
    bool is_loading_ = false;
    QString status_message_;
    bool status_is_error_ = false;
    QString username_value_;
    bool remember_me_ = false;

    std::function<void(const QString&, const QString&)> login_handler_;
    std::function<void()> retry_handler_;
    std::function<void()> drag_begin_handler_;
    std::function<void(float, float)> drag_handler_;
    std::function<void()> minimize_handler_;
    std::function<void()> quit_handler_;
    QPointer<QWindow> os_window_;
};
