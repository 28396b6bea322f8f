#include "gui/qt_scheduler.h"

#include <QTimer>
#include <algorithm>
#include <cmath>

namespace zv::gui {

QtScheduler::QtScheduler(QObject* parent) : QObject(parent) { clock_.start(); }

QtScheduler::~QtScheduler() {
    for (auto& [handle, entry] : entries_) {
        delete entry.timer;
    }
}

Scheduler::Handle QtScheduler::schedule_once(Callback callback, double delay) {
    return add(std::move(callback), delay, false);
}

Scheduler::Handle QtScheduler::schedule_interval(Callback callback, double interval) {
    return add(std::move(callback), interval, true);
}

Scheduler::Handle QtScheduler::schedule_next_frame(Callback callback) {
    return add(std::move(callback), 0, false);
}

Scheduler::Handle QtScheduler::add(Callback callback, double seconds, bool repeat) {
    const Handle handle = next_handle_++;
    auto* timer = new QTimer(this);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(!repeat);
    timer->setInterval(std::max(0, static_cast<int>(std::lround(seconds * 1000))));
    connect(timer, &QTimer::timeout, this, [this, handle] { fire(handle); });
    entries_[handle] = Entry{std::move(callback), timer, clock_.elapsed(), repeat};
    timer->start();
    return handle;
}

void QtScheduler::fire(Handle handle) {
    auto it = entries_.find(handle);
    if (it == entries_.end()) {
        return;
    }
    const qint64 now = clock_.elapsed();
    const double dt = static_cast<double>(now - it->second.last_ms) / 1000.0;
    it->second.last_ms = now;
    // The callback may cancel itself or schedule others: keep a copy.
    Callback callback = it->second.callback;
    if (!it->second.repeat) {
        it->second.timer->deleteLater();
        entries_.erase(it);
    }
    callback(dt);
}

void QtScheduler::cancel(Handle handle) {
    auto it = entries_.find(handle);
    if (it == entries_.end()) {
        return;
    }
    it->second.timer->stop();
    it->second.timer->deleteLater();
    entries_.erase(it);
}

}  // namespace zv::gui
