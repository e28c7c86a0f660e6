// Handlers of the title bar: drag, minimise and close.
#pragma once

#include <cstdint>

#include "app/window_queue.h"

struct PixelPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const PixelPoint&) const = default;
};

// A logical float to whole physical pixels: the product formed in single precision, truncated
// toward zero, NaN as 0 and out-of-range values saturated to the 32-bit limits.
std::int32_t to_physical_pixels(float logical, float scale);

// The window's new physical position after a drag report of (dx, dy) logical pixels; the
// additions wrap in 32 bits.
PixelPoint dragged_position(PixelPoint position, float dx, float dy, float scale);

// Moves the window by the drag report; does nothing when the window is gone.
void handle_window_drag(const WeakWindow& window, float dx, float dy);

// A press on the title bar: where windows cannot place themselves (Wayland) the system move
// starts here and the drags that follow do nothing.
void handle_window_drag_begin(const WeakWindow& window);

// Minimises the window; does nothing when the window is gone.
void handle_minimize(const WeakWindow& window);

// Hides the window (when it is there), flushes standard error and ends the process at once with
// status 0: no settings are written and no worker is waited for.
[[noreturn]] void handle_quit(const WeakWindow& window);
