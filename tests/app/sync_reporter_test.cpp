/*
 * Feeds sync events to the reporter and checks what comes out: property changes on the window
 * model, pauses, and lines on standard error. Model changes are queued, so they show only once
 * events are processed, while the pause callback runs inside the reporter call. Recorder puts both
 * into one log, which lets the tests check order as well as content. The later tests cover a
 * window that has gone, a waiting retry, and the throttling of download progress.
 */
#include "app/sync_reporter.h"
#include "support/said_lines.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

using namespace zarvo::sync;
using std::chrono::milliseconds;

// More than one pass, so that work queued while an earlier pass was running is handled too.
void drain_events() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// Everything the reporter did, in order: property changes as they reach the window, and pauses.
struct Recorder {
    AppWindow model;
    std::vector<std::string> log;

    Recorder() {
        // Moves the status off its initial text, which is the very text the checking event sends,
        // so that this event makes a real change. It comes before the connections and so stays out
        // of the log.
        model.set_sync_status("before");
        QObject::connect(&model, &AppWindow::sync_status_changed,
                         [this] { log.push_back("status " + model.get_sync_status().toStdString()); });
        QObject::connect(&model, &AppWindow::sync_progress_changed,
                         [this] { log.push_back("progress " + std::to_string(model.get_sync_progress())); });
        QObject::connect(&model, &AppWindow::update_progress_changed,
                         [this] { log.push_back("update " + std::to_string(model.get_update_progress())); });
        QObject::connect(&model, &AppWindow::sync_error_changed, [this] {
            log.push_back(std::string("error ") + (model.get_sync_error() ? "true" : "false"));
        });
        QObject::connect(&model, &AppWindow::sync_waiting_changed, [this] {
            log.push_back(std::string("waiting ") + (model.get_sync_waiting() ? "true" : "false"));
        });
        QObject::connect(&model, &AppWindow::page_changed,
                         [this] { log.push_back("page " + std::to_string(model.get_page())); });
    }

    // Reports the event, applies what it queued, and records the pauses in between.
    void report(SyncEvent event) {
        auto reporter = make_sync_reporter(WeakWindow(&model), [this](milliseconds pause) {
            // Applies what is queued before noting the pause. Without this the log would show
            // "sleep 600" ahead of the status and progress that were sent before it.
            drain_events();
            log.push_back("sleep " + std::to_string(pause.count()));
        });
        reporter(std::move(event));
        drain_events();
    }
};

