// The scheduler of the user-interface thread, on Qt timers. Next-frame
// callbacks run from a zero-delay timer, before the next event-loop turn
// draws.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <map>
#include <memory>

#include "utils/scheduler.h"

class QTimer;

namespace zv::gui {

// The QTimer interval for a delay in seconds: 0 for zero, negative or NaN,
// at most INT_MAX ms (logged) instead of an overflow.
int timer_interval_ms(double seconds);

class QtScheduler final : public QObject, public Scheduler {
    Q_OBJECT

public:
    explicit QtScheduler(QObject* parent = nullptr);
    ~QtScheduler() override;

    Handle schedule_once(Callback callback, double delay) override;
    Handle schedule_interval(Callback callback, double interval) override;
    Handle schedule_next_frame(Callback callback) override;
    void cancel(Handle handle) override;

    // Number of callbacks still scheduled.
    std::size_t pending() const { return entries_.size(); }
    // Number of callbacks run so far.
    std::uint64_t calls() const { return calls_; }

private:
    struct Entry {
        Callback callback;
        QTimer* timer = nullptr;
        qint64 last_ms = 0;
        bool repeat = false;
    };

    Handle add(Callback callback, double seconds, bool repeat);
    void fire(Handle handle);

    QElapsedTimer clock_;
    Handle next_handle_ = 1;
    std::uint64_t calls_ = 0;
    std::map<Handle, Entry> entries_;
};

}  // namespace zv::gui
