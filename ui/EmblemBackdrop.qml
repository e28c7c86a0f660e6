// The right-hand panel's parts that never change: its gradient, the corner crosses and the floor
// glow. Main draws them into its backdrop picture once.
import QtQuick
import Qt5Compat.GraphicalEffects
import Zarvo

Item {
    id: panel

    property bool drop_shadows: true

    clip: true

    RadialFill {
        anchors.fill: parent
        stops: [[0, "#111111"], [0.7, "#080808"]]
    }

    Repeater {
        model: [
            { hx: 20, hy: 20, vx: 37, vy: 4 },
            { hx: panel.width - 56, hy: 20, vx: panel.width - 38, vy: 4 },
            { hx: 20, hy: panel.height - 21, vx: 37, vy: panel.height - 40 },
            { hx: panel.width - 56, hy: panel.height - 21, vx: panel.width - 38, vy: panel.height - 40 }
        ]
        delegate: Item {
            required property var modelData
            Rectangle { x: modelData.hx; y: modelData.hy; width: 36; height: 1; color: Theme.outline }
            Rectangle { x: modelData.vx; y: modelData.vy; width: 1; height: 36; color: Theme.outline }
        }
    }

    // The floor glow: a bar and its shadow, drawn together at half opacity.
    Item {
        objectName: "floorGlow"
        anchors.fill: parent
        opacity: 0.5
        // Faded as one picture: the bar must not let its own shadow show through. Qt's software
        // renderer draws no shadow (a shader effect), and there this picture would be drawn
        // again at every frame of a window showing it.
        layer.enabled: GraphicsInfo.api !== GraphicsInfo.Software
        Rectangle {
            id: floorBar
            x: (panel.width - 220) / 2
            y: panel.height - 10
            width: 220
            height: 4
            radius: 2
            color: Theme.slate
        }
        Loader {
            anchors.fill: floorBar
            active: panel.drop_shadows
            sourceComponent: DropShadow {
                source: floorBar
                color: Theme.slate
                radius: 30
                samples: 61
                horizontalOffset: 0
                verticalOffset: 12
            }
        }
    }
}
