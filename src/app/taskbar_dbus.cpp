// Linux: the LauncherEntry signal on the session bus, which docks and task managers match to the
// program by its desktop entry (zarvo-launcher.desktop). It has no paused state: while a retry
// waits the percent stands as it is.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

#include "app/taskbar_progress.h"
#include "diag/diag.h"

namespace {

class LauncherEntry : public TaskbarSink {
public:
    void show(const TaskbarShown& shown) override {
        if (given_up_) return;
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            give_up("no session bus: " + bus.lastError().message().toStdString());
            return;
        }
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/online/zarvo/Launcher"),
                                                         QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                         QStringLiteral("Update"));
        const QVariantMap properties{
            {QStringLiteral("progress"), shown.percent / 100.0},
            {QStringLiteral("progress-visible"), shown.state != TaskbarState::hidden},
            {QStringLiteral("urgent"), shown.state == TaskbarState::error},
        };
        signal << QStringLiteral("application://zarvo-launcher.desktop") << properties;
        if (!bus.send(signal)) give_up("the signal was not sent: " + bus.lastError().message().toStdString());
    }

private:
    // A desktop without a session bus has no dock to show it: said once, then left alone.
    void give_up(const std::string& why) {
        given_up_ = true;
        diag::line("[window] taskbar progress not shown: " + why);
    }
    bool given_up_ = false;
};

}  // namespace

std::unique_ptr<TaskbarSink> platform_taskbar(QWindow& /*window*/) {
    return std::make_unique<LauncherEntry>();
}
