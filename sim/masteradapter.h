// The master's own RS-485 adapter as it sends. What the master writes goes
// onto the line one character time a byte, behind whatever the adapter is
// still sending, with its driver on; what comes straight back to the master
// from the adapter itself is the echo of every byte (a two-wire adapter whose
// receiver stays on), and, from one that glitches when it turns its driver
// off, a 0x00 once the last byte has left: the line dips as the driver lets
// go, and the receiver takes the dip for a byte of zeros.
//
// It has no clock: the server says what time it is, so the timing can be
// tried in virtual time. What it hands back goes into the latency gate that
// holds everything due to the master.
#pragma once

#include <QByteArray>
#include <QtGlobal>

class LatencyGate;

class MasterAdapter {
public:
    static constexpr char kGlitchByte = 0x00;

    MasterAdapter(bool echo, bool glitch) : echo_(echo), glitch_(glitch) {}

    // The master wrote bytes, which reach the adapter at nowNs and go out at
    // byteNs each (0: at once). Their echo goes into gate at once; the
    // driver stays on until the last of them has left, or longer if more
    // come meanwhile. Settles first what was due by nowNs. Returns how many
    // glitches went into gate.
    int send(const QByteArray& bytes, qint64 nowNs, qint64 byteNs, LatencyGate& gate);

    // Once the driver has gone off by nowNs, its glitch goes into gate, ready
    // the moment the driver went off. True if it did.
    bool settle(qint64 nowNs, LatencyGate& gate);

    // Until when the adapter drives the line with what the master wrote: no
    // module can answer on it before then. -1 when the driver is off.
    qint64 sendingUntilNs() const { return driverOffNs_; }
    // When the driver goes off and a glitch is due; -1 for none.
    qint64 glitchDueNs() const { return glitch_ ? driverOffNs_ : -1; }

    // The master has gone (another client took over): nothing it sent is on
    // its way any more.
    void reset() { driverOffNs_ = -1; }

    bool echoes() const { return echo_; }
    bool glitches() const { return glitch_; }

private:
    bool echo_;
    bool glitch_;
    qint64 driverOffNs_ = -1; // when the last byte has left; -1: the driver is off
};
