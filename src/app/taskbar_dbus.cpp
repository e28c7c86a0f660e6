// Linux: the LauncherEntry signal on the session bus, which docks and task managers match to the
// program by its desktop entry (zarvo-launcher.desktop). It has no paused state: while a retry
// waits the percent stands as it is.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

#include "app/taskbar_progress.h"

namespace {

class LauncherEntry : public TaskbarSink {
public:
    common::Result<void> show(const TaskbarShown& shown) override {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            return common::fail("no session bus: " + bus.lastError().message().toStdString());
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/online/zarvo/Launcher"),
                                                         QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                         QStringLiteral("Update"));
        const QVariantMap properties{
            {QStringLiteral("progress"), shown.percent / 100.0},
            {QStringLiteral("progress-visible"), shown.state != TaskbarState::hidden},
            {QStringLiteral("urgent"), shown.state == TaskbarState::error},
        };
        signal << QStringLiteral("application://zarvo-launcher.desktop") << properties;
        if (!bus.send(signal))
            return common::fail("the signal was not sent: " + bus.lastError().message().toStdString());
        return {};
    }
};

}  // namespace

std::unique_ptr<TaskbarSink> platform_taskbar(QWindow& /*window*/) {
    return std::make_unique<LauncherEntry>();
}
