#include "poller.h"

#include "timebase.h"

#include <algorithm>

Poller::Poller(LentTimer& timer, TimeBase& time, QObject* parent)
    : QObject(parent), timer_(timer), time_(time) {
    timer_.setEnabled(false);
    connect(&timer_, &LentTimer::Timer, this, &Poller::fire);
}

void Poller::setLine(std::function<bool()> isOpen, std::function<bool()> reopen) {
    isOpen_ = std::move(isOpen);
    reopen_ = std::move(reopen);
}

void Poller::setInterval(int ms) {
    intervalMs_ = std::max(ms, 1);
    if (!running_ || firing_)
        return;
    // The samples so far stand; the next is one new interval from now.
    startTick_ = time_.GetTickCount();
    next_ = 1;
    schedule();
}

void Poller::start(qint64 count) {
    if (running_)
        return;
    running_ = true;
    count_ = count;
    done_ = 0;
    next_ = 0;
    startTick_ = time_.GetTickCount();
    fire();
}

void Poller::stop() {
    running_ = false;
    timer_.setEnabled(false);
}

void Poller::sent() {
    outstanding_ = true;
}

void Poller::answered() {
    outstanding_ = false;
}

void Poller::failed() {
    if (current_ < 0)
        return;
    outstanding_ = false;
    ++missedCount_;
    emit missed(current_);
}

qint64 Poller::elapsed() const {
    return qint64(quint32(time_.GetTickCount()) - quint32(startTick_));
}

void Poller::fire() {
    timer_.setEnabled(false);
    if (!running_ || firing_)
        return;
    firing_ = true;
    // A sample that got nothing by the next one is missed, at its own number.
    if (outstanding_)
        failed();
    // A line that went away is tried again at every sample: the device may
    // be back.
    if (isOpen_ && reopen_ && !isOpen_() && reopen_())
        emit lineBack();
    current_ = done_++;
    ++next_;
    emit due(current_);
    firing_ = false;
    if (!running_)
        return;
    if (count_ > 0 && done_ >= count_) {
        running_ = false;
        emit finished();
        return;
    }
    schedule();
}

void Poller::schedule() {
    // Times that passed while the owner was busy (a sample that took longer
    // than an interval, waiting out a late reply) are skipped: sent late,
    // one after another, they would bunch up in a burst and say nothing
    // more. The schedule goes on at its next time ahead.
    qint64 wait = next_ * qint64(intervalMs_) - elapsed();
    if (wait < 0) {
        const qint64 passed = -wait / intervalMs_ + 1;
        next_ += passed;
        wait += passed * intervalMs_;
    }
    // On time, it goes out on the next tick, 1 ms on: a timer of 0 would be
    // a busy loop on some timers and never fire on others.
    timer_.setInterval(int(std::clamp<qint64>(wait, 1, intervalMs_)));
    timer_.setEnabled(true);
}
