// Everything in the window that never changes: its gradient, outline, the line between the panels
// and the emblem panel's own backdrop. Drawn into one picture (the user sets layer.enabled), so a
// frame costs that picture, not the gradients and the shadow again.
import QtQuick
import Zarvo

Item {
    property bool drop_shadows: true

    RadialFill {
        anchors.fill: parent
        stops: [[0, "#111111"], [0.58, "#080808"]]
    }

    Rectangle {
        objectName: "outline"
        anchors.fill: parent
        color: "transparent"
        border.width: 1
        border.color: Theme.outline
    }

    // The line between the two panels.
    Rectangle {
        x: 399
        y: 32
        width: 1
        height: parent.height - 32
        gradient: FadeGradient {
            spec: [[0.0, "transparent"], [0.25, Theme.outline], [0.5, Theme.lineBright], [0.75, Theme.outline], [1.0, "transparent"]]
        }
    }

    EmblemBackdrop {
        drop_shadows: parent.drop_shadows
        x: 400
        y: 32
        width: parent.width - 400
        height: parent.height - 32
    }
}
