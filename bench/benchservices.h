// What a window needs to run without a device or a clock: a port layer that
// hands out queued bytes, timers that only tick when told to, and a prompter
// that shows nothing. Enough to drive the real decoding path in a loop.
#pragma once

#include "portlayer.h"
#include "prompter.h"
#include "timebase.h"

#include <QByteArray>

class BenchPortLayer final : public PortLayer {
public:
    // Port 1 is the only one, so the window lists exactly one port.
    static constexpr int kPort = 1;

    // The next reads deliver these bytes, up to the length each read asks for.
    void queue(const QByteArray& bytes) { pending_.append(bytes); }

    int sio_open(int port) override;
    int sio_close(int port) override;
    int sio_ioctl(int port, int baud, int mode) override;
    int sio_flowctrl(int port, int mode) override;
    int sio_DTR(int port, int mode) override;
    int sio_RTS(int port, int mode) override;
    qint32 sio_getbaud(int port) override;
    int sio_GetWriteTimeouts(int port, qint32& TotalTimeouts) override;
    int sio_SetWriteTimeouts(int port, qint32 TotalTimeouts) override;
    int sio_write(int port, const char* buf, int len) override;
    int sio_read(int port, char* buf, int len) override;

private:
    QByteArray pending_;
    qint32 writeTimeout_ = 1000;
};

// Never fires by itself; a benchmark emits Timer() when it wants a tick.
class BenchTimer final : public LentTimer {
    Q_OBJECT
public:
    using LentTimer::LentTimer;

    bool Enabled() const override { return enabled_; }
    void setEnabled(bool on) override { enabled_ = on; }
    int Interval() const override { return interval_; }
    void setInterval(int ms) override { interval_ = ms; }

private:
    bool enabled_ = false;
    int interval_ = 0;
};

class BenchTimeBase final : public TimeBase {
public:
    // Each reading is 10 ms after the one before, so a quiet line is seen
    // as quiet after a few polls, as it would be in real time.
    qint32 GetTickCount() override { return tick_ += 10; }
    LentTimer* createTimer(QObject* parent) override { return new BenchTimer(parent); }
    void processPendingEvents() override {}

private:
    qint32 tick_ = 0;
};

class SilentPrompter final : public Prompter {
public:
    void message(QWidget*, const QString&, const QString&, QMessageBox::Icon) override { ++shown; }
    int shown = 0;
};
