// The QML window: loaded from the compiled-in module, handed its model as a required property.
#include "app/launcher_window.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlComponent>

#include "app/accessibility.h"

#include <cstdio>
#include <cstdlib>

namespace {

QtMessageHandler previous_handler = nullptr;

void message_handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) fatal("the window system failed: " + message.toStdString());
    if (previous_handler != nullptr) previous_handler(type, context, message);
}

// Windows' UI font has the weights the window uses. A bare Linux desktop falls back to a family
// with regular and bold only; Inter, when installed, has real 600 and 800 weights too.
void use_ui_font() {
#ifndef _WIN32
    const QString family = QStringLiteral("Inter");
    if (!QFontDatabase::hasFamily(family)) return;
    QFont font = QGuiApplication::font();
    font.setFamilies({family});
    QGuiApplication::setFont(font);
#endif
}

}  // namespace

LauncherWindow::~LauncherWindow() {
    // The scene refers to the model and the engine: destroy it first.
    window.reset();
    model.reset();
    engine.reset();
}

common::Result<std::unique_ptr<LauncherWindow>> create_window(
    const std::function<void(AppWindow&)>& prepare) {
    use_ui_font();
    install_accessibility_factory();
    auto result = std::make_unique<LauncherWindow>();
    result->engine = std::make_unique<QQmlEngine>();
    result->engine->addImportPath(QStringLiteral("qrc:/"));
    result->model = std::make_unique<AppWindow>();
    if (prepare) prepare(*result->model);

    QQmlComponent component(result->engine.get(), QUrl(QStringLiteral("qrc:/Zarvo/Main.qml")));
    QObject* root = component.createWithInitialProperties(
        {{QStringLiteral("model"), QVariant::fromValue(result->model.get())}});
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
    // Diagnostics are single lines: the toolkit's multi-line reports are folded.
    std::string line = what;
    for (char& c : line) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    std::fprintf(stderr, "zarvo-launcher: fatal: %s\n", line.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

void install_fatal_message_handler() { previous_handler = qInstallMessageHandler(message_handler); }
