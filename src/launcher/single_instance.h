// One launcher per launcher directory (that is, per user): two launchers
// would sync and seed the same mod folders and race on config.json.
//
// The first launcher holds a lock file in the launcher directory for its
// whole run, its task children's included, and listens on a local socket
// named after that directory. A later launcher finds the lock held, asks the
// running one over the socket to bring its window to the front, and exits.
// Task children and the updater window never take part.
//
//   SingleInstance instance(paths::get_launcher_directory());
//   if (!instance.is_primary()) { instance.ask_running_to_show(); return 0; }
//   instance.listen();
#pragma once

#include <QObject>
#include <QString>

#include <filesystem>
#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;

namespace zv::launcher {

class SingleInstance : public QObject {
public:
    // What the running launcher answered.
    enum class Answer {
        shown,        // it brought its window to the front
        no_window,    // it runs but has no window to show (starting or closing)
        no_answer,    // it could not be reached
    };

    // Tries to take the lock in `launcher_dir` (created when missing). A lock
    // that cannot be made for any other reason than another launcher holding
    // it is logged, and this launcher runs as the primary one.
    explicit SingleInstance(const std::filesystem::path& launcher_dir);
    ~SingleInstance() override;
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    bool is_primary() const { return primary_; }
    // The process id of the launcher holding the lock, or 0 when unknown.
    long long running_pid() const { return running_pid_; }

    // Primary only: answers the requests of later launchers from the event
    // loop by showing, raising and activating the visible top-level windows.
    void listen();
    // Primary only: stops answering (the window has closed; the lock stays
    // held until this object goes away).
    void stop_listening();

    // Secondary only: asks the running launcher to show its window and waits
    // up to `timeout_ms` for its answer, without an event loop.
    Answer ask_running_to_show(int timeout_ms = 15000);

    // The local socket's name for a launcher directory (see the platform
    // files).
    static QString server_name(const std::filesystem::path& launcher_dir);

private:
    void on_connection();
    void answer(QLocalSocket* socket);

    std::filesystem::path launcher_dir_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
    bool primary_ = true;
    long long running_pid_ = 0;
};

// Shows, raises and activates every visible top-level window of this
// process (a minimised one is restored). False when there is none.
bool bring_windows_to_front();

// "ZorvaneLauncher-" and the start of the SHA-1 of the directory's path.
QString hashed_server_name(const std::filesystem::path& launcher_dir);
QString qt_text_path(const std::filesystem::path& path);

// Lets the process `pid` take the foreground (Windows only allows the
// foreground process to hand it on); does nothing elsewhere.
void allow_foreground(long long pid);

}  // namespace zv::launcher
