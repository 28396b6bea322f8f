// Entry point: the start-up order of the launcher. Each step relies on the
// ones before it.
#include <QCoreApplication>
#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QThreadPool>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "engine_preload.h"
#include "launcher_app.h"
#include "view/popups/popup_handler.h"
#include "launcher_config/launcher_config.h"
#include "qt_path.h"
#include "self_updater_app.h"
#include "single_instance.h"
#include "window_icon.h"
#include "tasks.h"
#include "third_party/arma.h"
#include "utils/build_id.h"
#include "utils/command_line.h"
#include "utils/critical_messagebox.h"
#include "utils/data/settings.h"
#include "utils/devmode.h"
#include "utils/error_format.h"
#include "utils/library_check.h"
#include "utils/logging.h"
#include "utils/para/child_entry.h"
#include "utils/para/para.h"
#include "utils/paths.h"
#include "utils/platform_wiring.h"

Q_IMPORT_QML_PLUGIN(Zorvane_LauncherPlugin)

namespace {

namespace box = zv::critical_messagebox;

void error_box(const std::string& message, const std::string& title) {
    box::MessageBox(message, title, box::ICON_ERROR);
}

// A fatal message of the toolkit while it starts (no platform plugin, no
// display connection...) ends the program with the failure in a native box.
void toolkit_start_handler(QtMsgType type, const QMessageLogContext& /*context*/, const QString& message) {
    if (type != QtFatalMsg) {
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        return;
    }
    auto failure = std::make_exception_ptr(std::runtime_error(message.toStdString()));
    std::string text;
    for (const auto& line : zv::_format_exc_info("RuntimeError", failure, zv::StackTrace::current())) {
        text += line + "\n";
    }
    text += "\nAvast DeepScreen is known to fail here.";
    spdlog::critical("Qt: {}", text);
    error_box(text, "Qt error");
    std::_Exit(1);
}

// The toolkit's own messages (QML warnings...) go to the log.
void toolkit_log_handler(QtMsgType type, const QMessageLogContext& /*context*/, const QString& message) {
    const std::string text = message.toStdString();
    switch (type) {
        case QtDebugMsg: spdlog::debug("Qt: {}", text); break;
        case QtInfoMsg: spdlog::info("Qt: {}", text); break;
        case QtWarningMsg: spdlog::warn("Qt: {}", text); break;
        case QtCriticalMsg:
        case QtFatalMsg: spdlog::error("Qt: {}", text); break;
    }
}

// Everything before a lone "--" belongs to the toolkit, everything after it
// to the launcher. The launcher's options are taken as Unicode text (on
// Windows from the wide command line, not the code-page argv).
struct SplitArguments {
    std::vector<char*> toolkit;
    std::vector<std::string> launcher;
};

SplitArguments split_arguments(int argc, char** argv) {
    SplitArguments out;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::string(argv[i]) == "--") {
            break;
        }
        out.toolkit.push_back(argv[i]);
    }
    out.toolkit.push_back(nullptr);
    out.launcher = zv::command_line::launcher_options(zv::command_line::program_arguments(argc, argv));
    return out;
}

bool is_update_requested(const zv::data::Value& update) {
    return update.is_string() && !update.get_ref<const std::string&>().empty();
}

// Another launcher of this user runs: ask it to show its window, tell the
// player when it cannot, and end. The lines go to a log file of their own.
int leave_to_running_launcher(zv::launcher::SingleInstance& instance) {
    zv::logging::configure_file_logging(zv::paths::get_launcher_directory({"logs"}));
    spdlog::info("Launcher: another launcher is already running (process {}); this one exits",
                 instance.running_pid());
    using Answer = zv::launcher::SingleInstance::Answer;
    const Answer answer = instance.ask_running_to_show();
    if (answer == Answer::shown) {
        spdlog::info("Launcher: the running launcher brought its window to the front");
        return 0;
    }
    const std::string& name = zv::launcher_config::config().launcher_name;
    error_box(fmt::format("{} is already running.\nIf its window does not appear, it may still be closing: "
                          "wait a moment and start it again.",
                          name),
              name);
    return 0;
}

