// The serial-port library the connection drives: numbered ports, line codes,
// plain blocking-free reads and time-limited writes. Results are 0 for success
// and a negative PortResult otherwise, unless an operation says else.
#pragma once

#include "linedirection.h"
#include "lowlatency.h"

#include <QList>
#include <QtGlobal>

#include <functional>

enum PortResult : int {
    PortOk = 0,
    PortNotFound = -1,     // no device has that number
    PortNotOpen = -2,      // the operation needs an open port
    PortOpenFailed = -3,   // the device exists but would not open (in use, no rights)
    PortBadParameter = -4, // a code or mode the layer does not know
    PortFailed = -5,       // the device refused the operation
    PortWriteTimeout = -6, // not every byte went out within the write time-out
    PortGone = -7,         // the open device went away: unplugged, or its far end hung up
    PortHung = -8,         // the driver did not return from the open in time: given up on
    PortNoDirection = -9,  // the device cannot switch the RS-485 direction as asked
};

class PortLayer {
public:
    virtual ~PortLayer() = default;

    // Opens port n exclusively; a port held by anyone (this program included) fails.
    virtual int sio_open(int port) = 0;
    virtual int sio_close(int port) = 0;
    // Whether port n would open, for a port listing; the open result. By
    // default it opens and closes the port, which a layer may spare where
    // opening costs more than it tells (a connection to a device server).
    virtual int sio_probe(int port) {
        const int result = sio_open(port);
        sio_close(port);
        return result;
    }
    // sio_probe of ports 1 to count, for a whole listing: element n - 1 is
    // port n's. A layer whose looks may each take long (a hung driver) looks
    // at all ports together.
    virtual QList<int> sio_probeAll(int count) {
        QList<int> results;
        for (int p = 1; p <= count; ++p)
            results.append(sio_probe(p));
        return results;
    }
    // Bit rate by baud code and line mode (data bits | stop bits | parity codes).
    virtual int sio_ioctl(int port, int baud, int mode) = 0;
    // 0 none, 3 hardware (RTS/CTS), 12 software (XON/XOFF).
    virtual int sio_flowctrl(int port, int mode) = 0;
    virtual int sio_DTR(int port, int mode) = 0;
    virtual int sio_RTS(int port, int mode) = 0;
    // Who switches open port n's RS-485 direction, set up before anything
    // is sent (see LineDirection); PortNoDirection when the device refuses,
    // sio_directionReport(n) saying why. By default only the adapter
    // switches, RTS on as sio_RTS(n, 1) leaves it.
    virtual int sio_direction(int port, const LineDirection& direction) {
        if (direction.mode != LineDirection::Mode::Adapter)
            return PortNoDirection;
        return sio_RTS(port, 1);
    }
    // What the last sio_direction on port n came to, kept after a close.
    virtual DirectionReport sio_directionReport(int port) {
        Q_UNUSED(port);
        return {};
    }
    // The port's bit rate in bit/s; 0 or less when unknown.
    virtual qint32 sio_getbaud(int port) = 0;
    virtual int sio_GetWriteTimeouts(int port, qint32& TotalTimeouts) = 0;
    virtual int sio_SetWriteTimeouts(int port, qint32 TotalTimeouts) = 0;
    // Writes len bytes, or gives up at the port's write time-out. Returns the
    // count written or a negative PortResult.
    virtual int sio_write(int port, const char* buf, int len) = 0;
    // Takes up to len bytes that have arrived, without waiting. Returns the
    // count (0 when none) or a negative PortResult.
    virtual int sio_read(int port, char* buf, int len) = 0;
    // How many milliseconds ago the first of the bytes waiting to be read
    // arrived; -1 when none wait or the layer cannot tell. An adapter's echo
    // is told from a reply by when it came (see EchoCanceller).
    virtual int sio_arrivalAge(int port) {
        Q_UNUSED(port);
        return -1;
    }
    // Has arrived called whenever bytes come in on open port n, until it
    // closes, so that its owner need not look for them on a timer. The call
    // comes from the event loop, never from inside a call of the layer (a
    // write may take in bytes while it waits), and may find nothing left to
    // read. False when the layer cannot tell: the owner keeps polling.
    virtual bool sio_notify(int port, std::function<void()> arrived) {
        Q_UNUSED(port);
        Q_UNUSED(arrived);
        return false;
    }
    // Whether open port n's device could not carry the parity that
    // sio_ioctl last asked for, and runs without it: a pseudo-terminal has
    // no parity bit. A device that refuses a parity otherwise fails sio_ioctl.
    virtual bool sio_parityDropped(int port) {
        Q_UNUSED(port);
        return false;
    }
    // How long port n's adapter may hold received bytes back before handing
    // them over (a USB latency timer), in milliseconds: what a wait for a
    // reply allows for it. By default as for an adapter that cannot tell.
    virtual int sio_latency(int port) {
        Q_UNUSED(port);
        return LowLatency::adapterLatencyMs(QString());
    }
    // Whether port n's bit rate is the port's to choose: false where the far
    // end's bus runs at a rate of its own (a Modbus TCP gateway), so that a
    // search makes one attempt there rather than one per rate.
    virtual bool sio_ratesApply(int port) {
        Q_UNUSED(port);
        return true;
    }
    // Drops every byte that has arrived and not been read: a reply too late
    // for its request must not pass for the next one's. By default it reads
    // until nothing is left (at most a few buffers' worth, so a device that
    // never stops cannot hold it). 0, or a negative PortResult.
    virtual int sio_flush(int port) {
        char scrap[1024];
        for (int i = 0; i < 64; ++i) {
            const int n = sio_read(port, scrap, int(sizeof scrap));
            if (n <= 0)
                return n < 0 ? n : PortOk;
        }
        return PortOk;
    }
};
