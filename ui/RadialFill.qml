// A radial gradient centred in the item whose 100 % position lies at the item's corners. Colours
// interpolate channel by channel (see Theme.perChannelStops).
import QtQuick
import Qt5Compat.GraphicalEffects
import Zarvo

RadialGradient {
    id: fill

    // [[position, "#rrggbb" or "transparent"], ...] in ascending position.
    property var stops: []

    horizontalRadius: Math.sqrt(width * width + height * height) / 2
    verticalRadius: horizontalRadius
    gradient: Gradient {
        id: gradientObject
    }

    Component {
        id: stopComponent
        GradientStop {}
    }

    Component.onCompleted: {
        const made = []
        for (const [position, colour] of Theme.perChannelStops(stops))
            made.push(stopComponent.createObject(gradientObject, { position: position, color: colour }))
        gradientObject.stops = made
    }
}
