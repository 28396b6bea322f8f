// The clock of the user-interface thread, as the core sees it: call once after
// a delay, every N seconds, on the next frame, and cancel. The interface
// implements it with its own timers; tests drive a ManualScheduler by hand.
// Every callback runs on the thread that owns the scheduler.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace zv {

class Scheduler {
public:
    // `dt` is the time in seconds since the callback was scheduled, or since
    // its previous call for a repeating one.
    using Callback = std::function<void(double dt)>;
    // 0 is never a valid handle.
    using Handle = std::uint64_t;

    virtual ~Scheduler() = default;

    // Calls `callback` once, `delay` seconds from now.
    virtual Handle schedule_once(Callback callback, double delay) = 0;
    // Calls `callback` every `interval` seconds until it is cancelled.
    virtual Handle schedule_interval(Callback callback, double interval) = 0;
    // Calls `callback` once, before the next frame is drawn.
    virtual Handle schedule_next_frame(Callback callback) = 0;
    // Stops a scheduled callback. Unknown, finished and already cancelled
    // handles are ignored; a callback may cancel itself while it runs.
    virtual void cancel(Handle handle) = 0;
};

// The scheduler of the user-interface thread, installed by the application at
// start-up; null until then.
Scheduler* default_scheduler();
void set_default_scheduler(Scheduler* scheduler);

// A scheduler whose clock moves only when told to. Time is kept in whole
// microseconds, so repeated steps of 0.1 s land exactly on interval deadlines.
class ManualScheduler final : public Scheduler {
public:
    Handle schedule_once(Callback callback, double delay) override;
    Handle schedule_interval(Callback callback, double interval) override;
    Handle schedule_next_frame(Callback callback) override;
    void cancel(Handle handle) override;

    // Runs one frame: first the next-frame callbacks queued before the call,
    // then moves the clock forward by `seconds`, calling every timer when its
    // deadline is reached, in deadline order (ties in scheduling order).
    void advance(double seconds);

    // Seconds since the scheduler was created.
    double now() const { return static_cast<double>(now_us_) / 1e6; }
    // Number of callbacks still scheduled (timers and next-frame ones).
    std::size_t pending() const { return entries_.size(); }

private:
    struct Entry {
        Callback callback;
        std::int64_t due_us = 0;
        std::int64_t interval_us = 0;  // 0: runs once
        std::int64_t last_us = 0;      // when it was scheduled or last ran
        bool next_frame = false;
    };

    Handle add(Entry entry);

    std::int64_t now_us_ = 0;
    Handle next_handle_ = 1;
    std::map<Handle, Entry> entries_;
};

}  // namespace zv
