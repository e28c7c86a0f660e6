// The left panel while the launcher updates: status line, progress bar, retry button.
import QtQuick
import Qt5Compat.GraphicalEffects
import Zarvo

Item {
    id: screen

    required property AppWindow model
    property bool drop_shadows: true
    // Transitions start only after the first values are shown.
    property bool built: false
    Component.onCompleted: built = true

    // Percentage with halves rounded away from zero.
    function percent_text(progress) {
        const scaled = progress * 100
        return (scaled < 0 ? -Math.round(-scaled) : Math.round(scaled)) + "%"
    }

    Column {
        x: 44
        width: parent.width - 88
        // Whole pixels, so one-pixel borders and lines stay sharp.
        y: 44 + Math.floor(Math.max(0, (parent.height - 44 - 32 - height) / 2))
        spacing: 18

        Text {
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            Accessible.ignored: !visible
            text: "ACTUALIZANDO"
            font.pixelSize: 10
            font.weight: 700
            font.letterSpacing: 3
            color: Theme.caption
        }
        Rectangle {
            width: parent.width
            height: 1
            gradient: FadeGradient {
                orientation: Gradient.Horizontal
                spec: [[0.0, Theme.lineBright], [0.6, Theme.outline], [1.0, "transparent"]]
            }
        }
        Text {
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            Accessible.ignored: !visible
            objectName: "statusLine"
            width: parent.width
            text: screen.model.sync_status
            // Long words (two digests in a checksum error) break anywhere rather than overflow.
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            font.pixelSize: 13
            color: screen.model.sync_error ? Theme.error : Theme.soft
        }
        Row {
            width: parent.width
            height: Math.max(8, percentLabel.implicitHeight)
            spacing: 10
            Rectangle {
                id: track
                objectName: "progressTrack"
                // A progress bar to a screen reader, the percent done its description: this Qt
                // gives a bar drawn in QML no value of its own.
                Accessible.role: Accessible.ProgressBar
                Accessible.name: "Progreso de la actualización"
                Accessible.description: percentLabel.text
                width: parent.width - 46
                height: parent.height
                radius: 4
                color: Theme.fieldBody
                border.width: 1
                border.color: "#2a2a2a"
                // The glow and the fill are cut at the inside of the border, corners rounded.
                Item {
                    id: inside
                    x: 1
                    y: 1
                    width: track.width - 2
                    height: track.height - 2
                    layer.enabled: true
                    layer.effect: OpacityMask {
                        maskSource: Rectangle { width: inside.width; height: inside.height; radius: 4 }
                    }
                    Rectangle {
                        id: fill
                        objectName: "progressFill"
                        x: -1
                        y: -1
                        width: screen.model.sync_progress * track.width
                        height: track.height
                        radius: 4
                        visible: false
                        Behavior on width {
                            enabled: screen.built
                            NumberAnimation { duration: 250; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.easeOut }
                        }
                        gradient: Gradient {
                            orientation: Gradient.Horizontal
                            GradientStop { position: 0.0; color: "#059669" }
                            GradientStop { position: 1.0; color: Theme.success }
                        }
                    }
                    // Draws the glow under the fill, then the fill itself.
                    Loader {
                        anchors.fill: fill
                        active: screen.drop_shadows
                        visible: fill.width > 0
                        sourceComponent: DropShadow {
                            objectName: "progressGlow"
                            source: fill
                            transparentBorder: true
                            radius: 8
                            samples: 17
                            color: Theme.success
                            horizontalOffset: 0
                            verticalOffset: 0
                        }
                    }
                }
            }
            Text {
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                Accessible.ignored: !visible
                id: percentLabel
                objectName: "percentLabel"
                width: 36
                height: parent.height
                text: screen.percent_text(screen.model.sync_progress)
                font.pixelSize: 11
                color: Theme.success
                horizontalAlignment: Text.AlignRight
                verticalAlignment: Text.AlignVCenter
            }
        }
        Loader {
            objectName: "retryLoader"
            active: screen.model.sync_error
            visible: active
            width: parent.width
            height: active ? 44 : 0
            sourceComponent: MouseArea {
                id: retry
                objectName: "retryButton"
                width: 312
                height: 44
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                // First in the Tab order while it shows; Enter or Space retries.
                activeFocusOnTab: true
                Keys.onReturnPressed: screen.model.sync_retry_requested()
                Keys.onEnterPressed: screen.model.sync_retry_requested()
                Keys.onSpacePressed: screen.model.sync_retry_requested()
                Accessible.role: Accessible.Button
                Accessible.name: "Reintentar"
                Accessible.onPressAction: screen.model.sync_retry_requested()
                onClicked: screen.model.sync_retry_requested()
                Rectangle {
                    anchors.fill: parent
                    radius: 8
                    border.width: 1
                    border.color: retry.containsMouse || retry.activeFocus ? Theme.error : "#5c1919"
                    Behavior on border.color { ColorAnimation { duration: 200 } }
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop {
                            position: 0.0
                            color: retry.containsMouse ? "#3b0f0f" : "#1a0707"
                            Behavior on color { ColorAnimation { duration: 200 } }
                        }
                        GradientStop {
                            position: 1.0
                            color: retry.containsMouse ? "#5c1919" : "#2d1010"
                            Behavior on color { ColorAnimation { duration: 200 } }
                        }
                    }
                }
                Text {
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    Accessible.ignored: !visible
                    anchors.fill: parent
                    text: "Reintentar"
                    font.pixelSize: 13
                    font.weight: 700
                    font.letterSpacing: 1
                    leftPadding: font.letterSpacing  // the spacing after the last letter, balanced
                    color: retry.containsMouse ? "#fca5a5" : Theme.error
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
            }
        }
        Text {
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            Accessible.ignored: !visible
            text: Theme.footerText
            font.pixelSize: 9
            font.letterSpacing: 1
            color: Theme.footer
        }
    }
}