// Steps 4 to 11 of the start-up; the caller guards them. `credentials` is
// the store the settings read auth_password from.
int start(int argc, char** argv, std::shared_ptr<zv::CredentialStore> credentials) {
    // 4. The toolkit, with its own arguments.
    SplitArguments args = split_arguments(argc, argv);
    int qt_argc = static_cast<int>(args.toolkit.size()) - 1;
    qInstallMessageHandler(toolkit_start_handler);
    zv::view::GuardedApplication app(qt_argc, args.toolkit.data());
    qInstallMessageHandler(nullptr);
    // While steps 5 to 10 run, the window's engine loads the shell of the
    // window and the imports it shares with the updater's on its own thread,
    // and worker threads fill the font database (on Linux, fontconfig reads
    // its whole configuration first) and read the window icon.
    QThreadPool::globalInstance()->start([] { QFontDatabase::families(); });
    zv::gui::EnginePreload preload;
    preload.load({zv::gui::LauncherApp::qml_sources().front()});
    zv::gui::WindowIconLoad icon(zv::gui::qt_path(zv::paths::get_resources_path({zv::launcher_config::config().icon})));

    // 5. Developer overrides.
    try {
        zv::devmode();
    } catch (const zv::DevModeParseError& e) {
        const std::string text = std::string("devmode.conf:\n") + e.what();
        spdlog::error("DevMode: {}", text);
        error_box(text, "devmode.conf contains an error!");
        return 1;
    }

    // One launcher per user: a second one brings the running window to the
    // front and leaves before it reads or writes anything. The updater is
    // started while the old launcher still runs and is exempt.
    bool update_mode = false;
    try {
        const auto options = zv::data::parse_command_line(args.launcher);
        update_mode = options.update && !options.update->empty();
    } catch (const zv::data::CommandLineExit& e) {
        return e.status();
    }
    std::unique_ptr<zv::launcher::SingleInstance> instance;
    if (!update_mode) {
        instance = std::make_unique<zv::launcher::SingleInstance>(zv::paths::get_launcher_directory());
        if (!instance->is_primary()) {
            return leave_to_running_launcher(*instance);
        }
        instance->listen();
    }

    // 6. Settings from config.json and the launcher's options.
    zv::data::SettingsServices services;
    services.message_box = [](const std::string& title, const std::string& text) { error_box(text, title); };
    services.credential_store = std::move(credentials);
    // An unchosen mod directory follows the game's folder.
    services.arma_directory = [] { return zv::third_party::Arma::find_installation_path(); };
    std::unique_ptr<zv::data::Settings> settings;
    try {
        settings = std::make_unique<zv::data::Settings>(args.launcher, services);
    } catch (const zv::data::CommandLineExit& e) {
        return e.status();
    }
    const bool update_requested = is_update_requested(settings->get("update"));
    // The launcher window's shell is already loading.
    preload.load(update_requested ? zv::gui::SelfUpdaterApp::qml_sources()
                                  : zv::gui::LauncherApp::qml_sources().mid(1));

    // 7. Resource search directories.
    QDir::setSearchPaths(QStringLiteral("zv"), {zv::gui::qt_path(zv::paths::get_common_resources_path()),
                                                  zv::gui::qt_path(zv::paths::get_source_path()),
                                                  zv::gui::qt_path(zv::paths::get_resources_path())});

    // 8. Window and log, before any window exists.
    QGuiApplication::setWindowIcon(icon.icon());
    QCoreApplication::setAttribute(Qt::AA_SynthesizeTouchForUnhandledMouseEvents, false);
    // Task children append their lines to the same file.
    zv::para::set_child_log_file(zv::logging::configure_file_logging(zv::paths::get_launcher_directory({"logs"})));
    qInstallMessageHandler(toolkit_log_handler);

    // 9.
    spdlog::info("Para: Starting MAIN PROCESS");

    // 10. Failures inside the interface loop as popups.
    if (settings->get("use_exception_popup") == true) {
        app.set_failure_handler([](const std::exception_ptr& failure) {
            auto* application = zv::gui::BaseApp::instance();
            if (application == nullptr) {
                return false;
            }
            return zv::view::PopupHandler(application->chain(), zv::build_id::get_git_sha1_auto)
                .handle_exception(failure);
        });
    }

    // 11. The updater window or the launcher window.
    int status = 0;
    if (update_requested) {
        zv::gui::SelfUpdaterApp updater(*settings, nullptr, preload.take());
        status = updater.run();
    } else {
        zv::gui::LauncherApp launcher(*settings, nullptr, preload.take());
        status = 1;  // stays so when the run fails and the decorator reports it
        zv::error_popup_decorator([&] { status = launcher.run(); }, {}, zv::build_id::get_git_sha1_auto)();
    }
    if (instance) {
        instance->stop_listening();
    }
    // Children are never stopped; the launcher outlives them unless one is
    // stuck, and keeps the single-launcher lock while it waits.
    zv::para::wait_for_children();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    zv::logging::start_early_logging();

    // 1. The launcher configuration.
    if (!zv::launcher_config::configuration()) {
        const std::string message = zv::launcher_config::missing_selection_message();
        std::puts(message.c_str());
        spdlog::error("{}", message);
        error_box(message, "Error");
        return 1;
    }
    zv::wire_platform_hooks();
    // 2. The BitTorrent library.
    if (auto failure = zv::library_check::check_libtorrent(zv::library_check::libtorrent_version())) {
        spdlog::error("Main: {}", *failure);
        error_box(*failure, "Error");
        return 1;
    }

    // 3. A background-task child runs its task and ends here.
    zv::launcher::register_tasks();
    if (zv::para::is_child_invocation(argc, argv)) {
        return zv::para::run_child(argc, argv);
    }
    // The password's store answers while the toolkit starts.
    auto credentials = zv::data::Settings::credential_store_reading_ahead();
    zv::set_build_id_provider(zv::build_id::get_git_sha1_auto);
    zv::install_crash_handler(zv::build_id::get_git_sha1_auto);

    try {
        return start(argc, argv, std::move(credentials));
    } catch (...) {
        const std::string report =
            zv::crash_report(zv::with_unicode_details(std::current_exception()), "\n\n", zv::build_id::get_git_sha1_auto);
        spdlog::critical("Main: {}", report);
        std::fprintf(stderr, "%s\n", report.c_str());
        error_box(report, std::string(zv::CRITICAL_POPUP_TITLE));
        return 1;
    }
}
