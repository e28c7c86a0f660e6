#include "app/startup.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/launcher_window.h"
#include "app/update_worker.h"
#include "common/fs.h"
#include "support/content_server.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "sync/manifest.h"

namespace {

using test_support::EnvGuard;
using test_support::TempDir;

TEST(WindowModel, StartsWithItsInitialValues) {
    const AppWindow model;
    EXPECT_EQ(model.get_page(), 0);
    EXPECT_EQ(model.get_sync_status(), QStringLiteral("Verificando versión..."));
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
}

TEST(Prefill, FillsTheRememberedUsername) {
    struct Row {
        const char* name;
        const char* settings;  // nullptr: no settings file
        QString username;
        bool remember;
    };
    const Row rows[] = {
        {"no settings file", nullptr, "", false},
        {"template only", "#remembered_username = \"\"\n", "", false},
        {"remembered", "[session]\nremembered_username = \"Jos\xc3\xa9\"\n", QStringLiteral("José"), true},
        {"spaces count as a name", "[session]\nremembered_username = \"  \"\n", "  ", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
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

// "Reintentar" pressed twice in a row starts one run: a press while a run is going does nothing.
TEST(Retry, APressWhileARunIsGoingDoesNothing) {
    TempDir dir;
    EnvGuard env;
    env.set("APPDATA", common::path_to_utf8(dir.path()));
    test_support::ContentServer server;
    zarvo::sync::Manifest nothing;
    nothing.version = "1";
    server.set("/manifest", zarvo::sync::encode_manifest(nothing));
    AppWindow model;
    const WeakWindow handle(&model);
    install_retry_handler(model, handle, server.url(), server.url(), {});
    for (int press = 0; press < 3; ++press) emit model.sync_retry_requested();
    for (int waited = 0; update_run_going() && waited < 1000; ++waited) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(update_run_going());
    const auto requested = server.requested();
    EXPECT_EQ(std::count(requested.begin(), requested.end(), "/manifest"), 1);
    // Once the run has ended, a press starts the next one.
    emit model.sync_retry_requested();
    for (int waited = 0; update_run_going() && waited < 1000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto after = server.requested();
    EXPECT_EQ(std::count(after.begin(), after.end(), "/manifest"), 2);
}

}  // namespace
