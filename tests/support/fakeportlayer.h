// A scriptable port layer: which ports exist and open, which calls fail,
// what each read delivers, and a record of every call.
#pragma once

#include "portlayer.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class FakePortLayer final : public PortLayer {
public:
    // Ports that open (when not already open).
    QSet<int> openable;
    // Ports whose device went away: reads and writes on them fail with
    // PortGone, and they do not open until taken out again.
    QSet<int> gone;
    // Ports whose device carries no parity (a pseudo-terminal): a parity
    // asked of them is dropped (not a recorded call).
    QSet<int> withoutParity;
    // Calls that fail, by name ("sio_ioctl", "sio_DTR", ...), with their result.
    QMap<QString, int> failing;
    // Bit rate that sio_getbaud reports; by default the rate of the last ioctl.
    std::optional<qint32> reportedBaud;
    // Write time-out a port has when opened.
    qint32 initialWriteTimeout = 500;
    // Ports whose rate is not theirs to choose (a gateway's).
    QSet<int> rateless;
    bool sio_ratesApply(int port) override { return !rateless.contains(port); }

    // Bytes the next reads of a port deliver: each sio_read takes the front chunk.
    void queueRead(int port, const QByteArray& bytes) { reads[port].append(bytes); }

    // Called after each sio_write with the port, its last baud code and the
    // bytes: a test's module answers from here (with queueRead).
    std::function<void(int port, int baudCode, const QByteArray& bytes)> onWrite;

    // What sio_direction on a port comes to (by default the mode asked,
    // accepted); a refused one fails with PortNoDirection.
    QMap<int, DirectionReport> directions;

    // Record of calls, as "name(arg,arg)" texts, in order.
    QStringList calls;
    // Every sio_write: the bytes, and the write time-out in force at the time.
    struct Write {
        int port;
        QByteArray bytes;
        qint32 timeout;
    };
    QList<Write> writes;
    // Every write time-out set, per port, in order.
    QMap<int, QList<qint32>> timeoutHistory;

    bool isOpen(int port) const { return open.contains(port); }
    qint32 writeTimeout(int port) const { return timeouts.value(port); }
    int lastBaudCode(int port) const { return baudCodes.value(port, -1); }
    int lastMode(int port) const { return modes.value(port, -1); }
    QStringList callNames() const;

    int sio_open(int port) override;
    int sio_close(int port) override;
    int sio_ioctl(int port, int baud, int mode) override;
    int sio_flowctrl(int port, int mode) override;
    int sio_DTR(int port, int mode) override;
    int sio_RTS(int port, int mode) override;
    int sio_direction(int port, const LineDirection& direction) override;
    DirectionReport sio_directionReport(int port) override { return directions.value(port); }
    qint32 sio_getbaud(int port) override;
    int sio_GetWriteTimeouts(int port, qint32& TotalTimeouts) override;
    int sio_SetWriteTimeouts(int port, qint32 TotalTimeouts) override;
    int sio_write(int port, const char* buf, int len) override;
    int sio_read(int port, char* buf, int len) override;
    bool sio_parityDropped(int port) override {
        return withoutParity.contains(port) && (modes.value(port) & 0x38) != 0;
    }

private:
    int record(const QString& name, std::initializer_list<qint64> args);

    QSet<int> open;
    QMap<int, QList<QByteArray>> reads;
    QMap<int, qint32> timeouts;
    QMap<int, int> baudCodes;
    QMap<int, int> modes;
};
