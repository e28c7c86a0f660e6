// The single launcher per data root: a lock file decides, a local socket carries the request.
#include "app/single_instance.h"

#include <QByteArray>
#include <QLocalSocket>
#include <QPointer>
#include <QWindow>

#include "common/fs.h"
#include "diag/diag.h"
#include "hash/hash.h"

namespace {

constexpr int answer_ms = 3000;
const QByteArray raise_request = "raise\n";
const QByteArray raised_answer = "raised\n";

std::string not_answering(const std::filesystem::path& data_root, const QString& cause) {
    return "another launcher is running for " + common::path_to_utf8(data_root) +
           " and does not answer: " + cause.toStdString();
}

// Asks the running launcher to come to the front and waits for its answer.
common::Result<void> ask_to_raise(const std::filesystem::path& data_root) {
    platform::allow_foreground_to_others();
    QLocalSocket socket;
    socket.connectToServer(instance_socket_name(data_root));
    if (!socket.waitForConnected(answer_ms))
        return common::fail(not_answering(data_root, socket.errorString()));
    socket.write(raise_request);
    if (!socket.waitForBytesWritten(answer_ms))
        return common::fail(not_answering(data_root, socket.errorString()));
    QByteArray answer;
    while (!answer.contains('\n')) {
        if (!socket.waitForReadyRead(answer_ms))
            return common::fail(not_answering(data_root, QStringLiteral("no answer within 3 s")));
        answer += socket.readAll();
        if (answer.size() > 64) break;
    }
    if (answer != raised_answer)
        return common::fail(not_answering(data_root, QStringLiteral("an unknown answer")));
    return {};
}

void bring_to_front(QWindow* window) {
    window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->requestActivate();
}

}  // namespace

QString instance_socket_name(const std::filesystem::path& data_root) {
#if !defined(_WIN32)
    // A socket file in the data root goes with it (a name alone would leave one in /tmp for every
    // data root ever used); a path too long for a socket address falls back to the name.
    const std::string in_root = common::path_to_utf8(data_root / ".zarvo-launcher.socket");
    if (in_root.size() < 100) return QString::fromStdString(in_root);
#endif
    const std::string digest = hash::blake3_hex(common::path_to_utf8(data_root));
    return QStringLiteral("zarvo-launcher-") + QString::fromStdString(digest.substr(0, 24));
}

common::Result<std::optional<RunningInstance>> claim_instance(const std::filesystem::path& data_root) {
    std::error_code ignored;
    std::filesystem::create_directories(data_root, ignored);
    auto lock = platform::try_lock_file(data_root / ".zarvo-launcher.lock");
    if (!lock.ok()) {
        diag::line("[config] running without the one-launcher guard: " + lock.error());
        return std::optional<RunningInstance>(RunningInstance{});
    }
    if (!lock.value()) {
        if (auto asked = ask_to_raise(data_root); !asked.ok()) return common::fail(asked.error());
        return std::optional<RunningInstance>();
    }
    RunningInstance instance{std::move(*lock.value()), std::make_unique<QLocalServer>()};
    const QString name = instance_socket_name(data_root);
    // We hold the lock: whatever has the socket's name is a crashed launcher's leftover or was put
    // there by someone else (a folder, a link), never a live launcher: it goes, the link itself.
    if (std::filesystem::path(name.toStdString()).is_absolute()) {
        if (auto removed = platform::remove_all(common::path_from_utf8(name.toStdString())); !removed.ok())
            diag::line("[config] " + removed.error());
    }
    QLocalServer::removeServer(name);
    instance.server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!instance.server->listen(name)) {
        diag::line("[config] a later start cannot reach this launcher: " +
                   instance.server->errorString().toStdString());
        instance.server.reset();
    }
    return std::optional<RunningInstance>(std::move(instance));
}

void raise_on_request(RunningInstance& instance, QWindow* window) {
    if (!instance.server) return;
    QLocalServer* server = instance.server.get();
    QObject::connect(
        server, &QLocalServer::newConnection, server, [server, target = QPointer<QWindow>(window)] {
            while (QLocalSocket* socket = server->nextPendingConnection()) {
                QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, target] {
                    if (!socket->canReadLine()) {
                        if (socket->bytesAvailable() > 64) socket->abort();  // not one of ours
                        return;
                    }
                    if (socket->readLine(64) == raise_request && target != nullptr) {
                        bring_to_front(target);
                        socket->write(raised_answer);
                        socket->flush();
                    }
                    socket->disconnectFromServer();
                });
            }
        });
}
