// The emblem panel's pulsing square in a small window of its own, laid over the same square of the
// launcher's window. A tick then redraws this square alone: with OpenGL every frame redraws its
// whole window, which on a software rasteriser costs far more than the pulse itself. It draws the
// same items at the same places as the launcher's window, so the screen shows the same pixels.
import QtQuick
import QtQuick.Window
import Zarvo

Window {
    id: pulse

    required property Window scene  // the launcher's window, which sets the pulse
    required property rect area     // the square covered, in the launcher's window

    // Never the launcher's name, which tools and tests look the launcher's window up by.
    title: "Pulso del emblema"
    flags: Qt.FramelessWindowHint | Qt.WindowTransparentForInput | Qt.WindowDoesNotAcceptFocus
    width: area.width
    height: area.height
    color: Theme.windowBackground

    Item {
        x: -pulse.area.x
        y: -pulse.area.y
        width: pulse.scene.width
        height: pulse.scene.height

        Backdrop {
            anchors.fill: parent
            layer.enabled: true
        }

        EmblemPanel {
            x: 400
            y: 32
            width: parent.width - 400
            height: parent.height - 32
            glow_level: pulse.scene.shown_glow_level
            read_aloud: false
        }
    }
}
