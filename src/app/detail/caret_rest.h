// The text caret at rest.
#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

// Stops the text caret blinking, shown steady, once the player has not typed, clicked or moved
// the pointer for `after`, and lets it blink again at the next input, as GNOME and Windows do
// with their own fields: a window left open does not redraw twice a second for a caret nobody
// watches. Watches the whole application once installed as its event filter.
class CaretRest : public QObject {
public:
    CaretRest(std::chrono::milliseconds after, QObject* parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int blink_ms_;
    QTimer rest_;
};

// Installs a CaretRest with GNOME's default time (ten seconds) for the application. Call once
// with a QGuiApplication; later calls do nothing.
void rest_the_caret();
