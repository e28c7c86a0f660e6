import QtQuick
import QtTest
import Zarvo

TestCase {
    id: testCase
    name: "MainWindow"
    when: windowShown

    Component { id: modelComponent; AppWindow {} }
    Component { id: windowComponent; Main {} }
    Component { id: spyComponent; SignalSpy {} }
    Component { id: pulseComponent; PulseWindow {} }

    property var model
    property var win

    function init() {
        model = modelComponent.createObject(testCase)
        win = windowComponent.createObject(testCase, { model: model })
        win.show()
        win.requestActivate()
        tryVerify(function() { return win.active })
        waitForRendering(win.contentItem)
    }

    function cleanup() {
        // The window's bindings read the model: the window goes first.
        win.destroy()
        wait(0)
        model.destroy()
        wait(0)
    }

    function child(name) {
        const found = findChild(win.contentItem, name)
        verify(found !== null, "no element named " + name)
        return found
    }

    function spy(signalName) {
        return createTemporaryObject(spyComponent, testCase, { target: model, signalName: signalName })
    }

    function test_starts_on_the_update_screen() {
        verify(child("updateScreenLoader").active)
        verify(!child("loginPanelLoader").active)
        compare(child("statusLine").text, "Verificando versión...")
        compare(child("percentLabel").text, "0%")
        verify(!child("retryLoader").active)
        compare(win.title, "Zarvo Launcher")
        compare(win.width, 900)
        compare(win.height, 560)
    }

    // Every text item's text under `item`, in tree order.
    function texts(item) {
        let found = []
        if (item.text !== undefined && typeof item.text === "string" && item.font !== undefined)
            found.push(item.text)
        for (let i = 0; i < item.children.length; ++i)
            found = found.concat(texts(item.children[i]))
        return found
    }

    function test_fixed_texts_data() {
        return [
            { tag: "update screen", page: 0, expected: [
                "ZARVO LAUNCHER", "\u2715", "ACTUALIZANDO", "Verificando versi\u00f3n...", "0%",
                "v" + Qt.application.version + "  \u00b7  Zarvo Online", "\u2694", "ZARVO", "ONLINE", "El mundo te aguarda"] },
            { tag: "login panel", page: 1, expected: [
                "INICIAR SESI\u00d3N", "USUARIO", "Introduce tu usuario", "CONTRASE\u00d1A",
                "Introduce tu contrase\u00f1a", "Recordar usuario", "Entrar al mundo",
                "v" + Qt.application.version + "  \u00b7  Zarvo Online"] },
        ]
    }

    function test_fixed_texts(data) {
        // The footer's version is the build's: set, and a plain major.minor.patch.
        verify(/^[0-9]+[.][0-9]+[.][0-9]+$/.test(Qt.application.version), Qt.application.version)
        model.page = data.page
        const shown = texts(win.contentItem)
        for (const text of data.expected)
            verify(shown.indexOf(text) >= 0, "missing text: " + text)
    }

    function test_page_selects_the_left_panel_data() {
        return [
            { tag: "update screen", page: 0, update: true, login: false },
            { tag: "login panel", page: 1, update: false, login: true },
            { tag: "two", page: 2, update: false, login: false },
            { tag: "minus one", page: -1, update: false, login: false },
        ]
    }

    function test_page_selects_the_left_panel(data) {
        model.page = data.page
        compare(child("updateScreenLoader").active, data.update)
        compare(child("loginPanelLoader").active, data.login)
    }

    function test_update_screen_is_rebuilt_from_the_model() {
        model.page = 1
        model.sync_status = "Descargando pack"
        model.sync_progress = 0.5
        model.page = 0
        compare(child("statusLine").text, "Descargando pack")
        compare(child("percentLabel").text, "50%")
    }

    function test_percentage_rounds_halves_away_from_zero_data() {
        return [
            { tag: "0.425", progress: 0.425, text: "43%" },
            { tag: "0.125", progress: 0.125, text: "13%" },
            { tag: "-0.125", progress: -0.125, text: "-13%" },
            { tag: "float below a half", progress: 0.005, text: "0%" },
            { tag: "full", progress: 1.0, text: "100%" },
            { tag: "over full", progress: 1.5, text: "150%" },
        ]
    }

    function test_percentage_rounds_halves_away_from_zero(data) {
        model.sync_progress = data.progress
        compare(child("percentLabel").text, data.text)
    }

    function test_retry_button_follows_sync_error() {
        const retries = spy("sync_retry_requested")
        model.sync_error = true
        compare(child("statusLine").color, Qt.color("#f87171"))
        const button = child("retryButton")
        mouseClick(button)
        compare(retries.count, 1)
        // The keyboard reaches it first, before the title bar's controls.
        keyClick(Qt.Key_Tab)
        verify(button.activeFocus)
        keyClick(Qt.Key_Return)
        keyClick(Qt.Key_Space)
        compare(retries.count, 3)
        keyClick(Qt.Key_Tab)
        verify(child("minimiseControl").activeFocus)
        keyClick(Qt.Key_Backtab, Qt.ShiftModifier)
        verify(button.activeFocus)
        model.sync_error = false
        verify(!child("retryLoader").active)
        compare(child("statusLine").color, Qt.color("#a0aec0"))
    }

    function test_enter_in_either_field_requests_a_login() {
        const logins = spy("login_requested")
        model.page = 1
        const username = child("usernameField")
        mouseClick(username)
        tryVerify(function() { return username.activeFocus })
        keyClick(Qt.Key_A)
        keyClick(Qt.Key_N)
        keyClick(Qt.Key_A)
        compare(model.username_value, "ana")
        keyClick(Qt.Key_Return)
        compare(logins.count, 1)
        compare(logins.signalArguments[0][0], "ana")
        compare(logins.signalArguments[0][1], "")

        mouseClick(child("passwordField"))
        keyClick(Qt.Key_P)
        keyClick(Qt.Key_W)
        compare(child("passwordField").echoMode, TextInput.Password)
        keyClick(Qt.Key_Enter)
        compare(logins.count, 2)
        compare(logins.signalArguments[1][0], "ana")
        compare(logins.signalArguments[1][1], "pw")
    }

    // The keyboard alone signs in: Tab and Shift+Tab walk username, password, check box,
    // button, then the title bar's minimise and close, in a ring; Space ticks the box; Enter or
    // Space presses the button.
    function test_tab_walks_the_panel_in_order() {
        const logins = spy("login_requested")
        model.page = 1
        const username = child("usernameField")
        const password = child("passwordField")
        const box = child("rememberBox")
        const button = child("loginButton")
        tryVerify(function() { return username.activeFocus })
        keyClick(Qt.Key_A)
        keyClick(Qt.Key_N)
        keyClick(Qt.Key_A)
        keyClick(Qt.Key_Tab)
        verify(password.activeFocus)
        keyClick(Qt.Key_P)
        keyClick(Qt.Key_W)
        compare(model.username_value, "ana")
        keyClick(Qt.Key_Tab)
        verify(box.activeFocus)
        keyClick(Qt.Key_Space)
        verify(model.remember_me)
        keyClick(Qt.Key_Tab)
        verify(button.activeFocus)
        keyClick(Qt.Key_Return)
        keyClick(Qt.Key_Space)
        compare(logins.count, 2)
        compare(logins.signalArguments[0][0], "ana")
        compare(logins.signalArguments[0][1], "pw")
        keyClick(Qt.Key_Tab)
        verify(child("minimiseControl").activeFocus)
        keyClick(Qt.Key_Tab)
        verify(child("closeControl").activeFocus)
        keyClick(Qt.Key_Tab)
        verify(username.activeFocus)
        keyClick(Qt.Key_Backtab, Qt.ShiftModifier)
        verify(child("closeControl").activeFocus)
        keyClick(Qt.Key_Backtab, Qt.ShiftModifier)
        keyClick(Qt.Key_Backtab, Qt.ShiftModifier)
        verify(button.activeFocus)
        keyClick(Qt.Key_Backtab, Qt.ShiftModifier)
        verify(box.activeFocus)
        keyClick(Qt.Key_Backtab, Qt.ShiftModifier)
        verify(password.activeFocus)
        compare(model.username_value, "ana")
    }

    function test_the_panel_opens_in_the_first_field_to_fill_data() {
        return [
            { tag: "no username", username: "", focused: "usernameField" },
            { tag: "remembered username", username: "ana", focused: "passwordField" },
        ]
    }

    function test_the_panel_opens_in_the_first_field_to_fill(data) {
        model.username_value = data.username
        model.page = 1
        tryVerify(function() { return child(data.focused).activeFocus })
    }

    // A checksum error holds two 64-digit digests: the lines break inside them, not past the edge.
    function test_long_words_wrap_inside_their_line() {
        const digest = "0123456789abcdef".repeat(4)
        const text = "checksum mismatch for game client: expected " + digest + " got " + digest.toUpperCase()
        model.sync_status = text
        const status = child("statusLine")
        verify(status.contentWidth <= status.width, status.contentWidth + " > " + status.width)
        model.page = 1
        model.status_message = text
        const message = child("messageLine")
        verify(message.contentWidth <= message.width, message.contentWidth + " > " + message.width)
    }

    function test_login_button_requests_a_login() {
        const logins = spy("login_requested")
        model.username_value = "Jos\u00e9"
        model.page = 1
        compare(child("usernameField").text, "Jos\u00e9")
        compare(child("loginLabel").text, "Entrar al mundo")
        mouseClick(child("loginButton"))
        compare(logins.count, 1)
        compare(logins.signalArguments[0][0], "Jos\u00e9")
    }

    function test_nothing_is_requested_while_loading() {
        const logins = spy("login_requested")
        model.page = 1
        const username = child("usernameField")
        mouseClick(username)
        model.is_loading = true
        compare(child("loginLabel").text, "Conectando al servidor...")
        verify(!username.enabled)
        keyClick(Qt.Key_Return)
        mouseClick(child("loginButton"))
        compare(logins.count, 0)
        mouseClick(child("rememberBox"))
        verify(model.remember_me)
        model.is_loading = false
        mouseClick(child("loginButton"))
        compare(logins.count, 1)
    }

    function test_remember_box_toggles_without_callbacks() {
        const logins = spy("login_requested")
        model.page = 1
        const box = child("rememberBox")
        mouseClick(box)
        verify(model.remember_me)
        mouseClick(box)
        verify(!model.remember_me)
        compare(logins.count, 0)
    }

    function test_status_message_line() {
        model.page = 1
        verify(!child("messageLine").visible)
        model.status_is_error = true
        verify(!child("messageLine").visible)
        model.status_message = "Error 401: denegado"
        verify(child("messageLine").visible)
        compare(child("messageLine").color, Qt.color("#f87171"))
        model.status_is_error = false
        compare(child("messageLine").color, Qt.color("#34d399"))
    }

    function test_drag_area_reports_offsets_from_the_press() {
        const begins = spy("window_drag_begin")
        const drags = spy("window_drag")
        const area = child("dragArea")
        mousePress(area, 100, 10, Qt.LeftButton)
        compare(begins.count, 1)
        mouseMove(area, 130, 25, -1, Qt.LeftButton)
        compare(drags.count, 1)
        compare(drags.signalArguments[0][0], 30)
        compare(drags.signalArguments[0][1], 15)
        mouseRelease(area, 130, 25, Qt.LeftButton)
        mouseMove(area, 150, 20)
        compare(drags.count, 1)

        // The secondary button begins a drag but never moves the window.
        mousePress(area, 100, 10, Qt.RightButton)
        compare(begins.count, 2)
        mouseMove(area, 120, 20, -1, Qt.RightButton)
        mouseRelease(area, 120, 20, Qt.RightButton)
        compare(drags.count, 1)

        // A press on the title text reaches the drag area; one on the controls does not.
        mousePress(win.contentItem, 450, 16, Qt.LeftButton)
        mouseRelease(win.contentItem, 450, 16, Qt.LeftButton)
        compare(begins.count, 3)
        mousePress(win.contentItem, 900 - 30, 16, Qt.LeftButton)
        mouseRelease(win.contentItem, 900 - 30, 16, Qt.LeftButton)
        compare(begins.count, 3)
    }

    function test_window_controls() {
        const minimises = spy("minimize_requested")
        const quits = spy("quit_requested")
        mouseClick(child("minimiseControl"))
        compare(minimises.count, 1)
        mouseClick(child("closeControl"))
        compare(quits.count, 1)
        // And from the keyboard, on the update screen: Tab reaches minimise, then close.
        keyClick(Qt.Key_Tab)
        verify(child("minimiseControl").activeFocus)
        keyClick(Qt.Key_Return)
        keyClick(Qt.Key_Space)
        compare(minimises.count, 3)
        keyClick(Qt.Key_Tab)
        verify(child("closeControl").activeFocus)
        keyClick(Qt.Key_Enter)
        compare(quits.count, 2)
        keyClick(Qt.Key_Tab)
        verify(child("minimiseControl").activeFocus)
    }

    function test_glow_pulse_uses_single_precision() {
        findChild(win, "glowTimer").running = false
        win.glow_level = Math.fround(0.55)
        win.glow_rising = true
        let lowest = 10
        let highest = 0
        for (let tick = 1; tick <= 96; ++tick) {
            win.advance_glow()
            lowest = Math.min(lowest, win.glow_level)
            highest = Math.max(highest, win.glow_level)
            if (tick === 30) {
                // 0.55 + 30 × 0.015 in 32-bit steps stays just below 1.0.
                compare(win.glow_level, 0.9999995827674866)
                verify(win.glow_rising)
            }
            if (tick === 31) {
                compare(win.glow_level, 1.0149996280670166)
                verify(!win.glow_rising)
            }
        }
        compare(lowest, 0.2950003147125244)
        compare(highest, 1.0149996280670166)
        compare(win.glow_level, 0.5500000715255737)
        verify(win.glow_rising)
    }

    // Minimised, the pulse goes on and nothing is drawn; shown again, the emblem takes its level.
    function test_nothing_is_drawn_while_minimised() {
        const frames = createTemporaryObject(spyComponent, testCase, { target: win, signalName: "frameSwapped" })
        win.showMinimized()
        tryVerify(function() { return !win.on_screen })
        wait(100)  // a frame already under way
        frames.clear()
        const level = win.glow_level
        const shown = win.shown_glow_level
        wait(600)
        compare(frames.count, 0)
        verify(win.glow_level !== level)
        compare(win.shown_glow_level, shown)
        win.showNormal()
        tryVerify(function() { return frames.count > 0 })
        compare(win.shown_glow_level, win.glow_level)
    }

    // With the pulse drawn apart, the window holds still at rest and the pulse window follows the
    // window's pulse, its texts left to the window's own for a screen reader.
    function test_the_pulse_drawn_apart() {
        const pulse = createTemporaryObject(pulseComponent, testCase,
                                            { scene: win, area: Qt.rect(500, 126, 300, 300) })
        pulse.show()
        win.pulse_elsewhere = true
        const frames = createTemporaryObject(spyComponent, testCase, { target: win, signalName: "frameSwapped" })
        const pulse_frames = createTemporaryObject(spyComponent, testCase, { target: pulse, signalName: "frameSwapped" })
        wait(100)  // a frame already under way
        frames.clear()
        wait(600)
        compare(frames.count, 0)
        verify(pulse_frames.count > 0)
        const panel = findChild(pulse.contentItem, "glowDisc").parent
        compare(panel.glow_level, win.shown_glow_level)
        verify(!panel.read_aloud)
    }

    // Qt's software renderer repaints what changed: a tick there must change the emblem alone,
    // not the disc it cannot draw nor a picture of the floor glow it would paint again.
    function test_a_tick_on_the_software_renderer_changes_only_the_emblem() {
        if (GraphicsInfo.api !== GraphicsInfo.Software)
            skip("the test runs on Qt's software renderer")
        findChild(win, "glowTimer").running = false
        const disc = child("glowDisc")
        const emblem = child("emblem")
        const disc_opacity = disc.opacity
        const emblem_opacity = emblem.opacity
        win.advance_glow()
        verify(emblem.opacity !== emblem_opacity)
        compare(disc.opacity, disc_opacity)
        verify(!child("floorGlow").layer.enabled)
    }
}
