// Virtual time for tests: a tick count that moves only when the test says so,
// and timers that fire in time order as it moves.
#pragma once

#include "timebase.h"

#include <QList>
#include <QPointer>

#include <functional>

class VirtualTimer;

class VirtualClock final : public TimeBase {
public:
    // start: the tick count at time 0 (set it near 2^32 to test a wrap).
    explicit VirtualClock(quint32 start = 1000) : start_(start) {}

    qint32 GetTickCount() override { return qint32(start_ + quint32(now_)); }
    // Where microsAhead is set, the clock counts microseconds too: its
    // milliseconds and that many more (a moment past the tick).
    std::optional<qint64> Micros() override {
        return microsAhead ? std::optional<qint64>(now_ * 1000 + *microsAhead) : std::nullopt;
    }
    std::optional<qint64> microsAhead;
    LentTimer* createTimer(QObject* parent) override;
    // Runs onPendingEvents (what a test lets happen there), then fires the
    // timers that are due now.
    void processPendingEvents() override;

    std::function<void()> onPendingEvents;
    int pendingEventRuns = 0;

    // Milliseconds since the clock was made.
    qint64 now() const { return now_; }

    // Moves time forward by ms, firing every timer that falls due on the way,
    // in time order (ties in the order they were armed). A tick sees now()
    // at its due time. A tick may advance the clock itself (an operator
    // taking time over a modal message); time never runs back after it.
    void advance(qint64 ms);

private:
    friend class VirtualTimer;
    qint64 nextSequence() { return sequence_++; }

    quint32 start_;
    qint64 now_ = 0;
    qint64 sequence_ = 0;
    QList<QPointer<VirtualTimer>> timers_;
};

class VirtualTimer final : public LentTimer {
    Q_OBJECT
public:
    VirtualTimer(VirtualClock& clock, QObject* parent);

    bool Enabled() const override { return enabled_; }
    void setEnabled(bool on) override;
    int Interval() const override { return interval_; }
    void setInterval(int ms) override;

    qint64 dueAt() const { return due_; }

private:
    friend class VirtualClock;
    void arm();

    VirtualClock& clock_;
    bool enabled_ = false;
    int interval_ = 0;
    qint64 due_ = 0;
    qint64 armedSequence_ = 0;
};
