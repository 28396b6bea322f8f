/*
 * Keeps one launcher running per launcher directory by means of a lock file and a local socket.
 * The constructor tries the lock, and when another process holds it the object turns secondary and
 * records the holder's pid. The primary then calls listen(), and each connection that sends a show
 * line is handed to answer(). answer() polls bring_windows_to_front() every 100 ms until a window
 * is shown or 10 s pass, then writes a one-line reply. A secondary calls ask_running_to_show(),
 * which retries the connection for up to 3 s and blocks for the reply without an event loop.
 */
#include "single_instance.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <memory>

#include <spdlog/spdlog.h>

#include "utils/paths.h"

namespace zv::launcher {

namespace {

// Every message is one newline-terminated line, so both sides read with readLine and compare whole
// lines, newline included.
constexpr const char* show_request = "show\n";
constexpr const char* shown_answer = "shown\n";
constexpr const char* no_window_answer = "no_window\n";

// How long the running launcher waits for a window to appear before it
// answers that it has none, and how often it looks.
constexpr int window_wait_ms = 10000;
constexpr int window_poll_ms = 100;
// How long a later launcher keeps trying to reach a running one whose socket
// is not there yet (it is just starting) or not any more (it is closing).
constexpr int connect_tries_ms = 3000;

}  // namespace

QString qt_text_path(const std::filesystem::path& path) { return QString::fromStdString(paths::to_utf8(path)); }

// Only the first 20 hex digits of the SHA-1 of the UTF-8 path are kept, which keeps the name short
// while the same directory always yields the same name.
QString hashed_server_name(const std::filesystem::path& launcher_dir) {
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(paths::to_utf8(launcher_dir)), QCryptographicHash::Sha1);
    return QStringLiteral("ZorvaneLauncher-") + QString::fromLatin1(digest.toHex().left(20));
}

SingleInstance::SingleInstance(const std::filesystem::path& launcher_dir) : launcher_dir_(launcher_dir) {
    try {
        paths::mkdir_p(launcher_dir_);
    } catch (const std::exception& e) {
        spdlog::warn("Launcher: cannot create {} for the single-launcher lock: {}", paths::to_utf8(launcher_dir_),
                     e.what());
        // Without the directory no lock is made: lock_ stays null and primary_ keeps its default
        // of true, so this launcher runs as the primary one.
        return;
    }
    lock_ = std::make_unique<QLockFile>(qt_text_path(launcher_dir_ / "launcher.lock"));
    // The lock is held for the whole run; only a vanished holder makes it stale.
    lock_->setStaleLockTime(0);
    // tryLock(0) returns at once, and on success this launcher stays primary.
    if (lock_->tryLock(0)) {
        return;
    }
    // Only a lock held by another process makes this launcher secondary; the pid is kept for
    // allow_foreground and stays 0 when the lock info cannot be read.
    if (lock_->error() == QLockFile::LockFailedError) {
        primary_ = false;
        qint64 pid = 0;
        QString host, app;
        if (lock_->getLockInfo(&pid, &host, &app)) {
            running_pid_ = pid;
        }
        return;
    }
    // Any other lock error leaves primary_ true, so the launcher still starts.
    spdlog::warn("Launcher: cannot take the single-launcher lock in {} (error {}); starting anyway",
                 paths::to_utf8(launcher_dir_), static_cast<int>(lock_->error()));
}

SingleInstance::~SingleInstance() { stop_listening(); }

void SingleInstance::listen() {
    // Secondaries never listen, and a second call while already listening does nothing.
    if (!primary_ || server_ != nullptr) {
        return;
    }
    const QString name = server_name(launcher_dir_);
    server_ = new QLocalServer(this);
    // UserAccessOption limits access to the socket or pipe to the current user.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket left by a launcher that crashed; the lock says none runs now.
    QLocalServer::removeServer(name);
    // A failed listen is only logged; later launchers then get no_answer.
    if (!server_->listen(name)) {
        spdlog::warn("Launcher: other launchers cannot reach this one ({}); they will show a message instead",
                     server_->errorString().toStdString());
        return;
    }
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::on_connection);
}

