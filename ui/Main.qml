// The launcher's only window: title bar, the left panel chosen by `page`, the emblem panel.
import QtQuick
import QtQuick.Window
import Zarvo

Window {
    id: root

    required property AppWindow model

    // Internal state of the window, never written by the logic.
    property string password_value: ""
    property real glow_level: Math.fround(0.55)
    property bool glow_rising: true
    // What the emblem shows. Minimised or hidden, the pulse goes on but nothing on screen changes,
    // so nothing is drawn; shown again, the emblem takes the pulse's level at once.
    readonly property bool on_screen: visibility !== Window.Minimized && visibility !== Window.Hidden
    property real shown_glow_level: glow_level
    // Set once the pulse draws in a small window of its own over the emblem panel: this one then
    // holds still under it and draws only when something else in it changes.
    property bool pulse_elsewhere: false
    // Whether the drop shadows are made. Each generates and compiles its blur shader as it is
    // made, and the first opens an OpenGL context to size it, even on Qt's software renderer:
    // tens of milliseconds. The launcher makes them just after its first frame.
    property bool drop_shadows: true

    // One tick of the emblem's pulse: the sum in double precision, stored as a 32-bit float.
    function advance_glow() {
        if (glow_rising) {
            glow_level = Math.fround(glow_level + 0.015)
            if (glow_level >= 1.0)
                glow_rising = false
        } else {
            glow_level = Math.fround(glow_level - 0.015)
            if (glow_level <= 0.3)
                glow_rising = true
        }
    }

    function shows_page(k) {
        return Math.abs(root.model.page - k) < 0.000001
    }

    title: "Zarvo Launcher"
    // The minimise hint lets the taskbar button minimise a frameless window on Windows.
    flags: Qt.Window | Qt.FramelessWindowHint | Qt.WindowMinimizeButtonHint
    width: 900
    height: 560
    minimumWidth: 900
    minimumHeight: 560
    color: Theme.windowBackground

    Timer {
        objectName: "glowTimer"
        interval: 30
        running: true
        repeat: true
        onTriggered: root.advance_glow()
    }

    Binding {
        target: root
        property: "shown_glow_level"
        value: root.glow_level
        when: root.on_screen
        restoreMode: Binding.RestoreNone
    }

    Backdrop {
        objectName: "backdrop"
        anchors.fill: parent
        drop_shadows: root.drop_shadows
        // Drawn once into a picture on OpenGL and Direct3D. Qt's software renderer copies such a
        // picture again at every frame, and repaints only what changed anyway.
        layer.enabled: GraphicsInfo.api !== GraphicsInfo.Software
    }

    Item {
        anchors.fill: parent

        Row {
            y: 32
            width: parent.width
            height: parent.height - 32

            Item {
                id: leftPanel
                objectName: "leftPanel"
                width: 400
                height: parent.height

                Loader {
                    objectName: "updateScreenLoader"
                    anchors.fill: parent
                    active: root.shows_page(0)
                    sourceComponent: UpdateScreen {
                        model: root.model
                        drop_shadows: root.drop_shadows
                    }
                }

                Loader {
                    objectName: "loginPanelLoader"
                    anchors.fill: parent
                    active: root.shows_page(1)
                    sourceComponent: LoginPanel {
                        model: root.model
                        onPassword_edited: function(text) { root.password_value = text }
                        password_value: root.password_value
                    }
                }
            }

            EmblemPanel {
                width: parent.width - leftPanel.width
                height: parent.height
                glow_level: root.pulse_elsewhere ? Math.fround(0.55) : root.shown_glow_level
            }
        }

        // Last in the tree, so Tab reaches the panel's controls first and the title bar's after.
        TitleBar {
            width: parent.width
            model: root.model
        }
    }
}
