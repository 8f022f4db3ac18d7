/*
 * Answers port calls from state that a test sets up. Every port call in here but sio_read goes
 * through record(), and those that heed its result return a scripted failure before they change
 * any state. Rate, mode, time-out and queued reads are held per port number and outlast a close. A
 * write is stored, then handed to onWrite, which can queue chunks for later reads.
 */
#include "fakeportlayer.h"

#include "global.h"

#include <cstring>

// The call is logged before its result is looked up, so a scripted failure leaves a trace too; a
// name absent from failing gives PortOk.
int FakePortLayer::record(const QString& name, std::initializer_list<qint64> args) {
    QStringList parts;
    for (qint64 a : args)
        parts.append(QString::number(a));
    calls.append(name + u'(' + parts.join(u',') + u')');
    return failing.value(name, PortOk);
}

QStringList FakePortLayer::callNames() const {
    QStringList names;
    for (const QString& call : calls)
        names.append(call.section(u'(', 0, 0));
    return names;
}

int FakePortLayer::sio_open(int port) {
    if (const int r = record(QStringLiteral("sio_open"), {port}); r != PortOk)
        return r;
    // Checked ahead of openable, so a port in both sets reports PortNotFound.
    if (gone.contains(port))
        return PortNotFound;
    if (!openable.contains(port) || open.contains(port))
        return PortOpenFailed;
    open.insert(port);
    timeouts[port] = initialWriteTimeout;
    return PortOk;
}

// The result of record() is dropped: a failure scripted for this name has no effect, and closing
// twice gives PortNotOpen.
int FakePortLayer::sio_close(int port) {
    record(QStringLiteral("sio_close"), {port});
    return open.remove(port) ? PortOk : PortNotOpen;
}

int FakePortLayer::sio_ioctl(int port, int baud, int mode) {
    if (const int r = record(QStringLiteral("sio_ioctl"), {port, baud, mode}); r != PortOk)
        return r;
    baudCodes[port] = baud;
    modes[port] = mode;
    return PortOk;
}

int FakePortLayer::sio_flowctrl(int port, int mode) {
    return record(QStringLiteral("sio_flowctrl"), {port, mode});
}

int FakePortLayer::sio_DTR(int port, int mode) {
    return record(QStringLiteral("sio_DTR"), {port, mode});
}

int FakePortLayer::sio_RTS(int port, int mode) {
    return record(QStringLiteral("sio_RTS"), {port, mode});
}

int FakePortLayer::sio_direction(int port, const LineDirection& direction) {
    if (const int r = record(QStringLiteral("sio_direction"), {port, int(direction.mode)});
        r != PortOk)
        return r;
    DirectionReport& report = directions[port];
    report.asked = direction;
    return report.refused() ? PortNoDirection : PortOk;
}

qint32 FakePortLayer::sio_getbaud(int port) {
    record(QStringLiteral("sio_getbaud"), {port});
    if (reportedBaud)
        return *reportedBaud;
    return Global::CodeToBaud(baudCodes.value(port, -1));
}

int FakePortLayer::sio_GetWriteTimeouts(int port, qint32& TotalTimeouts) {
    record(QStringLiteral("sio_GetWriteTimeouts"), {port});
    TotalTimeouts = timeouts.value(port);
    return PortOk;
}

int FakePortLayer::sio_SetWriteTimeouts(int port, qint32 TotalTimeouts) {
    record(QStringLiteral("sio_SetWriteTimeouts"), {port, TotalTimeouts});
    timeouts[port] = TotalTimeouts;
    timeoutHistory[port].append(TotalTimeouts);
    return PortOk;
}

int FakePortLayer::sio_write(int port, const char* buf, int len) {
    // A failed write puts nothing on the line: it is recorded as a call only.
    if (const int r = record(QStringLiteral("sio_write"), {port, len}); r != PortOk)
        return r;
    if (!open.contains(port))
        return PortNotOpen;
    if (gone.contains(port))
        return PortGone;
    writes.append({port, QByteArray(buf, len), timeouts.value(port)});
    // Runs before the write returns, so a reply queued from here is ready for the caller's first
    // read.
    if (onWrite)
        onWrite(port, baudCodes.value(port, -1), writes.last().bytes);
    return len;
}

int FakePortLayer::sio_read(int port, char* buf, int len) {
    // Reads are frequent (every poll); they are not recorded in calls.
    if (!open.contains(port))
        return PortNotOpen;
    QList<QByteArray>& queue = reads[port];
    // Chunks still queued for a port that went away are delivered first; PortGone comes once they
    // are used up.
    if (gone.contains(port) && queue.isEmpty())
        return PortGone;
    if (queue.isEmpty())
        return 0;
    QByteArray chunk = queue.takeFirst();
    // The rest goes back to the front to keep the byte order: an 8-byte chunk read with len 5
    // gives 5 bytes, then 3.
    if (chunk.size() > len) {
        queue.prepend(chunk.mid(len));
        chunk.truncate(len);
    }
    std::memcpy(buf, chunk.constData(), size_t(chunk.size()));
    return int(chunk.size());
}