void SingleInstance::stop_listening() {
    if (server_ != nullptr) {
        server_->close();
        // Deleting the server here and resetting the pointer lets listen() create a fresh one, and
        // it makes the destructor's call do nothing.
        delete server_;
        server_ = nullptr;
    }
}

void SingleInstance::on_connection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        // Each socket deletes itself once the peer disconnects, which also destroys the answer
        // timer parented to it.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // Only a complete line equal to the show request triggers an answer; a partial line is
            // left unread until more data arrives, and any other line is dropped.
            if (socket->canReadLine() && socket->readLine() == show_request) {
                answer(socket);
            }
        });
    }
}

void SingleInstance::answer(QLocalSocket* socket) {
    spdlog::info("Launcher: another launcher was started; bringing this window to the front");
    // The timer and the lambda's connection belong to the socket, so polling ends if the requester
    // disconnects first.
    auto* timer = new QTimer(socket);
    // The shared_ptr lets the immediate call and the timer's copy of the lambda count down one
    // deadline.
    auto deadline = std::make_shared<QDeadlineTimer>(window_wait_ms);
    auto look = [socket, timer, deadline] {
        const bool shown = bring_windows_to_front();
        // With a 10000 ms wait and a poll every 100 ms, about 100 attempts run before no_window is
        // sent.
        if (!shown && !deadline->hasExpired()) {
            return;  // the window is still being built
        }
        timer->stop();
        if (!shown) {
            spdlog::warn("Launcher: there is no window to bring to the front");
        }
        socket->write(shown ? shown_answer : no_window_answer);
        socket->flush();
    };
    connect(timer, &QTimer::timeout, socket, look);
    timer->start(window_poll_ms);
    // The first look runs at once, so a window that is already visible is answered without a 100
    // ms delay.
    look();
}

SingleInstance::Answer SingleInstance::ask_running_to_show(int timeout_ms) {
    // This is called before connecting so the running launcher may take the foreground when it
    // raises its window; a running_pid_ of 0 allows any process.
    allow_foreground(running_pid_);
    const QString name = server_name(launcher_dir_);
    QLocalSocket socket;
    QDeadlineTimer connect_deadline(connect_tries_ms);
    for (;;) {
        socket.connectToServer(name);
        // Each attempt waits up to 1 s and each retry sleeps 100 ms, so the 3 s budget covers a
        // primary that is not listening yet or is closing.
        if (socket.waitForConnected(1000)) {
            break;
        }
        if (connect_deadline.hasExpired()) {
            spdlog::warn("Launcher: the running launcher cannot be reached: {}", socket.errorString().toStdString());
            return Answer::no_answer;
        }
        socket.abort();
        QThread::msleep(100);
    }
    socket.write(show_request);
    socket.waitForBytesWritten(1000);
    QDeadlineTimer deadline(timeout_ms);
    // This waits in slices of at most 500 ms until a full line arrives, the timeout passes or the
    // peer drops; the default 15000 ms outlasts the primary's 10 s window wait.
    while (!socket.canReadLine() && !deadline.hasExpired() && socket.state() == QLocalSocket::ConnectedState) {
        socket.waitForReadyRead(static_cast<int>(std::min<qint64>(deadline.remainingTime(), 500)));
    }
    // A timeout or a dropped connection leaves the reply empty, and an empty reply maps to
    // no_answer below.
    const QByteArray reply = socket.canReadLine() ? socket.readLine() : QByteArray();
    socket.disconnectFromServer();
    if (reply == shown_answer) {
        return Answer::shown;
    }
    if (reply == no_window_answer) {
        return Answer::no_window;
    }
    spdlog::warn("Launcher: the running launcher did not answer");
    return Answer::no_answer;
}

bool bring_windows_to_front() {
    bool any = false;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        // Hidden windows, tooltips and popups are skipped, so a process whose windows are all
        // hidden reports none.
        if (!window->isVisible() || window->flags().testFlag(Qt::ToolTip) ||
            window->type() == Qt::Popup) {
            continue;
        }
        // Clearing only the minimised flag keeps a maximised or full-screen state when the window
        // is restored.
        window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
        window->show();
        window->raise();
        window->requestActivate();
        any = true;
    }
    return any;
}

}  // namespace zv::launcher
