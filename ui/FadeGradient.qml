// A linear gradient from [[position, "#rrggbb" or "transparent"], ...] whose colours interpolate
// channel by channel, as RadialFill's do (see Theme.perChannelStops).
import QtQuick
import Zarvo

Gradient {
    id: gradientObject

    property var spec: []

    property Component stopComponent: Component { GradientStop {} }

    Component.onCompleted: {
        const made = []
        for (const [position, colour] of Theme.perChannelStops(spec))
            made.push(stopComponent.createObject(gradientObject, { position: position, color: colour }))
        gradientObject.stops = made
    }
}
