// A serial line as a technician's adapter and bus make it, in virtual time:
// bytes take their time on the wire, an echoing adapter sends back what it
// sends as it sends it, a USB adapter hands received bytes over in bursts, a
// bus puts a stray byte or two before some replies, and the module answers
// after its turnaround. The port layer the console's objects drive.
#pragma once

#include "portlayer.h"
#include "virtualclock.h"

#include <QByteArray>
#include <QList>
#include <QSet>

#include <deque>
#include <functional>
#include <memory>

class LineModel final : public PortLayer {
public:
    struct Adapter {
        bool echo = false;    // the receiver stays on while sending
        int latencyMs = 0;    // bursts at most this often (a USB latency timer)
        bool stray = false;   // one or two stray bytes before every other reply
        int turnaroundMs = 3; // the module's, from the request's last byte
        bool glitch = false;  // one 0x00 on the receive side after each frame it sends
    };

    explicit LineModel(VirtualClock& clock) : clock_(clock) {}

    Adapter adapter;
    QSet<int> openable{1};
    // The module on the bus: its reply to a request, empty for silence. It
    // hears only on the port it is wired to, at the rate it runs at.
    std::function<QByteArray(const QByteArray& request)> module;
    int modulePort = 1;
    qint32 moduleRate = 9600;

    // Whether bytes on their way to the host go on while the port closes and
    // opens again, as they do on a real bus: those that arrive while it is
    // closed are lost, and those that arrive at a port set to another rate
    // than they were sent at come in as 0x00. Off: closing drops them.
    bool busOutlivesPort = false;

    // Whether the port tells of arriving bytes (sio_notify), as Qt's does:
    // at each burst the adapter hands over, from the clock's timers.
    bool notifies = false;

    // Every frame written, in order.
    QList<QByteArray> written;

    int sio_open(int port) override;
    int sio_close(int port) override;
    int sio_ioctl(int port, int baud, int mode) override;
    int sio_flowctrl(int, int) override { return PortOk; }
    int sio_DTR(int, int) override { return PortOk; }
    int sio_RTS(int, int) override { return PortOk; }
    qint32 sio_getbaud(int port) override;
    int sio_GetWriteTimeouts(int, qint32& TotalTimeouts) override {
        TotalTimeouts = writeTimeout_;
        return PortOk;
    }
    int sio_SetWriteTimeouts(int, qint32 TotalTimeouts) override {
        writeTimeout_ = TotalTimeouts;
        return PortOk;
    }
    int sio_write(int port, const char* buf, int len) override;
    int sio_read(int port, char* buf, int len) override;
    int sio_flush(int port) override;
    int sio_arrivalAge(int port) override;
    bool sio_notify(int port, std::function<void()> arrived) override;

private:
    struct InFlight {
        double readyMs; // its last bit has reached the adapter
        char byte;
        qint32 rate = 0; // the rate it is sent at
    };
    // Hands the host what the adapter passes on by now.
    void deliver();
    // When the adapter hands over its next burst; a large value when nothing is on its way.
    double nextBurstMs() const;
    // Sets the arrival timer at the next burst.
    void armArrival();
    double characterMs() const;
    // Puts bytes on the line towards the host, the first one's last bit at
    // firstReadyMs, one character apart.
    void toHost(const QByteArray& bytes, double firstReadyMs);

    VirtualClock& clock_;
    int open_ = 0; // the open port, 0: none
    qint32 rate_ = 0;
    int mode_ = 3;
    qint32 writeTimeout_ = 100;
    std::deque<InFlight> inFlight_; // sorted by readyMs
    QByteArray host_;               // handed over, not read yet
    double hostSinceMs_ = 0;        // when the first of host_ came
    double lastBurstMs_ = -1e9;
    int replies_ = 0;
    std::function<void()> arrived_;
    std::unique_ptr<LentTimer> arrival_;
};
