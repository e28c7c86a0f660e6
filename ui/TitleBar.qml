// The window's own title bar: drag area, title, minimise and close controls.
import QtQuick
import Zarvo

Rectangle {
    id: bar

    required property AppWindow model

    height: 32
    color: Theme.titleBar

    Rectangle {
        y: 31
        width: parent.width
        height: 1
        gradient: FadeGradient {
            orientation: Gradient.Horizontal
            spec: [[0.0, "transparent"], [0.2, Theme.outline], [0.5, Theme.lineBright], [0.8, Theme.outline], [1.0, "transparent"]]
        }
    }

    // Reports the pointer's offset from the press point; the handler moves the window by it,
    // so each report carries only the movement not yet applied.
    MouseArea {
        objectName: "dragArea"
        width: parent.width - 88
        height: 32
        acceptedButtons: Qt.AllButtons
        cursorShape: Qt.SizeAllCursor
        property real press_x: 0
        property real press_y: 0
        onPressed: function(mouse) {
            press_x = mouse.x
            press_y = mouse.y
            bar.model.window_drag_begin()
        }
        onPositionChanged: function(mouse) {
            if (mouse.buttons & Qt.LeftButton)
                bar.model.window_drag(Math.fround(mouse.x - press_x), Math.fround(mouse.y - press_y))
        }
    }

    Text {
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        Accessible.ignored: !visible
        width: parent.width
        height: 32
        text: "ZARVO LAUNCHER"
        font.pixelSize: 10
        font.weight: 700
        font.letterSpacing: 4
        // Qt puts the spacing after the last letter too: padding by it centres the glyphs.
        leftPadding: font.letterSpacing
        color: Theme.muted
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    Row {
        x: parent.width - 88

        MouseArea {
            id: minimise
            objectName: "minimiseControl"
            width: 44
            height: 32
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            // Reached with Tab after the panel's own controls; Enter or Space presses it.
            activeFocusOnTab: true
            Keys.onReturnPressed: bar.model.minimize_requested()
            Keys.onEnterPressed: bar.model.minimize_requested()
            Keys.onSpacePressed: bar.model.minimize_requested()
            Accessible.role: Accessible.Button
            Accessible.name: "Minimizar"
            Accessible.onPressAction: bar.model.minimize_requested()
            onClicked: bar.model.minimize_requested()

            Rectangle {
                anchors.fill: parent
                color: minimise.containsMouse || minimise.activeFocus ? Theme.hoverMinimise : "transparent"
                Behavior on color { ColorAnimation { duration: Theme.hoverMs } }
            }
            Rectangle {
                x: 16
                y: 15.5
                width: 12
                height: 1
                color: minimise.containsMouse || minimise.activeFocus ? Theme.soft : Theme.muted
                Behavior on color { ColorAnimation { duration: Theme.hoverMs } }
            }
        }

        MouseArea {
            id: close
            objectName: "closeControl"
            width: 44
            height: 32
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            // Reached with Tab after the panel's own controls; Enter or Space presses it.
            activeFocusOnTab: true
            Keys.onReturnPressed: bar.model.quit_requested()
            Keys.onEnterPressed: bar.model.quit_requested()
            Keys.onSpacePressed: bar.model.quit_requested()
            Accessible.role: Accessible.Button
            Accessible.name: "Cerrar"
            Accessible.onPressAction: bar.model.quit_requested()
            onClicked: bar.model.quit_requested()

            Rectangle {
                anchors.fill: parent
                color: close.containsMouse || close.activeFocus ? Theme.hoverClose : "transparent"
                Behavior on color { ColorAnimation { duration: Theme.hoverMs } }
            }
            Text {
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                Accessible.ignored: !visible
                anchors.fill: parent
                text: "\u2715"
                font.pixelSize: 11
                color: close.containsMouse || close.activeFocus ? Theme.error : Theme.muted
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                Behavior on color { ColorAnimation { duration: Theme.hoverMs } }
            }
        }
    }
}
