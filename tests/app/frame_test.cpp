/*
 * Checks the frame handlers at two levels: the pure drag arithmetic through a table, and the
 * installed handlers by emitting the model's signals at a real window. FrameFixture creates the
 * window, hands a weak handle on its model to the handlers, then places and shows it, so each test
 * starts at position (200, 150). Handlers are also called directly with a handle whose window has
 * been destroyed.
 */
#include "app/frame_handlers.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/launcher_window.h"
#include "app/startup.h"

namespace {

constexpr std::int32_t int_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t int_min = std::numeric_limits<std::int32_t>::min();

TEST(DragArithmetic, TruncatesSaturatesAndWraps) {
    struct Row {
        const char* name;
        PixelPoint start;
        float dx, dy, scale;
        PixelPoint expected;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The delta is scaled in single precision, cut toward zero, clamped to the 32-bit range and
    // then added with wrapping: -5 * 1.5 = -7.5 becomes -7, and 16777217 has no float of its own,
    // so it arrives as 16777216.
    const Row rows[] = {
        {"scaled and truncated toward zero", {0, 0}, 10.0f, -5.0f, 1.5f, {15, -7}},
        {"sub-pixel moves nothing", {100, 100}, 0.4f, 0.4f, 1.0f, {100, 100}},
        {"negative sub-pixel moves nothing", {100, 100}, -0.9f, -0.4f, 1.0f, {100, 100}},
        {"NaN is zero", {5, 5}, nan, 3.0f, 1.0f, {5, 8}},
        {"saturates high", {0, 0}, 3e9f, inf, 1.0f, {int_max, int_max}},
        {"saturates low", {0, 0}, -3e9f, -inf, 1.0f, {int_min, int_min}},
        {"single-precision product", {0, 0}, 16777217.0f, 0.0f, 1.0f, {16777216, 0}},
        {"addition wraps", {int_max, int_min}, 1.0f, -1.0f, 1.0f, {int_min, int_max}},
        {"saturated then wrapped", {1, 0}, 1e10f, 0.0f, 1.0f, {int_min, 0}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(dragged_position(row.start, row.dx, row.dy, row.scale), row.expected);
    }
}

struct FrameFixture : ::testing::Test {
    void SetUp() override {
        auto created = create_window();
        ASSERT_TRUE(created.ok()) << created.error();
        window = std::move(created).value();
        handle = WeakWindow(window->model.get());
        install_frame_handlers(*window->model, handle);
        window->window->setPosition(200, 150);
        window->window->show();
        QCoreApplication::processEvents();
    }
    std::unique_ptr<LauncherWindow> window;
    WeakWindow handle;
};

TEST_F(FrameFixture, DragMovesTheWindowRelativeToWhereItIs) {
    emit window->model->window_drag(10.0f, -5.0f);
    EXPECT_EQ(window->window->position(), QPoint(210, 145));
    emit window->model->window_drag(0.4f, 0.4f);
    // NaN counts as no movement in x and 2.9 is cut to 2, so only y changes, from 145 to 147. The
    // fractions dropped by the move before are not carried over.
    emit window->model->window_drag(std::numeric_limits<float>::quiet_NaN(), 2.9f);
    EXPECT_EQ(window->window->position(), QPoint(210, 147));
    emit window->model->window_drag_begin();
    EXPECT_EQ(window->window->position(), QPoint(210, 147));
}

TEST_F(FrameFixture, MinimiseMinimisesTheWindow) {
    emit window->model->minimize_requested();
    EXPECT_TRUE(window->window->windowStates() & Qt::WindowMinimized);
}

TEST_F(FrameFixture, HandlersDoNothingOnceTheWindowIsGone) {
    // The copy is a weak handle too, so it does not keep the model alive through the reset.
    const WeakWindow stale = handle;
    window.reset();
    handle_window_drag(stale, 10.0f, 10.0f);
    handle_minimize(stale);
    EXPECT_EQ(stale.upgrade(), nullptr);
}

TEST_F(FrameFixture, QuitEndsTheProcessWithStatusZero) {
    // The death test runs the statement in a child process, so the window in this process survives
    // it and can be destroyed for the second half.
    EXPECT_EXIT(emit window->model->quit_requested(), ::testing::ExitedWithCode(0), "");
    const WeakWindow stale = handle;
    window.reset();
    EXPECT_EXIT(handle_quit(stale), ::testing::ExitedWithCode(0), "");
}

}  // namespace
