// The window-frame handlers and their pixel arithmetic.
#include "app/frame_handlers.h"

#include <QGuiApplication>

#include <cmath>
#include <limits>

#include "platform/platform.h"

std::int32_t to_physical_pixels(float logical, float scale) {
    const float product = logical * scale;
    // NaN fails both comparisons below, so it has to be caught before the cast.
    if (std::isnan(product)) return 0;
    // The float 2147483648 is 2^31, one above the largest 32-bit value, which a float cannot hold
    // exactly; hence >= here. The lower limit, -2^31, does fit, so only values below it are
    // clamped. Casting an out-of-range float would be undefined.
    if (product >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
    if (product < -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(product);
}

PixelPoint dragged_position(PixelPoint position, float dx, float dy, float scale) {
    // Added as unsigned because signed overflow is undefined: 2147483647 + 1 becomes -2147483648.
    const auto wrap_add = [](std::int32_t a, std::int32_t b) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
    };
    return {wrap_add(position.x, to_physical_pixels(dx, scale)),
            wrap_add(position.y, to_physical_pixels(dy, scale))};
}

namespace {

// A prefix test, so that variants such as "wayland-egl" match too.
bool moves_by_system(const QString& platform) { return platform.startsWith(QStringLiteral("wayland")); }

}  // namespace

void handle_window_drag_begin(const WeakWindow& window) {
    AppWindow* model = window.upgrade();
    if (model == nullptr || model->os_window() == nullptr) return;
    // A Wayland client cannot place its window: the compositor moves it for the pointer.
    if (moves_by_system(QGuiApplication::platformName())) model->os_window()->startSystemMove();
}

void handle_window_drag(const WeakWindow& window, float dx, float dy) {
    AppWindow* model = window.upgrade();
    if (model == nullptr || model->os_window() == nullptr) return;
    if (moves_by_system(QGuiApplication::platformName())) return;
    QWindow* os_window = model->os_window();
    // Qt positions windows in device-independent pixels: physical = logical × scale.
    const auto scale = static_cast<float>(os_window->devicePixelRatio());
    const QPoint logical = os_window->position();
    const PixelPoint physical{static_cast<std::int32_t>(std::lround(logical.x() * double(scale))),
                              static_cast<std::int32_t>(std::lround(logical.y() * double(scale)))};
    // At scale 1.5, a window at x = 101 is at 151.5, rounded to 152; a drag of 3 adds 4.5, cut to
    // 4; 156 / 1.5 puts it at 104.
    const PixelPoint moved = dragged_position(physical, dx, dy, scale);
    os_window->setPosition(static_cast<int>(std::lround(moved.x / double(scale))),
                           static_cast<int>(std::lround(moved.y / double(scale))));
}

void handle_minimize(const WeakWindow& window) {
    AppWindow* model = window.upgrade();
    if (model == nullptr || model->os_window() == nullptr) return;
    model->os_window()->showMinimized();
}

void handle_quit(const WeakWindow& window) {
    // A missing window skips only the hiding: the process ends either way.
    if (AppWindow* model = window.upgrade(); model != nullptr && model->os_window() != nullptr) {
        model->os_window()->hide();
    }
    platform::end_process(0);
}
