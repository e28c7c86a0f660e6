// The right-hand panel's moving parts: the glow disc and the pulsing emblem, with the title under
// them. What never moves (its gradient, crosses, floor glow) is EmblemBackdrop, drawn once.
import QtQuick
import Qt5Compat.GraphicalEffects
import Zarvo

Item {
    id: panel

    property real glow_level: 0.55
    // False for the copy the pulse window draws: a screen reader reads the launcher's own.
    property bool read_aloud: true

    clip: true

    Item {
        objectName: "glowDisc"
        // Qt's software renderer draws no shader effect, so the disc shows nothing there. Its
        // opacity holds still there too: even hidden, a change repaints its whole square (and the
        // title's text in it) every tick.
        visible: GraphicsInfo.api !== GraphicsInfo.Software
        x: (panel.width - 300) / 2
        y: (panel.height - 300) / 2 - 20
        width: 300
        height: 300
        opacity: visible ? panel.glow_level * 0.15 : 0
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
            // Drawn once; each tick only the parent's opacity changes.
            layer.enabled: true
            source: discFill
            maskSource: discShape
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
                    // Qt's software renderer draws no shader effect: there it would only copy an
                    // empty picture every tick.
                    visible: GraphicsInfo.api !== GraphicsInfo.Software
                    layer.enabled: true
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
                    // Qt's software renderer would draw the glyph again at every tick, through a
                    // thread of its pool: there the ring and glyph are one picture, faded whole.
                    layer.enabled: GraphicsInfo.api === GraphicsInfo.Software
                    Text {
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        Accessible.ignored: !visible || !panel.read_aloud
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
            Accessible.ignored: !visible || !panel.read_aloud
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
            Accessible.ignored: !visible || !panel.read_aloud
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
            Accessible.ignored: !visible || !panel.read_aloud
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
