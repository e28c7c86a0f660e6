// The emblem's pulse drawn apart from the rest of the window.
#pragma once

#include <QQmlEngine>
#include <QQuickWindow>

// Once the window has shown its first frame, lays a small window of its own over the square the
// pulse changes and lets it draw the pulse, so each tick redraws that square alone. Only where a
// frame redraws the whole window (not Qt's software renderer, which repaints what changed). When
// the small window cannot be made, says why on standard error and the window pulses as before.
void draw_pulse_apart(QQmlEngine& engine, QQuickWindow& window);
