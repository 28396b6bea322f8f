/*
 * Runs scheduler callbacks on Qt timers owned by this object. add gives each callback a new
 * handle, a precise QTimer and an entry in entries_, and the timer's timeout calls fire with that
 * handle. fire looks the handle up again, so a timeout for a cancelled or finished entry does
 * nothing. It passes the seconds since the entry was added or last fired. One-shot entries are
 * removed before their callback runs; repeating ones stay until cancel.
 */
#include "gui/qt_scheduler.h"

#include <QTimer>
#include <climits>
#include <cmath>

#include <spdlog/spdlog.h>

namespace zv::gui {

// Rounds to whole milliseconds: 0.0166 s gives 17 ms. The 0 result is what add uses for next-frame
// callbacks.
int timer_interval_ms(double seconds) {
    if (!(seconds > 0)) {  // NaN as well
        return 0;
    }
    const double ms = std::round(seconds * 1000);
    // The comparison is done in double, so the check itself cannot overflow before the cast.
    if (ms >= static_cast<double>(INT_MAX)) {
        // QTimer takes an int of milliseconds (about 24.8 days); a longer
        // period must not wrap around to a timer that fires at once.
        spdlog::warn("Scheduler: {} s is longer than a timer can wait; waiting {} s instead", seconds,
                     INT_MAX / 1000);
        return INT_MAX;
    }
    return static_cast<int>(ms);
}

QtScheduler::QtScheduler(QObject* parent) : QObject(parent) { clock_.start(); }

// Only timers still in entries_ are deleted here; timers handed to deleteLater are no longer in
// the map.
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
    // Handles only count up, so a cancelled handle never matches a later entry.
    const Handle handle = next_handle_++;
    auto* timer = new QTimer(this);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(!repeat);
    timer->setInterval(timer_interval_ms(seconds));
    connect(timer, &QTimer::timeout, this, [this, handle] { fire(handle); });
    // last_ms starts at the add time, so the first dt is the wait since scheduling: 0.5 for a
    // callback added 500 ms earlier.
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
    ++calls_;
    if (!it->second.repeat) {
        // deleteLater rather than delete, because fire runs inside this timer's own timeout
        // signal.
        it->second.timer->deleteLater();
        entries_.erase(it);
    }
    // Runs after the erase, using the copy because `it` is invalid by then; a one-shot callback
    // that cancels its own handle finds nothing.
    callback(dt);
}

void QtScheduler::cancel(Handle handle) {
    auto it = entries_.find(handle);
    if (it == entries_.end()) {
        return;
    }
    // Stopping first keeps the timer from firing again before the deferred delete.
    it->second.timer->stop();
    it->second.timer->deleteLater();
    entries_.erase(it);
}

}  // namespace zv::gui
