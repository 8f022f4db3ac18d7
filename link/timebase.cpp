#include "timebase.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#ifdef Q_OS_WIN
#include <windows.h>

#include <timeapi.h> // after windows.h, which it needs
#endif

qint32 SystemTimeBase::GetTickCount() {
    // Monotonic milliseconds since boot where the platform offers it, cut to
    // 32 bits: the count wraps after 49.7 days, like the system tick count.
    QElapsedTimer now;
    now.start();
    return qint32(quint32(now.msecsSinceReference()));
}

std::optional<qint64> SystemTimeBase::Micros() {
    static const QElapsedTimer start = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return start.nsecsElapsed() / 1000;
}

LentTimer* SystemTimeBase::createTimer(QObject* parent) {
#ifdef Q_OS_WIN
    // Windows' timers tick in steps of 15.6 ms unless a program asks for
    // finer ones: 1 ms, once, for the rest of the program's life, so that the
    // 10, 50, 100 and 300 ms timers keep their time within a few ms.
    [[maybe_unused]] static const bool fine = timeBeginPeriod(1) == TIMERR_NOERROR;
#endif
    return new QtLentTimer(parent);
}

void SystemTimeBase::processPendingEvents() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

QtLentTimer::QtLentTimer(QObject* parent) : LentTimer(parent), timer_(new QTimer(this)) {
    // Precise timing keeps the 50 ms poll from drifting by the 5 % that
    // coarse timers allow.
    timer_->setTimerType(Qt::PreciseTimer);
    connect(timer_, &QTimer::timeout, this, &LentTimer::Timer);
}

bool QtLentTimer::Enabled() const {
    return timer_->isActive();
}

void QtLentTimer::setEnabled(bool on) {
    if (on && !timer_->isActive())
        timer_->start();
    else if (!on)
        timer_->stop();
}

int QtLentTimer::Interval() const {
    return timer_->interval();
}

void QtLentTimer::setInterval(int ms) {
    timer_->setInterval(ms); // restarts the countdown when running
}
