#include "app/startup.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QStyleHints>

#include <chrono>

#include <gtest/gtest.h>

#include "app/detail/caret_rest.h"
#include "app/launcher_window.h"
#include "common/fs.h"
#include "platform/platform.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace {

using test_support::EnvGuard;
using test_support::TempDir;

TEST(WindowModel, StartsWithItsInitialValues) {
    const AppWindow model;
    EXPECT_EQ(model.get_page(), 0);
    EXPECT_EQ(model.get_sync_status(), QStringLiteral("Verificando versión..."));
    // The same text again as UTF-8 bytes, so the check does not rest on how this source file's own
    // characters are read.
    EXPECT_EQ(model.get_sync_status().toUtf8(), QByteArray("Verificando versi\xc3\xb3n..."));
    EXPECT_EQ(model.get_sync_progress(), 0.0f);
    EXPECT_FALSE(model.get_sync_error());
    EXPECT_FALSE(model.get_is_loading());
    EXPECT_EQ(model.get_status_message(), QString());
    EXPECT_FALSE(model.get_status_is_error());
    EXPECT_EQ(model.get_username_value(), QString());
    EXPECT_FALSE(model.get_remember_me());
}

TEST(WindowModel, CallbacksReachOnlyTheLatestHandler) {
    AppWindow model;
    emit model.quit_requested();  // no handler: nothing happens
    QString seen;
    model.on_login_requested([&](const QString& user, const QString&) { seen = "first:" + user; });
    // Registering again replaces the first handler instead of adding to it. If both ran, seen
    // could not tell, as the later one would overwrite it, but a first handler running last would
    // leave "first:ana".
    model.on_login_requested(
        [&](const QString& user, const QString& password) { seen = "second:" + user + "/" + password; });
    emit model.login_requested("ana", "");
    EXPECT_EQ(seen, QStringLiteral("second:ana/"));
}

TEST(Window, IsTheBorderlessLauncherWindow) {
    auto created = create_window();
    ASSERT_TRUE(created.ok()) << created.error();
    QQuickWindow& window = *created.value()->window;
    EXPECT_EQ(window.title(), QStringLiteral("Zarvo Launcher"));
    EXPECT_EQ(window.size(), QSize(900, 560));
    EXPECT_EQ(window.minimumSize(), QSize(900, 560));
    EXPECT_TRUE(window.flags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(window.flags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(created.value()->model->os_window(), &window);
    // Drawn without a depth buffer, and the game started later does not inherit the setting.
    EXPECT_EQ(window.format().depthBufferSize(), 0);
    EXPECT_FALSE(platform::get_env("QSG_NO_DEPTH_BUFFER").has_value());
}

// The drop shadows (slow to make) are not part of the first frame: made once it is on screen.
TEST(Window, MakesItsDropShadowsAfterTheFirstFrame) {
    auto created = create_window();
    ASSERT_TRUE(created.ok()) << created.error();
    QQuickWindow& window = *created.value()->window;
    EXPECT_FALSE(window.property("drop_shadows").toBool());
    EXPECT_EQ(window.findChild<QQuickItem*>(QStringLiteral("progressGlow")), nullptr);
    bool swapped = false;
    QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&swapped] { swapped = true; });
    window.show();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (window.findChild<QQuickItem*>(QStringLiteral("progressGlow")) == nullptr &&
           std::chrono::steady_clock::now() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(swapped);
    EXPECT_TRUE(window.property("drop_shadows").toBool());
    EXPECT_NE(window.findChild<QQuickItem*>(QStringLiteral("progressGlow")), nullptr);
}

// Left alone, the caret stops blinking and shows steady; the next key makes it blink again.
TEST(Window, TheCaretRestsUntilTheNextInput) {
    // The page is set through the setup callback so that a text field has the focus; the caret
    // checks below need activeFocusItem to be that field.
    auto created = create_window([](AppWindow& model) { model.set_page(1); });
    ASSERT_TRUE(created.ok()) << created.error();
    QQuickWindow& window = *created.value()->window;
    window.show();
    // Read before the filter goes in, because resting sets this application-wide value to 0. It
    // must start above 0, or the loop below would end before any rest had happened.
    const int blink = QGuiApplication::styleHints()->cursorFlashTime();
    ASSERT_GT(blink, 0);
    CaretRest rest(std::chrono::milliseconds(200), nullptr);
    // A filter on the application object sees the events of every object in its thread, so input
    // to the window reaches it without a filter on each field.
    QCoreApplication::instance()->installEventFilter(&rest);
    // The rest is due after 200 ms; five seconds is only the limit for a slow machine, and the
    // loop leaves as soon as the flash time is 0.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (QGuiApplication::styleHints()->cursorFlashTime() != 0 && std::chrono::steady_clock::now() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(QGuiApplication::styleHints()->cursorFlashTime(), 0);
    QQuickItem* field = window.activeFocusItem();
    ASSERT_NE(field, nullptr);
    // A flash time of 0 stops the blinking but could also leave the caret hidden, so its
    // visibility is checked apart.
    EXPECT_TRUE(field->property("cursorVisible").toBool());
    // Shift types no character, so the field's text stays as it is. sendEvent delivers at once,
    // which lets the next line check the flash time without running the event loop.
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &key);
    EXPECT_EQ(QGuiApplication::styleHints()->cursorFlashTime(), blink);
    QCoreApplication::instance()->removeEventFilter(&rest);
}

TEST(Prefill, FillsTheRememberedUsername) {
    struct Row {
        const char* name;
        const char* settings;  // nullptr: no settings file
        QString username;
        bool remember;
    };
    // A settings file whose only line is commented out counts as no name, while two spaces are
    // kept untrimmed and tick the box.
    const Row rows[] = {
        {"no settings file", nullptr, "", false},
        {"template only", "#remembered_username = \"\"\n", "", false},
        {"remembered", "[session]\nremembered_username = \"Jos\xc3\xa9\"\n", QStringLiteral("José"), true},
        {"spaces count as a name", "[session]\nremembered_username = \"  \"\n", "  ", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new folder and environment guard for each row, so that a session file from one row
        // cannot fill in the name of the next.
        TempDir dir;
        EnvGuard env;
        env.set("APPDATA", common::path_to_utf8(dir.path()));
        if (row.settings != nullptr) test_support::write_text(dir / "zarvo/session.toml", row.settings);
        AppWindow model;
        prefill_remembered_username(model);
        EXPECT_EQ(model.get_username_value(), row.username);
        EXPECT_EQ(model.get_remember_me(), row.remember);
    }
}

}  // namespace
