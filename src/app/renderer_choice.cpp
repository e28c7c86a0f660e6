#include "app/renderer_choice.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "app/launcher_window.h"
#include "diag/diag.h"
#include "platform/platform.h"

namespace {

// The back ends this platform tries, its default first.
std::vector<std::string_view> chain() {
#if defined(_WIN32)
    return {"d3d11", "opengl", "software"};
#else
    return {"opengl", "software"};
#endif
}

QSGRendererInterface::GraphicsApi graphics_api(std::string_view name) {
    if (name == "d3d11") return QSGRendererInterface::Direct3D11;
    if (name == "opengl") return QSGRendererInterface::OpenGL;
    return QSGRendererInterface::Software;
}

// How long a shown window may go without its first frame before its back end counts as failed:
// far beyond a slow machine's first frame, so a working one is never given up.
constexpr std::chrono::seconds first_frame_due{30};

// How a launcher that falls back hands the next back end to the process it starts: recorded in
// the settings or not (a folder at session.toml, a full disk), the new process never starts again
// with the back end that just failed, so the chain moves on one step per start and ends.
constexpr const char* handed_over = "ZARVO_NEXT_RENDERER";

}  // namespace

std::optional<std::string_view> next_renderer(std::string_view failed) {
    const auto order = chain();
    const auto at = std::find(order.begin(), order.end(), failed);
    if (at == order.end() || at + 1 == order.end()) return std::nullopt;
    return *(at + 1);
}

RendererChoice choose_renderer(const config::SessionFile& settings) {
    RendererChoice choice{std::string(chain().front())};
    for (const char* variable : {"QSG_RHI_BACKEND", "QT_QUICK_BACKEND"}) {
        if (auto set = platform::get_env(variable); set && !set->empty()) {
            choice.chosen_by_player = true;
            choice.current = std::string(variable) + "=" + *set;
            return choice;
        }
    }
    const auto order = chain();
    const auto known = [&order](const std::string& name) {
        return std::find(order.begin(), order.end(), name) != order.end();
    };
    // Read once and gone: the game started later does not inherit it.
    const auto passed_on = platform::get_env(handed_over);
    platform::unset_env(handed_over);
    if (passed_on && known(*passed_on)) {
        choice.current = *passed_on;
    } else if (auto remembered = config::display_renderer(settings); remembered && known(*remembered)) {
        choice.current = *remembered;
    }
    QQuickWindow::setGraphicsApi(graphics_api(choice.current));
    return choice;
}

void fall_back_on_failure(QQuickWindow& window, const RendererChoice& choice, std::function<void()> release) {
    const auto fail_over = [choice, release = std::move(release)](const std::string& why) {
        if (choice.chosen_by_player)
            fatal("the renderer set by " + choice.current + " cannot draw the window: " + why);
        const auto next = next_renderer(choice.current);
        if (!next) fatal("no renderer can draw the window: " + why);
        config::write_renderer(*next);
        diag::line("[config] the " + choice.current + " renderer cannot draw the window (" + why +
                   "): starting again with " + std::string(*next));
        platform::set_env(handed_over, *next);
        release();
        if (!QProcess::startDetached(QCoreApplication::applicationFilePath(),
                                     QCoreApplication::arguments().mid(1)))
            fatal("starting again with the " + std::string(*next) + " renderer failed");
        platform::end_process(0);
    };
    QObject::connect(&window, &QQuickWindow::sceneGraphError, &window,
                     [fail_over](QQuickWindow::SceneGraphError, const QString& message) {
                         fail_over(message.trimmed().toStdString());
                     });
    // A back end that starts and never shows a frame (a driver that hangs) fails the same way.
    auto drawn = std::make_shared<std::atomic<bool>>(false);
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window, [drawn] { drawn->store(true); }, Qt::DirectConnection);
    QTimer::singleShot(first_frame_due, &window, [&window, drawn, fail_over] {
        // A window kept off the screen (minimised at once) is not drawn, and has not failed.
        if (!drawn->load() && window.isExposed())
            fail_over("no frame drawn in " + std::to_string(first_frame_due.count()) + " s");
    });
}
