#include "virtualclock.h"

LentTimer* VirtualClock::createTimer(QObject* parent) {
    auto* timer = new VirtualTimer(*this, parent);
    timers_.append(timer);
    return timer;
}

void VirtualClock::processPendingEvents() {
    ++pendingEventRuns;
    if (onPendingEvents)
        onPendingEvents();
    advance(0);
}

void VirtualClock::advance(qint64 ms) {
    const qint64 target = now_ + ms;
    for (;;) {
        VirtualTimer* next = nullptr;
        for (const QPointer<VirtualTimer>& timer : timers_) {
            // A timer with interval 0 never fires, as a window timer does not.
            if (!timer || !timer->enabled_ || timer->interval_ <= 0 || timer->due_ > target)
                continue;
            if (!next || timer->due_ < next->due_ ||
                (timer->due_ == next->due_ && timer->armedSequence_ < next->armedSequence_))
                next = timer;
        }
        if (!next)
            break;
        now_ = qMax(now_, next->due_); // a nested advance may have gone further
        next->arm(); // the next period starts now; a handler may re-arm or stop it
        emit next->Timer();
    }
    now_ = qMax(now_, target);
}

VirtualTimer::VirtualTimer(VirtualClock& clock, QObject* parent)
    : LentTimer(parent), clock_(clock) {}

void VirtualTimer::arm() {
    due_ = clock_.now_ + interval_;
    armedSequence_ = clock_.nextSequence();
}

void VirtualTimer::setEnabled(bool on) {
    if (on && !enabled_)
        arm();
    enabled_ = on;
}

void VirtualTimer::setInterval(int ms) {
    interval_ = ms;
    if (enabled_)
        arm();
}
