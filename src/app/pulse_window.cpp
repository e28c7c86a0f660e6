#include "app/detail/pulse_window.h"

#include <QQmlComponent>
#include <QQuickItem>

#include <optional>

#include "app/launcher_window.h"
#include "diag/diag.h"

namespace {

// The square the pulse changes: the glow disc and the emblem, in whole pixels of the window.
std::optional<QRect> pulsing_area(const QQuickWindow& window) {
    QRectF area;
    for (const char* name : {"glowDisc", "emblem"}) {
        const auto* item = window.findChild<QQuickItem*>(QLatin1String(name));
        if (item == nullptr) return std::nullopt;
        area |= item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    }
    return area.toAlignedRect();
}

void lay_pulse_over(QQmlEngine& engine, QQuickWindow& window) {
    const auto area = pulsing_area(window);
    if (!area) {
        diag::line("[config] the emblem's pulse stays in the window: its square was not found");
        return;
    }
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Zarvo/PulseWindow.qml")));
    QObject* made =
        component.isError()
            ? nullptr
            : create_flat(component, {{QStringLiteral("scene"), QVariant::fromValue<QObject*>(&window)},
                                      {QStringLiteral("area"), QRectF(*area)}});
    auto* pulse = qobject_cast<QQuickWindow*>(made);
    if (pulse == nullptr) {
        delete made;
        diag::line("[config] the emblem's pulse stays in the window: " +
                   component.errorString().trimmed().toStdString());
        return;
    }
    // A native child: it moves, hides and goes with the window, which owns it.
    pulse->setParent(&window);
    pulse->setGeometry(*area);
    // The window's own pulse holds still only once the square shows the pulse on its own: told
    // once, not at every tick.
    QObject::connect(
        pulse, &QQuickWindow::frameSwapped, &window,
        [&window] { window.setProperty("pulse_elsewhere", true); },
        static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
    pulse->show();
}

}  // namespace

void draw_pulse_apart(QQmlEngine& engine, QQuickWindow& window) {
    // After the first frame: the small window never delays it. Queued, so it runs on this thread.
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window,
        [&engine, &window] {
            const auto* renderer = window.rendererInterface();
            if (renderer == nullptr || renderer->graphicsApi() == QSGRendererInterface::Software) return;
            lay_pulse_over(engine, window);
        },
        static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
}
