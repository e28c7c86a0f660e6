import QtQuick
import QtTest
import Zarvo

// Geometry of the two screens and the timing curves of the window's transitions.
TestCase {
    id: testCase
    name: "Look"
    when: windowShown

    Component { id: modelComponent; AppWindow {} }
    Component { id: windowComponent; Main {} }

    property var model
    property var win

    function init() {
        model = modelComponent.createObject(testCase)
        win = windowComponent.createObject(testCase, { model: model })
        win.show()
        waitForRendering(win.contentItem)
    }

    function cleanup() {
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

    function inWindow(item) {
        return item.mapToItem(win.contentItem, 0, 0)
    }

    // The stack sits 44 below the body's top plus half the space left inside the padding
    // (44 top, 32 bottom), in whole pixels; the body starts below the 32-pixel title bar.
    function expectedTop(blockHeight) {
        const body = win.height - 32
        return 32 + 44 + Math.floor(Math.max(0, (body - 44 - 32 - blockHeight) / 2))
    }

    function windowWidths() {
        return [{ tag: "start size", width: 900 }, { tag: "wider", width: 1300 }]
    }

    function test_update_screen_geometry_data() {
        return windowWidths()
    }

    function test_update_screen_geometry(data) {
        win.width = data.width
        const status = child("statusLine")
        const track = child("progressTrack")
        const label = child("percentLabel")
        compare(child("leftPanel").width, 400)
        compare(inWindow(status).x, 44)
        compare(status.width, 312)
        compare(inWindow(track).x, 44)
        compare(track.width, 266)
        compare(label.width, 36)
        compare(inWindow(label).x, 44 + 266 + 10)
        const block = status.parent
        compare(inWindow(block).y, expectedTop(block.height))

        // The retry button joins the stack: 44 + 18 more, the block re-centred.
        const before = block.height
        model.sync_error = true
        waitForItemPolished(block)
        const retry = child("retryButton")
        compare(retry.width, 312)
        compare(retry.height, 44)
        compare(block.height, before + 44 + 18)
        compare(inWindow(block).y, expectedTop(block.height))
        compare(inWindow(retry).y, inWindow(track).y + track.height + 18)
    }

    function test_login_panel_geometry_data() {
        return windowWidths()
    }

    function test_login_panel_geometry(data) {
        win.width = data.width
        model.page = 1
        const username = child("usernameBox")
        const button = child("loginButton")
        compare(inWindow(username).x, 44)
        compare(username.width, 312)
        compare(username.height, 44)
        compare(button.width, 312)
        compare(button.height, 48)
        const block = button.parent
        compare(inWindow(block).y, expectedTop(block.height))

        // The message line moves the button down and re-centres the block.
        const buttonBefore = inWindow(button).y
        model.status_message = "Error 401: no"
        waitForItemPolished(block)
        const line = child("messageLine")
        compare(inWindow(block).y, expectedTop(block.height))
        verify(inWindow(button).y > buttonBefore)
        compare(inWindow(button).y, inWindow(line).y + line.height + 18)
    }

    // cubic-bezier(x1, y1, x2, y2) at the time fraction t, as CSS computes it.
    function bezier(curve, t) {
        if (t <= 0) return 0
        if (t >= 1) return 1
        const at = (p1, p2, s) => 3 * p1 * s * (1 - s) * (1 - s) + 3 * p2 * s * s * (1 - s) + s * s * s
        let low = 0, high = 1
        for (let i = 0; i < 40; ++i) {
            const mid = (low + high) / 2
            if (at(curve[0], curve[2], mid) < t) low = mid
            else high = mid
        }
        return at(curve[1], curve[3], (low + high) / 2)
    }

    // Starts a transition with change(), samples read() about half way and checks it against the
    // curve over the duration, allowing for the animation clock's ticks on either side.
    // change() may return when the transition really began (a hover is seen at the next frame).
    function checkMidway(what, change, read, from, to, duration, curve) {
        let started = Date.now()
        started = change() || started
        wait(duration / 2)
        const value = read()
        const elapsed = Date.now() - started
        const slack = 60
        const ends = [curve(Math.max(0, elapsed - slack) / duration), curve((elapsed + slack) / duration)]
        const low = from + (to - from) * ends[0]
        const high = from + (to - from) * ends[1]
        verify(Math.min(low, high) - 0.5 <= value && value <= Math.max(low, high) + 0.5,
               what + ": " + value + " after " + elapsed + " ms, expected between " + low + " and " + high)
        tryVerify(function() { return Math.abs(read() - to) < 0.01 }, duration + 500, what + " ends at its target")
    }

    function hover(area, x, y) {
        mouseMove(area, x, y)
        while (!area.containsMouse)
            wait(1)
        return Date.now()
    }

    function easeOut(t) { return bezier([0, 0, 0.58, 1], t) }
    function easeInOut(t) { return bezier([0.42, 0, 0.58, 1], t) }
    function linear(t) { return Math.min(1, Math.max(0, t)) }

    function test_progress_fill_eases_out_over_250_ms() {
        const fill = child("progressFill")
        compare(fill.width, 0)
        checkMidway("fill width", function() { model.sync_progress = 0.5 }, function() { return fill.width },
                    0, 133, 250, easeOut)
    }

    function test_progress_fill_turns_back_from_where_it_is() {
        const fill = child("progressFill")
        model.sync_progress = 0.2
        tryCompare(fill, "width", 0.2 * 266, 1000)
        model.sync_progress = 0.8
        wait(100)
        const drawn = fill.width
        verify(drawn > 0.2 * 266 && drawn < 0.8 * 266, "part way towards 0.8: " + drawn)
        checkMidway("fill width after the turn", function() { model.sync_progress = 0.3 },
                    function() { return fill.width }, drawn, 0.3 * 266, 250, easeOut)
    }

    function test_first_progress_value_is_shown_at_once() {
        model.sync_progress = 0.5
        model.page = 1
        model.page = 0
        compare(child("progressFill").width, 133)
    }

    function test_retry_border_fades_linearly_over_200_ms() {
        model.sync_error = true
        waitForRendering(win.contentItem)
        wait(100)  // the new button's first frames
        const button = child("retryButton")
        const body = button.children[0]
        checkMidway("retry border red", function() { return hover(button, 100, 20) },
                    function() { return body.border.color.r * 255 }, 0x5c, 0xf8, 200, linear)
    }

    function test_close_control_fades_linearly_over_120_ms() {
        const control = child("closeControl")
        const glyph = control.children[1]
        checkMidway("close glyph red", function() { return hover(control, 22, 16) },
                    function() { return glyph.color.r * 255 }, 0x4a, 0xf8, 120, linear)
    }

    function test_check_box_fill_fades_linearly_over_150_ms() {
        model.page = 1
        const body = child("rememberBox").children[0]
        checkMidway("check box fill blue", function() { model.remember_me = true },
                    function() { return body.color.b * 255 }, 0x0d, 0x48, 150, linear)
    }

    function test_input_box_fill_eases_in_out_over_180_ms() {
        model.page = 1
        const box = child("usernameBox")
        checkMidway("input fill", function() { mouseClick(box, 100, 20) },
                    function() { return box.color.r * 255 }, 0x0d, 0x15, 180, easeInOut)
    }

    function test_login_border_fades_linearly_over_220_ms() {
        model.page = 1
        const button = child("loginButton")
        const body = button.children[0]
        checkMidway("login border red", function() { return hover(button, 150, 24) },
                    function() { return body.border.color.r * 255 }, 0x4a, 0x71, 220, linear)
    }
}
