// Serves the bus of modules on a transport (the pseudo-terminal or a network
// client): gathers requests, hands them to the bus with the line settings
// the other end set, and sends what the bus answers at the pace of the line,
// one reply after the other, through the adapter the master would have: one
// that echoes what the master sends, one whose latency timer bunches what it
// passes on.
#pragma once

#include "latencygate.h"
#include "masteradapter.h"
#include "modulebus.h"
#include "requestframer.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class SimTransport;

struct ServeOptions {
    // Each module waits its turnaround (ModuleSetup::turnaroundMs) before the
    // first reply byte, counted from the moment the request's last byte has
    // crossed the line. Without pacing that is the request's arrival, unless
    // requestCrossesLine: then the request still takes its time on the line
    // at the module's rate, and only the replies go unpaced.
    bool pacing = true; // one byte per character time, as on a real line
    bool requestCrossesLine = false;
    bool verbose = false; // each request and reply on stderr
    // Every byte from the master comes straight back to it, as on a two-wire
    // adapter whose receiver stays on while it drives the line.
    bool echo = false;
    // The adapter puts a 0x00 on the line each time it turns its driver off
    // after sending what the master wrote (see MasterAdapter).
    bool adapterGlitch = false;
    // The adapter's latency timer: what goes to the master goes in bursts no
    // closer together than this; 0: each byte as it comes.
    int usbLatencyMs = 0;
};

class SimServer : public QObject {
    Q_OBJECT
public:
    SimServer(ModuleBus& bus, SimTransport& transport, const ServeOptions& options,
              QObject* parent = nullptr);
    ~SimServer() override;

    // Modules came or went on the bus (a jig's).
    void busChanged();

private:
    void onReadable();
    void handle(const QByteArray& request, qint64 nowMs);
    void queueReply(const ModuleBus::Delivery& delivery, qsizetype requestBytes);
    void sendDue();
    // How long the master's adapter takes to send a byte: a character time
    // at the rate the master set, or the modules' on a line that does not
    // say; 0 without pacing.
    qint64 adapterByteNs() const;
    qsizetype unsent() const; // queued or released, not yet taken by the transport
    void dropUnsent();
    void forgetPeer();
    void log(const QString& text) const;

    ModuleBus& bus_;
    SimTransport& transport_;
    ServeOptions options_;
    RequestFramer framer_;
    QElapsedTimer clock_;
    QTimer pacer_;

    // Everything due to the master, each byte at the moment it reaches the
    // adapter (on clock_).
    LatencyGate gate_;
    MasterAdapter adapter_;
    // What the gate let go that the transport has not taken yet, from
    // releasedAt_ on: it goes before anything else, as soon as it can.
    QByteArray released_;
    qsizetype releasedAt_ = 0;
    qint64 lineFreeNs_ = 0;      // on clock_, when the last reply queued is off the line
    qint64 blockedSinceNs_ = -1; // on clock_, while the transport takes no more bytes
};
