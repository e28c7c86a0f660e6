// The QML window: loaded from the compiled-in module, handed its model as a required property.
#include "app/launcher_window.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QSurfaceFormat>

#include "app/detail/accessibility.h"
#include "app/detail/caret_rest.h"
#include "app/detail/pulse_window.h"
#include "diag/diag.h"
#include "platform/platform.h"

namespace {

QtMessageHandler previous_handler = nullptr;

void message_handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) fatal("the window system failed: " + message.toStdString());
    if (previous_handler != nullptr) previous_handler(type, context, message);
}

// The window is drawn in Inter (real 600, 700 and 800 weights), symbols from DejaVu Sans. Linux
// has them from the system's packages; the Windows program carries its own copies.
void use_ui_font() {
#if defined(ZARVO_BUNDLED_FONTS)
    for (const char* file : {"opentype/inter/Inter-Regular.otf", "opentype/inter/Inter-SemiBold.otf",
                             "opentype/inter/Inter-Bold.otf", "opentype/inter/Inter-ExtraBold.otf",
                             "truetype/dejavu/DejaVuSans.ttf"}) {
        if (QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/") + QLatin1String(file)) < 0)
            diag::line(std::string("[config] the bundled font ") + file + " could not be loaded");
    }
#endif
    const QString family = QStringLiteral("Inter");
    if (!QFontDatabase::hasFamily(family)) return;
    QFont font = QGuiApplication::font();
#if defined(ZARVO_BUNDLED_FONTS)
    font.setFamilies({family, QStringLiteral("DejaVu Sans")});
#else
    font.setFamilies({family});  // the system's font fallback finds the symbols
#endif
    QGuiApplication::setFont(font);
}

// The drop shadows cost tens of milliseconds as they are made (their blur shaders are generated
// and compiled then): made once the window's first frame is on screen, never before it. Queued, so
// it runs on this thread.
void make_drop_shadows_after_first_frame(QQuickWindow& window) {
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window,
        [&window] { window.setProperty("drop_shadows", true); },
        static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
}

}  // namespace

// The scene is flat: no 3D, only rectangular clips. Without a depth and a stencil buffer each
// frame costs less, a great deal less on Mesa's software rasteriser, whose fast paths need a
// window without them; the scene graph then draws its opaque parts back to front. Qt reads
// QSG_NO_DEPTH_BUFFER as a window is made: it is set only while ours is, so the game started
// later does not inherit it (one the player set stays as it is).
QObject* create_flat(QQmlComponent& component, const QVariantMap& properties) {
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setDepthBufferSize(0);
    format.setStencilBufferSize(0);
    QSurfaceFormat::setDefaultFormat(format);
    const bool set_here = !platform::get_env("QSG_NO_DEPTH_BUFFER");
    if (set_here) platform::set_env("QSG_NO_DEPTH_BUFFER", "1");
    QObject* root = component.createWithInitialProperties(properties);
    if (set_here) platform::unset_env("QSG_NO_DEPTH_BUFFER");
    return root;
}

LauncherWindow::~LauncherWindow() {
    // The scene refers to the model and the engine: destroy it first (the taskbar's follower too).
    taskbar.reset();
    window.reset();
    model.reset();
    engine.reset();
}

common::Result<std::unique_ptr<LauncherWindow>> create_window(
    const std::function<void(AppWindow&)>& prepare) {
    QGuiApplication::setApplicationVersion(QStringLiteral(ZARVO_VERSION));
    use_ui_font();
    install_accessibility_factory();
    rest_the_caret();
    auto result = std::make_unique<LauncherWindow>();
    result->engine = std::make_unique<QQmlEngine>();
    result->engine->addImportPath(QStringLiteral("qrc:/"));
    result->model = std::make_unique<AppWindow>();
    if (prepare) prepare(*result->model);

    QQmlComponent component(result->engine.get(), QUrl(QStringLiteral("qrc:/Zarvo/Main.qml")));
    // Qt 6.4 crashes creating a component in the error state (a missing QML module, say).
    if (component.isError()) {
        return common::fail("creating the window: " + component.errorString().trimmed().toStdString());
    }
    QObject* root =
        create_flat(component, {{QStringLiteral("model"), QVariant::fromValue(result->model.get())},
                                {QStringLiteral("drop_shadows"), false}});
    if (root == nullptr) {
        return common::fail("creating the window: " + component.errorString().trimmed().toStdString());
    }
    auto* window = qobject_cast<QQuickWindow*>(root);
    if (window == nullptr) {
        delete root;
        return common::fail("creating the window: the scene's root is not a window");
    }
    result->window.reset(window);
    result->model->set_os_window(window);
    result->taskbar = std::make_unique<TaskbarProgress>(*result->model, platform_taskbar(*window));
    make_drop_shadows_after_first_frame(*window);
    draw_pulse_apart(*result->engine, *window);
    return result;
}

common::Result<void> run_window(LauncherWindow& window) {
    window.window->show();
    const int status = QGuiApplication::exec();
    window.window->hide();
    if (status != 0)
        return common::fail("running the window: event loop ended with status " + std::to_string(status));
    return {};
}

void fatal(const std::string& what) {
    // The toolkit's multi-line reports are folded into the one line.
    diag::line("zarvo-launcher: fatal: " + what);
    platform::end_process(1);
}

void install_fatal_message_handler() { previous_handler = qInstallMessageHandler(message_handler); }
