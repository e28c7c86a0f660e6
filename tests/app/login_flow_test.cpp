/*
 * Runs login requests against a bare model with fake services, and checks what reaches the screen,
 * the saved session, the game launch and the exit. The fixture points APPDATA at a temporary
 * folder, so the settings written are its own. The result of a request is applied through the
 * event loop, so a test must keep processing events before it looks at the model.
 */
#include "app/login_flow.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "common/fs.h"
#include "config/config.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace {

struct Flow : ::testing::Test {
    test_support::TempDir dir;
    test_support::EnvGuard env;
    AppWindow model;
    // -1 means that no exit has been asked for; the fake exit service only stores the status, so
    // the test goes on running.
    int exit_status = -1;
    std::string launched_token;

    Flow() { env.set("APPDATA", common::path_to_utf8(dir.path())); }

    // The outcomes are captured by value and can be returned after this call has ended. With no
    // second argument the launch succeeds, since an empty Result<void> is a success.
    LoginServices services(common::Result<std::string> outcome, common::Result<void> launch = {}) {
        return {[outcome](const std::string&, const std::string&) { return outcome; },
                [this, launch](const std::string& token) {
                    launched_token = token;
                    return launch;
                },
                [this](int status) { exit_status = status; }};
    }

    // Runs the handler and waits until the outcome has been applied.
    void request(const LoginServices& s, const QString& username = "ana") {
        handle_login_request(WeakWindow(&model), username, "secreto", s);
        for (int i = 0; i < 200; ++i) {
            QCoreApplication::processEvents();
            // Not loading is not enough to stop on: a finished request also leaves an exit status
            // or a message. The wait gives up after 200 rounds of 10 ms, about two seconds,
            // without failing, and leaves it to the caller's expectations to notice.
            if (!model.get_is_loading() && (exit_status != -1 || !model.get_status_message().isEmpty()))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
};

TEST_F(Flow, TheCheckBoxDecidesWhatTheSettingsKeepWhateverTheOutcome) {
    // A name is stored first, so the unticked box has something to clear. Both logins fail, which
    // shows that saving the name does not depend on the outcome.
    config::write_session("antes", true);
    model.set_remember_me(false);
    request(services(common::fail("Error 401: no")));
    EXPECT_EQ(config::read_session(), std::nullopt);

    model.set_remember_me(true);
    request(services(common::fail("Error 401: no")), "Jos\u00e9");
    EXPECT_EQ(config::read_session(), "Jos\xc3\xa9");
    EXPECT_TRUE(model.get_status_is_error());
    EXPECT_EQ(model.get_status_message(), QStringLiteral("Error 401: no"));
    EXPECT_FALSE(model.get_is_loading());
}

TEST_F(Flow, TheBusyStateComesFirst) {
    std::mutex mutex;
    std::condition_variable released;
    bool go = false;
    // An error left from an earlier attempt shows what the busy state resets: the message is
    // emptied while the error flag stays set.
    model.set_status_is_error(true);
    model.set_status_message("old error");
    LoginServices blocking = services(common::fail("x"));
    blocking.login = [&](const std::string&, const std::string&) -> common::Result<std::string> {
        // Holds the login open until the test sets go, so the busy state can be seen without a
        // race. The predicate covers both a wake-up without cause and a go set before the wait
        // began. The lambda refers to locals of the test, so the login must be released before the
        // test returns.
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return go; });
        return common::fail("Error de conexión: refused");
    };
    handle_login_request(WeakWindow(&model), "ana", "pw", blocking);
    QCoreApplication::processEvents();
    EXPECT_TRUE(model.get_is_loading());
    EXPECT_EQ(model.get_status_message(), QString());
    EXPECT_TRUE(model.get_status_is_error());
    {
        std::lock_guard lock(mutex);
        go = true;
    }
    released.notify_all();
    for (int i = 0; i < 200 && model.get_is_loading(); ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(model.get_is_loading());
    EXPECT_EQ(model.get_status_message(), QStringLiteral("Error de conexión: refused"));
}

TEST_F(Flow, ATokenLaunchesTheGameAndEndsTheLauncher) {
    request(services(std::string("the-token")));
    EXPECT_EQ(launched_token, "the-token");
    EXPECT_EQ(exit_status, 0);

    // Back to the unset value, or the 0 from the successful launch would hide whether the failed
    // launch also asked for an exit.
    exit_status = -1;
    request(services(std::string("t"), common::fail("No hay ningún cliente de juego instalado. Reinicia el "
                                                    "launcher para actualizar.")));
    EXPECT_EQ(exit_status, -1);
    EXPECT_FALSE(model.get_is_loading());
    EXPECT_TRUE(model.get_status_is_error());
    EXPECT_EQ(model.get_status_message().toStdString(),
              "No hay ningún cliente de juego instalado. Reinicia el launcher para actualizar.");
}

}  // namespace
