// Samples on a schedule: the first at start, then at start + n intervals,
// whatever each exchange took, so that a slow reply does not shift the ones
// after it. A time that passes while the owner is still busy with a sample
// (a blocking exchange longer than an interval) is skipped, not made up for
// in a burst: the next sample is due at the next time ahead, and count
// counts the samples due, not the times skipped. The owner sends on due and
// says how the sample went; a sample sent and still unanswered when the next
// one is due was missed. Over a
// line that can go away, the poller asks for it to be opened again before
// each sample while it is closed.
//
// The trend window and velkor-cli watch poll with it; it has no clock of
// its own, so it runs in virtual time under test.
#pragma once

#include <QObject>
#include <QtGlobal>

#include <functional>

class LentTimer;
class TimeBase;

class Poller : public QObject {
    Q_OBJECT
public:
    // timer: the owner's, lent for the schedule alone; switched off here.
    Poller(LentTimer& timer, TimeBase& time, QObject* parent = nullptr);

    // A new interval restarts the schedule from now (the next sample one
    // interval away), as a running timer given a new interval does.
    void setInterval(int ms);
    int interval() const { return intervalMs_; }

    // The first sample is due at once (due follows before start returns);
    // count 0: samples until stop, otherwise finished after count.
    void start(qint64 count = 0);
    void stop();
    bool running() const { return running_; }

    // What became of the sample due last: it went out; its reply came; it
    // got none and will not (missed follows at once).
    void sent();
    void answered();
    void failed();
    qint64 missedCount() const { return missedCount_; }

    // isOpen tells whether the line is open; reopen tries to open it again
    // and says whether it did. Without them the line is not looked after.
    void setLine(std::function<bool()> isOpen, std::function<bool()> reopen);

signals:
    // Sample n (from 0) is due now.
    void due(qint64 n);
    // Sample n went out and got no reply.
    void missed(qint64 n);
    // The line was closed at a sample and has been opened again.
    void lineBack();
    // count samples are done.
    void finished();

private:
    void fire();
    void schedule();
    // Milliseconds since the schedule's start, right across a wrap of the tick count.
    qint64 elapsed() const;

    LentTimer& timer_;
    TimeBase& time_;
    int intervalMs_ = 1000;
    bool running_ = false;
    qint64 count_ = 0;
    qint64 next_ = 0;     // the next time on the schedule, in intervals from its start
    qint64 done_ = 0;     // samples due so far since start
    qint64 current_ = -1; // the sample due last, or -1
    bool outstanding_ = false;
    qint64 missedCount_ = 0;
    qint32 startTick_ = 0;
    bool firing_ = false;
    std::function<bool()> isOpen_;
    std::function<bool()> reopen_;
};