TEST(SyncReporter, EachEventChangesTheScreenAsDocumented) {
    struct Row {
        const char* name;
        SyncEvent event;
        std::vector<std::string> log;
        std::string stderr_text;
    };
    // The first pair of byte counts drives the screen's bar and the second pair the whole update:
    // 524288 of 1048576 gives 0.5, and 3 MiB of 4 MiB gives 0.75. A critical error stays on its
    // page with the error flag set, while a fallback pauses for 2000 ms and goes on to page 1.
    const Row rows[] = {
        {"checking", CheckingVersion{}, {"status Verificando versión..."}, ""},
        {"verifying", VerifyingFiles{}, {"status Verificando integridad de archivos..."}, ""},
        {"up to date",
         UpToDate{},
         {"status Todo actualizado", "progress 1.000000", "update 1.000000", "sleep 600", "page 1"},
         ""},
        {"downloading",
         Downloading{"Cliente del juego", 524288, 1048576, 3 << 20, 4 << 20},
         {"status Descargando Cliente del juego", "progress 0.500000", "update 0.750000"},
         ""},
        {"downloading nothing yet", Downloading{"a.pak", 0, 0, 0, 0}, {"status Descargando a.pak"}, ""},
        {"installing", Installing{"Cliente del juego"}, {"status Instalando Cliente del juego..."}, ""},
        {"completed",
         Completed{"2.0.1"},
         {"status Actualización completada \xe2\x80\x94 v2.0.1", "progress 1.000000", "update 1.000000",
          "sleep 400", "page 1"},
         ""},
        {"critical error",
         Error{"GET x returned 404 Not Found", true},
         {"status GET x returned 404 Not Found", "error true"},
         "[sync] error (critical=true): GET x returned 404 Not Found\n"},
        {"fallback",
         Error{"Servidor no disponible, usando datos en caché. (x)", false},
         {"status Servidor no disponible, usando datos en caché. (x)", "sleep 2000", "page 1"},
         "[sync] error (critical=false): Servidor no disponible, usando datos en caché. (x)\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new model for each row, since a property already at the expected value from an earlier
        // row might report no change.
        Recorder recorder;
        const test_support::SaidLines said_lines;
        recorder.report(row.event);
        EXPECT_EQ(said_lines.text(), row.stderr_text);
        EXPECT_EQ(recorder.log, row.log);
    }
    // The completion text, byte for byte (an em dash between single spaces).
    Recorder recorder;
    recorder.report(Completed{"2.0.1"});
    EXPECT_EQ(recorder.model.get_sync_status().toUtf8(),
              QByteArray("Actualizaci\xc3\xb3n completada \xe2\x80\x94 v2.0.1"));
}

TEST(SyncReporter, ProgressIsTheQuotientInSinglePrecision) {
    EXPECT_EQ(download_progress(524288, 1048576), 0.5f);
    EXPECT_EQ(download_progress(0, 0), 0.0f);
    // A zero total gives 0 even when bytes have arrived, so no infinity reaches the bar.
    EXPECT_EQ(download_progress(7, 0), 0.0f);
    EXPECT_EQ(download_progress(1, 3), static_cast<float>(1.0 / 3.0));
    // The true quotient is just below 1, but the nearest float is 1.0, so a download of huge size
    // can read as complete one byte early.
    EXPECT_EQ(download_progress(UINT64_MAX - 1, UINT64_MAX), 1.0f);
}

TEST(SyncReporter, NothingIsShownOnceTheWindowIsGone) {
    auto model = std::make_unique<AppWindow>();
    auto reporter = make_sync_reporter(WeakWindow(model.get()), [](milliseconds) {});
    // This change is still queued when the model is destroyed, so the drain after the reset checks
    // that queued work looks at the weak handle again before it touches the model.
    reporter(Downloading{"a.pak", 1, 2, 0, 0});
    model.reset();
    drain_events();
    const test_support::SaidLines said_lines;
    // The window part is dropped, but the error line is written all the same, because it does not
    // depend on the model.
    reporter(Error{"boom", true});
    drain_events();
    EXPECT_EQ(said_lines.text(), "[sync] error (critical=true): boom\n");
}

// A download reports every 64 KiB; the window gets a bounded number of changes, and the last
// value always, before the next event.
// A retry's wait shows in the model (the taskbar reads it) until the next event of the pass, and
// changes nothing on the screen.
TEST(SyncReporter, ARetryWaitsUntilTheNextEvent) {
    Recorder recorder;
    auto reporter = make_sync_reporter(WeakWindow(&recorder.model), [](milliseconds) {});
    reporter(Downloading{"a.pak", 1, 4, 0, 0});
    reporter(Retrying{});
    // The second wait adds nothing to the log: the model is already waiting, and the expected list
    // has "waiting true" once.
    reporter(Retrying{});
    drain_events();
    EXPECT_EQ(recorder.log,
              (std::vector<std::string>{"status Descargando a.pak", "progress 0.250000", "waiting true"}));
    reporter(Downloading{"a.pak", 2, 4, 0, 0});
    drain_events();
    EXPECT_EQ(recorder.log.back(), "waiting false");
}

// Sends 2000 pieces as fast as the loop can, so nearly all of them fall inside an interval that
// has already sent a value. What must survive is the last one, 2000 of 2000.
TEST(SyncReporter, ProgressReachesTheWindowThrottledWithItsLastValue) {
    Recorder recorder;
    auto reporter = make_sync_reporter(WeakWindow(&recorder.model), [](milliseconds) {});
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t done = 1; done <= 2000; ++done) reporter(Downloading{"a.pak", done, 2000, 0, 0});
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // An event of another kind first lets out the progress still held back. That is why the log
    // has 1.000000 as its last progress and the installing text after it.
    reporter(Installing{"Cliente del juego"});
    drain_events();
    std::vector<std::string> progress;
    for (const auto& line : recorder.log) {
        if (line.starts_with("progress ")) progress.push_back(line);
    }
    // One change for each 33 ms interval, plus one for the first value and one for the value let
    // out at the end. A loop of 100 ms allows 100 / 33 + 2 = 5 changes.
    const auto windows = std::chrono::duration_cast<milliseconds>(elapsed).count() / 33 + 2;
    EXPECT_LE(progress.size(), static_cast<std::size_t>(windows));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), "progress 1.000000");
    EXPECT_EQ(recorder.log.back(), "status Instalando Cliente del juego...");
}

// Over a download that lasts (pieces every 3 ms for about a second), at most one change an
// interval reaches the window: a value held back is replaced by a newer one, never sent with it.
TEST(SyncReporter, ASlowDownloadChangesTheWindowAtMostOnceAnInterval) {
    Recorder recorder;
    auto reporter = make_sync_reporter(WeakWindow(&recorder.model), [](milliseconds) {});
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t done = 1; done <= 300; ++done) {
        reporter(Downloading{"a.pak", done, 300, 0, 0});
        std::this_thread::sleep_for(milliseconds(3));
    }
    // Taken before Completed is reported, so the time covers the download pieces alone; the
    // changes around the end are covered by the allowance of 3 below.
    const auto elapsed = std::chrono::steady_clock::now() - start;
    reporter(Completed{"1"});
    drain_events();
    std::size_t changes = 0;
    for (const auto& line : recorder.log) changes += line.starts_with("progress ");
    // 300 pieces with sleeps of at least 3 ms take 900 ms or more. At exactly 900 ms that is 27
    // intervals, so between 13 and 30 changes pass.
    const auto intervals =
        static_cast<std::size_t>(std::chrono::duration_cast<milliseconds>(elapsed).count() / 33);
    EXPECT_LE(changes, intervals + 3) << "over " << intervals << " intervals";
    // The lower bound catches a throttle that holds everything back until the end, which the upper
    // bound alone would accept.
    EXPECT_GE(changes, intervals / 2);
}

}  // namespace
