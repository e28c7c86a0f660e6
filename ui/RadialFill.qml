// A radial gradient centred in the item whose 100 % position lies at the item's corners. Colours
// interpolate channel by channel: a stop fading to transparent gets intermediate stops, since Qt
// interpolates premultiplied colours and would keep the hue to the end.
import QtQuick
import Qt5Compat.GraphicalEffects

RadialGradient {
    id: fill

    // [[position, "#rrggbb" or "transparent"], ...] in ascending position.
    property var stops: []

    horizontalRadius: Math.sqrt(width * width + height * height) / 2
    verticalRadius: horizontalRadius
    gradient: Gradient {
        id: gradientObject
    }

    function expanded() {
        const out = []
        for (let i = 0; i < stops.length; ++i) {
            const [position, colour] = stops[i]
            out.push([position, Qt.color(colour)])
            const next = stops[i + 1]
            if (next && next[1] === "transparent" && colour !== "transparent") {
                const from = Qt.color(colour)
                for (let k = 1; k < 8; ++k) {
                    const t = k / 8
                    out.push([position + (next[0] - position) * t,
                              Qt.rgba(from.r * (1 - t), from.g * (1 - t), from.b * (1 - t), 1 - t)])
                }
            }
        }
        return out
    }

    Component {
        id: stopComponent
        GradientStop {}
    }

    Component.onCompleted: {
        const made = []
        for (const [position, colour] of expanded())
            made.push(stopComponent.createObject(gradientObject, { position: position, color: colour }))
        gradientObject.stops = made
    }
}
