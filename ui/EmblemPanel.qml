// The decorative right-hand panel: corner crosses, glow disc and the pulsing emblem.
import QtQuick
import Qt5Compat.GraphicalEffects
import Zarvo

Item {
    id: panel

    property real glow_level: 0.55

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

    Item {
        objectName: "glowDisc"
        x: (panel.width - 300) / 2
        y: (panel.height - 300) / 2 - 20
        width: 300
        height: 300
        opacity: panel.glow_level * 0.15
        RadialFill {
            id: discFill
            anchors.fill: parent
            visible: false
            stops: [[0, "#2d3748"], [0.4, "#1a202c"], [1, "transparent"]]
        }
        Rectangle {
            id: discShape
            anchors.fill: parent
            radius: 150
            visible: false
        }
        OpacityMask {
            anchors.fill: parent
            source: discFill
            maskSource: discShape
        }
    }

    // The floor glow: a bar and its shadow, drawn together at half opacity.
    Item {
        objectName: "floorGlow"
        anchors.fill: parent
        opacity: 0.5
        // Faded as one picture: the bar must not let its own shadow show through.
        layer.enabled: true
        Rectangle {
            id: floorBar
            x: (panel.width - 220) / 2
            y: panel.height - 10
            width: 220
            height: 4
            radius: 2
            color: Theme.slate
        }
        DropShadow {
            anchors.fill: floorBar
            source: floorBar
            color: Theme.slate
            radius: 30
            samples: 61
            horizontalOffset: 0
            verticalOffset: 12
        }
    }

    Column {
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        spacing: 14

        Item {
            width: parent.width
            height: 96
            Item {
                objectName: "emblem"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 96
                height: 96
                opacity: panel.glow_level
                RadialFill {
                    id: emblemFill
                    anchors.fill: parent
                    visible: false
                    stops: [[0, "#2d3748"], [0.6, "#1a202c"], [1, "transparent"]]
                }
                Rectangle {
                    id: emblemShape
                    anchors.fill: parent
                    radius: 48
                    visible: false
                }
                OpacityMask {
                    anchors.fill: parent
                    source: emblemFill
                    maskSource: emblemShape
                }
                Rectangle {
                    x: 14
                    y: 14
                    width: 68
                    height: 68
                    radius: 34
                    color: "transparent"
                    border.width: 1
                    border.color: Theme.muted
                    Text {
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        Accessible.ignored: !visible
                        anchors.fill: parent
                        text: "\u2694"
                        font.pixelSize: 32
                        color: Theme.bright
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                }
            }
        }
        Text {
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            Accessible.ignored: !visible
            width: parent.width
            text: "ZARVO"
            font.pixelSize: 52
            font.weight: 800
            font.letterSpacing: 12
            // Qt puts the spacing after the last letter too: padding by it centres the glyphs.
            leftPadding: font.letterSpacing
            color: Theme.bright
            horizontalAlignment: Text.AlignHCenter
        }
        Text {
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            Accessible.ignored: !visible
            width: parent.width
            text: "ONLINE"
            font.pixelSize: 12
            font.weight: 600
            font.letterSpacing: 6
            leftPadding: font.letterSpacing
            color: Theme.muted
            horizontalAlignment: Text.AlignHCenter
        }
        Item {
            width: parent.width
            height: 1
            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 180
                height: 1
                gradient: FadeGradient {
                    orientation: Gradient.Horizontal
                    spec: [[0.0, "transparent"], [0.5, Theme.lineBright], [1.0, "transparent"]]
                }
            }
        }
        Text {
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            Accessible.ignored: !visible
            width: parent.width
            text: "El mundo te aguarda"
            font.pixelSize: 11
            font.letterSpacing: 1
            leftPadding: font.letterSpacing
            color: Theme.muted
            horizontalAlignment: Text.AlignHCenter
        }
    }
}
