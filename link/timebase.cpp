#include "timebase.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

qint32 SystemTimeBase::GetTickCount() {
    // Monotonic milliseconds since boot where the platform offers it, cut to
    // 32 bits: the count wraps after 49.7 days, like the system tick count.
    QElapsedTimer now;
    now.start();
    return qint32(quint32(now.msecsSinceReference()));
}

LentTimer* SystemTimeBase::createTimer(QObject* parent) {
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
