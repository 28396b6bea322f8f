// Failures inside the user-interface loop.
//
// A failure that escapes an event handler leaves the loop and the program
// (error_popup_decorator reports it in the native crash box). With the
// setting use_exception_popup on, the application installs a PopupHandler
// instead: the failure becomes a chained ErrorPopup and the loop carries on.
#pragma once

#include <QGuiApplication>

#include <exception>
#include <functional>

#include "utils/error_format.h"

namespace zv::view {

class PopupChain;

class PopupHandler {
public:
    explicit PopupHandler(PopupChain& chain, BuildIdProvider build_id = {});

    // Opens an ErrorPopup with the generic error text as message and
    // "Build: {}\n{}" (build id, stack trace) as details. Returns true: the
    // loop goes on.
    bool handle_exception(const std::exception_ptr& failure);

private:
    PopupChain& chain_;
    BuildIdProvider build_id_;
};

// The application whose event delivery hands escaping failures to a
// handler. Without a handler, or when it answers false, the failure goes on
// out of the loop.
class GuardedApplication : public QGuiApplication {
    Q_OBJECT

public:
    using FailureHandler = std::function<bool(const std::exception_ptr&)>;

    GuardedApplication(int& argc, char** argv) : QGuiApplication(argc, argv) {}

    void set_failure_handler(FailureHandler handler) { handler_ = std::move(handler); }
    bool notify(QObject* receiver, QEvent* event) override;

private:
    FailureHandler handler_;
};

}  // namespace zv::view
