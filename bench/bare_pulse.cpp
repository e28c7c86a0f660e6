// The floor the window bench compares the launcher with: a bare Qt Quick window of the launcher's
// size and colour running the launcher's pulse (two rectangles whose opacity follows the glow
// level every 30 ms), and nothing else.
#include <QGuiApplication>
#include <QQmlApplicationEngine>

#include <string_view>

namespace {

constexpr std::string_view scene = R"(
import QtQuick
import QtQuick.Window

Window {
    id: root
    property real glow_level: 0.55
    property bool glow_rising: true
    title: "Bare Pulse"
    flags: Qt.Window | Qt.FramelessWindowHint
    width: 900
    height: 560
    color: "#0a0a0a"
    visible: true
    Timer {
        interval: 30
        running: true
        repeat: true
        onTriggered: {
            root.glow_level += root.glow_rising ? 0.015 : -0.015
            if (root.glow_level >= 1.0) root.glow_rising = false
            if (root.glow_level <= 0.3) root.glow_rising = true
        }
    }
    Rectangle { x: 700; y: 140; width: 300; height: 300; radius: 150; color: "#2d3748"; opacity: root.glow_level * 0.15 }
    Rectangle { x: 802; y: 200; width: 96; height: 96; radius: 48; color: "#2d3748"; opacity: root.glow_level }
}
)";

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData(QByteArray(scene.data(), static_cast<qsizetype>(scene.size())));
    if (engine.rootObjects().isEmpty()) return 1;
    return QGuiApplication::exec();
}
