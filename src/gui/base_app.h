// The application object every screen and popup reaches: the settings, the
// popup chain, the interface sounds, hyperlink opening and the root widget.
// One exists per run; LauncherApp and SelfUpdaterApp are its two kinds.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

#include "utils/data/settings.h"
#include "utils/platform/link_policy.h"
#include "utils/sound.h"
#include "view/popups/popup_chain.h"

#include <QQuickWindow>

namespace zv::gui {

class BaseApp : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application object is created by the launcher")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QObject* popup_chain READ popup_chain CONSTANT)
    Q_PROPERTY(QObject* main_widget READ main_widget WRITE set_main_widget NOTIFY main_widget_changed)

public:
    // Creating the application initialises sound and loads "hover" (volume
    // 0.5) and "click"; with a window, that happens right after its first
    // frame so that opening the audio device does not delay the window.
    // `engine` is the QML engine to build the window with (see
    // EnginePreload); without one the application makes its own the same
    // way.
    BaseApp(QString title, data::Settings& settings, QObject* parent = nullptr,
            std::unique_ptr<QQmlApplicationEngine> engine = nullptr);
    ~BaseApp() override;

    // The running application, or null before one exists.
    static BaseApp* instance();

    QString title() const { return title_; }
    data::Settings& settings() const { return settings_; }
    SoundPlayer& sounds();

    // The chain through which every chained popup opens.
    QObject* popup_chain() const;
    view::PopupChain& chain() { return *popup_chain_; }

    QObject* main_widget() const { return main_widget_; }
    void set_main_widget(QObject* widget);

    // The path of a file under the resources directory.
    Q_INVOKABLE QString resource_path(const QString& relative) const;
    // As a URL for QML sources.
    Q_INVOKABLE QUrl resource_url(const QString& relative) const;

    bool load_sound(const QString& name, const QString& path, std::optional<double> volume = std::nullopt);
    Q_INVOKABLE void play_sound(const QString& name);
    // Opens a link the player pressed with the system's default handler:
    // web addresses, and existing paths inside the launcher's own
    // directories (see platform::check_link); anything else is refused and
    // logged. Does nothing for an empty one. Popups' links come here too.
    Q_INVOKABLE void open_hyperlink(const QString& path);
    // The directories whose contents links may open: the launcher
    // directory and the mods and base directories (directories only), the
    // logs (files too).
    platform::LinkRoots link_roots() const;

    // Builds the window and runs the event loop until the window closes;
    // returns the loop's exit status.
    int run();

    // The window once run() has built it.
    QQuickWindow* window() const { return window_; }
    QQmlApplicationEngine& engine() { return *engine_; }

    // Builds the window without running the loop (run() = build() + exec).
    // Returns false when the window could not be created.
    bool build();

signals:
    void main_widget_changed();
    // Emitted once when the application stops, before the window goes away.
    void stopping();
    // Emitted after the first frame of the window was drawn.
    void first_frame();

protected:
    // The QML file of the window.
    virtual QUrl window_source() const = 0;
    // Context objects the window needs besides "app".
    virtual void prepare_context(QQmlContext& context);

private:
    QString title_;
    data::Settings& settings_;
    void init_sound();

    std::unique_ptr<SoundPlayer> sounds_;
    view::PopupChain* popup_chain_;
    QPointer<QObject> main_widget_;
    std::unique_ptr<QQmlApplicationEngine> engine_;
    QPointer<QQuickWindow> window_;
};

}  // namespace zv::gui
