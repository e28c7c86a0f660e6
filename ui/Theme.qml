// The launcher's palette and text sizes, shared by every element of the window.
pragma Singleton
import QtQuick

QtObject {
    readonly property color windowBackground: "#080808"
    readonly property color panelCentre: "#111111"
    readonly property color outline: "#222222"
    readonly property color lineBright: "#3a3a3a"
    readonly property color titleBar: "#0a0a0a"
    readonly property color muted: "#4a5568"
    readonly property color caption: "#718096"
    readonly property color soft: "#a0aec0"
    readonly property color bright: "#e2e8f0"
    readonly property color white: "#f0f0f0"
    readonly property color slate: "#2d3748"
    readonly property color slateDark: "#1a202c"
    readonly property color fieldBody: "#0d0d0d"
    readonly property color fieldFocused: "#151515"
    readonly property color error: "#f87171"
    readonly property color success: "#34d399"
    readonly property color hoverMinimise: "#1a1a1a"
    readonly property color hoverClose: "#3b0f0f"
    readonly property color footer: "#2d3748"

    readonly property int hoverMs: 120
    // Cubic Bézier control points for QML's BezierSpline easing.
    readonly property var easeInOut: [0.42, 0, 0.58, 1, 1, 1]
    readonly property var easeOut: [0, 0, 0.58, 1, 1, 1]
    // The version is the build's (CMake's project version, set on the application at start-up).
    readonly property string footerText: "v" + Qt.application.version + "  \u00b7  Zarvo Online"

    // Gradient stops for colours that interpolate channel by channel. Qt interpolates premultiplied
    // colours, which keeps the hue of a colour fading to transparent to the very end; eight
    // intermediate stops on each side of a transparent stop follow the per-channel curve instead.
    function perChannelStops(stops) {
        const out = []
        for (let i = 0; i < stops.length; ++i) {
            const [position, colour] = stops[i]
            out.push([position, typeof colour === "string" ? Qt.color(colour) : colour])
            const next = stops[i + 1]
            if (!next || (next[1] === "transparent") === (colour === "transparent"))
                continue
            // Towards transparent the colour part shrinks; from transparent it grows.
            const given = colour === "transparent" ? next[1] : colour
            const solid = typeof given === "string" ? Qt.color(given) : given
            for (let k = 1; k < 8; ++k) {
                const t = k / 8
                const amount = colour === "transparent" ? t : 1 - t
                out.push([position + (next[0] - position) * t,
                          Qt.rgba(solid.r * amount, solid.g * amount, solid.b * amount, amount)])
            }
        }
        return out
    }
}
