/*
 * Turns a failure that escapes event delivery into an error popup instead of an exit:
 * GuardedApplication::notify catches it and asks the installed handler, and PopupHandler logs a
 * crash report and chain-opens an ErrorPopup with it as details.
 */
#include "view/popups/popup_handler.h"

#include <spdlog/spdlog.h>

#include "view/popups/popup_chain.h"
#include "view/popups/popups.h"

namespace zv::view {

PopupHandler::PopupHandler(PopupChain& chain, BuildIdProvider build_id)
    : chain_(chain), build_id_(std::move(build_id)) {}

bool PopupHandler::handle_exception(const std::exception_ptr& failure) {
    std::string report = crash_report(failure, "\n", build_id_);
    spdlog::error("PopupHandler: {}", report);
    chain_.open_error(Popups::default_error_message(), QString::fromStdString(report));
    return true;
}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QGuiApplication::notify(receiver, event);
    } catch (...) {
        if (handler_ && handler_(std::current_exception())) {
            // False reports the event as unhandled; the loop keeps running.
            return false;
        }
        // A bare rethrow passes on the same exception object, unchanged, out of the loop.
        throw;
    }
}

}  // namespace zv::view
