// The left panel once the update is over: username, password, "Recordar usuario", login.
import QtQuick
import Zarvo

Item {
    id: panel

    required property AppWindow model
    // The window keeps the password; the field starts empty each time the panel is built.
    required property string password_value
    signal password_edited(string text)

    function submit() {
        if (!panel.model.is_loading)
            panel.model.login_requested(panel.model.username_value, panel.password_value)
    }

    // Opens with the keyboard in the first field a player still has to fill.
    Component.onCompleted: (panel.model.username_value.length === 0 ? usernameBox : passwordBox).input.forceActiveFocus()

    component InputBox: Rectangle {
        id: box
        property alias text: field.text
        property alias echoMode: field.echoMode
        property alias fieldName: field.objectName
        property alias input: field
        property string placeholder
        signal edited(string text)
        width: 312
        height: 44
        radius: 8
        color: field.activeFocus ? Theme.fieldFocused : Theme.fieldBody
        border.width: 1
        border.color: field.activeFocus ? Theme.muted : Theme.outline
        Behavior on color { ColorAnimation { duration: 180; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.easeInOut } }
        Behavior on border.color { ColorAnimation { duration: 180; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.easeInOut } }
        // The focus glow overhangs the box by 2 on every side, painted over the box's body and
        // border at 0.12 (the text and placeholder come after it).
        Rectangle {
            objectName: "focusGlow"
            x: -2
            y: -2
            width: 316
            height: 48
            radius: 10
            color: Theme.slate
            opacity: field.activeFocus ? 0.12 : 0
            Behavior on opacity { NumberAnimation { duration: 180 } }
        }
        TextInput {
            id: field
            x: 14
            width: 284
            height: 44
            verticalAlignment: TextInput.AlignVCenter
            font.pixelSize: 14
            color: Theme.bright
            selectedTextColor: Theme.white
            selectionColor: Theme.muted
            clip: true
            enabled: !panel.model.is_loading
            activeFocusOnTab: true
            onAccepted: panel.submit()
            Accessible.role: Accessible.EditableText
            Accessible.name: box.placeholder
            Accessible.passwordEdit: echoMode === TextInput.Password
            Accessible.ignored: echoMode === TextInput.Password
            onTextEdited: box.edited(text)
        }
        // The password field speaks through this stand-in, which never holds the password.
        Item {
            anchors.fill: field
            visible: field.echoMode === TextInput.Password
            enabled: field.enabled
            property string text: ""
            Accessible.ignored: !visible
            Accessible.role: Accessible.EditableText
            Accessible.name: box.placeholder
            // Qt's AT-SPI bridge gives a password field no name: screen readers say its
            // description. The focus is the real field's, which a reader is told of here.
            Accessible.description: box.placeholder
            Accessible.passwordEdit: true
            Accessible.focusable: true
            Accessible.focused: field.activeFocus
        }
        Text {
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            Accessible.ignored: !visible
            x: 14
            anchors.verticalCenter: parent.verticalCenter
            visible: field.text.length === 0
            text: box.placeholder
            font.pixelSize: 14
            color: Theme.lineBright
        }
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
            text: "INICIAR SESIÓN"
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
        Column {
            spacing: 14
            Column {
                spacing: 7
                Text {
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    Accessible.ignored: !visible
                    text: "USUARIO"
                    font.pixelSize: 9
                    font.weight: 700
                    font.letterSpacing: 2
                    color: Theme.caption
                }
                InputBox {
                    id: usernameBox
                    objectName: "usernameBox"
                    placeholder: "Introduce tu usuario"
                    fieldName: "usernameField"
                    text: panel.model.username_value
                    onEdited: function(text) { panel.model.username_value = text }
                }
            }
            Column {
                spacing: 7
                Text {
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    Accessible.ignored: !visible
                    text: "CONTRASEÑA"
                    font.pixelSize: 9
                    font.weight: 700
                    font.letterSpacing: 2
                    color: Theme.caption
                }
                InputBox {
                    id: passwordBox
                    objectName: "passwordBox"
                    placeholder: "Introduce tu contraseña"
                    fieldName: "passwordField"
                    echoMode: TextInput.Password
                    onEdited: function(text) { panel.password_edited(text) }
                }
            }
        }
        Row {
            height: Math.max(16, rememberLabel.implicitHeight)
            spacing: 8
            MouseArea {
                id: checkBox
                objectName: "rememberBox"
                width: 16
                height: 16
                anchors.verticalCenter: parent.verticalCenter
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                activeFocusOnTab: true
                Keys.onSpacePressed: panel.model.remember_me = !panel.model.remember_me
                Accessible.role: Accessible.CheckBox
                Accessible.name: rememberLabel.text
                Accessible.checkable: true
                Accessible.checked: panel.model.remember_me
                Accessible.onToggleAction: panel.model.remember_me = !panel.model.remember_me
                onClicked: panel.model.remember_me = !panel.model.remember_me
                Rectangle {
                    anchors.fill: parent
                    radius: 3
                    color: panel.model.remember_me ? Theme.slate : Theme.fieldBody
                    border.width: 1
                    border.color: checkBox.containsMouse || checkBox.activeFocus ? Theme.muted : "#333333"
                    Behavior on color { ColorAnimation { duration: 150 } }
                    Behavior on border.color { ColorAnimation { duration: 150 } }
                    Text {
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        Accessible.ignored: !visible
                        anchors.fill: parent
                        visible: panel.model.remember_me
                        text: "\u2713"
                        font.pixelSize: 10
                        font.weight: 700
                        color: Theme.bright
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                }
            }
            Text {
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                Accessible.ignored: !visible
                id: rememberLabel
                anchors.verticalCenter: parent.verticalCenter
                text: "Recordar usuario"
                font.pixelSize: 11
                color: Theme.muted
            }
        }
        Text {
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            Accessible.ignored: !visible
            objectName: "messageLine"
            visible: panel.model.status_message.length > 0
            width: parent.width
            text: panel.model.status_message
            // Long words (two digests in a checksum error) break anywhere rather than overflow.
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            font.pixelSize: 12
            color: panel.model.status_is_error ? Theme.error : Theme.success
        }
        MouseArea {
            id: loginButton
            objectName: "loginButton"
            width: 312
            height: 48
            enabled: !panel.model.is_loading
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            activeFocusOnTab: true
            Keys.onReturnPressed: panel.submit()
            Keys.onEnterPressed: panel.submit()
            Keys.onSpacePressed: panel.submit()
            Accessible.role: Accessible.Button
            Accessible.name: loginLabel.text
            Accessible.onPressAction: panel.submit()
            onClicked: panel.model.login_requested(panel.model.username_value, panel.password_value)
            Rectangle {
                anchors.fill: parent
                radius: 10
                border.width: 1
                border.color: panel.model.is_loading ? Theme.slate
                                                     : (loginButton.containsMouse || loginButton.activeFocus ? Theme.caption : Theme.muted)
                id: loginBody
                Behavior on border.color { ColorAnimation { duration: 220 } }
                readonly property bool hovered: loginButton.containsMouse && !panel.model.is_loading
                // Idle and busy: #1a202c to #2d3748; hovered: #2d3748, #4a5568, #2d3748. Three stops
                // throughout, so the fill can fade stop by stop.
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop {
                        position: 0.0
                        color: loginBody.hovered ? Theme.slate : Theme.slateDark
                        Behavior on color { ColorAnimation { duration: 220; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.easeInOut } }
                    }
                    GradientStop {
                        position: 0.5
                        color: loginBody.hovered ? Theme.muted : Qt.rgba(0x24 / 255, 0x2c / 255, 0x3a / 255, 1)
                        Behavior on color { ColorAnimation { duration: 220; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.easeInOut } }
                    }
                    GradientStop {
                        position: 1.0
                        color: Theme.slate
                    }
                }
            }
            Text {
                id: loginLabel
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                Accessible.ignored: !visible
                objectName: "loginLabel"
                anchors.fill: parent
                text: panel.model.is_loading ? "Conectando al servidor..." : "Entrar al mundo"
                font.pixelSize: 13
                font.weight: 700
                font.letterSpacing: 1
                leftPadding: font.letterSpacing  // the spacing after the last letter, balanced
                color: panel.model.is_loading ? Theme.caption : Theme.white
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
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
