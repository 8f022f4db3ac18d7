// Time as the serial layer sees it: a window timer lent to an object, and the
// millisecond tick count. Both are replaceable so that tests run in virtual time.
#pragma once

#include <QObject>
#include <QtGlobal>

#include <optional>

class QTimer;

// A window timer with an on/off switch, an interval and a tick event.
// Switching it off and on starts a fresh countdown; so does a new interval
// while it runs. Switching on a running timer changes nothing.
class LentTimer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool Enabled() const = 0;
    virtual void setEnabled(bool on) = 0;
    virtual int Interval() const = 0;
    virtual void setInterval(int ms) = 0;

signals:
    void Timer();
};

// The clock, timer factory and event loop of one program (or of one test).
class TimeBase {
public:
    virtual ~TimeBase() = default;

    // Milliseconds since an arbitrary start, as a 32-bit count that wraps.
    virtual qint32 GetTickCount() = 0;
    // Microseconds since an arbitrary start, for waits finer than a tick
    // (Modbus RTU's frame gap is 4.01 ms at 9600 bit/s); nothing where time
    // counts in whole milliseconds only.
    virtual std::optional<qint64> Micros() { return std::nullopt; }

    // A new timer, switched off, owned by parent.
    virtual LentTimer* createTimer(QObject* parent) = 0;

    // Lets the events that are already waiting run once, from inside a
    // handler, without waiting for more. Timers that are due may tick in it.
    virtual void processPendingEvents() = 0;
};

// Real time: QTimer and the monotonic clock.
class SystemTimeBase final : public TimeBase {
public:
    qint32 GetTickCount() override;
    std::optional<qint64> Micros() override;
    LentTimer* createTimer(QObject* parent) override;
    void processPendingEvents() override;
};

class QtLentTimer final : public LentTimer {
    Q_OBJECT
public:
    explicit QtLentTimer(QObject* parent = nullptr);

    bool Enabled() const override;
    void setEnabled(bool on) override;
    int Interval() const override;
    void setInterval(int ms) override;

private:
    QTimer* timer_;
};
