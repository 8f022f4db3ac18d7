// The port layer over Qt Serial Port, with port numbers from a PortDirectory;
// a port that the directory names by a device server's URL goes over TCP
// instead (NetworkLine, from a plugin loaded with the first such port), with
// the same results.
#pragma once

#include "boundedcall.h"
#include "portdirectory.h"
#include "portlayer.h"

#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <map>
#include <memory>

class QSerialPort;
class QTimer;

class QtPortLayer final : public PortLayer {
public:
    // How long a serial port's open may take before it is given up on
    // (PortHung). The open runs on a thread of its own, so a driver that
    // never returns from it holds that thread, not the caller's; until it
    // returns, the device is not tried again.
    static constexpr int kOpenTimeoutMs = 2000;

    // Port n opens directory.device(n). The directory is read again when it
    // is older than a second, so a link made while the program runs is found,
    // while the hundred opens of a port listing read it once.
    explicit QtPortLayer(PortDirectory& directory);
    ~QtPortLayer() override;

    int sio_open(int port) override;
    int sio_close(int port) override;
    // A network port is listed without a connection: opening it costs up to
    // two seconds, and the server may serve one client only. Where the
    // directory tells the ports there are without opening them (Windows:
    // PortDirectory::listingOpens), none is opened either.
    int sio_probe(int port) override;
    QList<int> sio_probeAll(int count) override;
    int sio_ioctl(int port, int baud, int mode) override;
    int sio_flowctrl(int port, int mode) override;
    int sio_DTR(int port, int mode) override;
    int sio_RTS(int port, int mode) override;
    // On a serial port, DirectionSwitch over the device's handle; a device
    // server's line switches itself.
    int sio_direction(int port, const LineDirection& direction) override;
    DirectionReport sio_directionReport(int port) override;
    qint32 sio_getbaud(int port) override;
    int sio_GetWriteTimeouts(int port, qint32& TotalTimeouts) override;
    int sio_SetWriteTimeouts(int port, qint32 TotalTimeouts) override;
    int sio_write(int port, const char* buf, int len) override;
    int sio_read(int port, char* buf, int len) override;
    int sio_flush(int port) override;
    // Serial ports and device servers alike: Qt's read notifications.
    bool sio_notify(int port, std::function<void()> arrived) override;
    // Serial ports only: a device server's bytes come as the network brings them.
    int sio_arrivalAge(int port) override;
    // A pseudo-terminal refuses parity: asked for one, it runs without.
    bool sio_parityDropped(int port) override;
    // LowLatency::adapterLatencyMs of port n's device.
    int sio_latency(int port) override;
    // PortEntry::ratesApply of port n's entry.
    bool sio_ratesApply(int port) override;

    // Why the last sio_open failed, for people: "connection refused",
    // "permission denied", "in use by another program" ...; empty after a
    // successful one.
    const QString& lastOpenError() const { return lastOpenError_; }

private:
    struct OpenPort;
    struct SerialOpen;
    // Opens a serial device on a thread of its own, waiting at most
    // kOpenTimeoutMs: PortOk with opened->serial set, or a PortResult.
    int openSerial(const QString& device, OpenPort& opened);
    OpenPort* find(int port);
    // Port n's directory entry, the directory read again first when it is old.
    const PortEntry* lookUp(int port);
    // Whether the listing looks at entry without opening it: a device
    // server's address, or any port where opening may hang (Windows).
    static bool spareOpen(const PortEntry& entry);
    // The result of a modem-line change that failed: success on a device
    // without modem-control lines (a pseudo-terminal), failure otherwise.
    static int modemLineResult(QSerialPort& serial);
    static QString serialOpenError(const QSerialPort& serial, const QString& device);
    // Whether the device is gone: Qt saw it vanish, or the terminal hung up.
    static bool gone(QSerialPort& serial);
    // Hands len bytes to the serial driver, within the port's write time-out.
    static int writeSerial(QSerialPort& serial, const char* buf, int len, qint32 timeoutMs);

    // Has the port's arrival call made once the layer call under way (if
    // any) has returned.
    void announce(int port);
    void announceDue();

    PortDirectory& directory_;
    // Ports with an arrival call due, and a zero timer that makes them:
    // cheaper than a posted event, which wakes the event loop through the
    // system once more per byte.
    QList<int> announced_;
    std::unique_ptr<QTimer> announcer_;
    QElapsedTimer directoryAge_;
    std::map<int, std::unique_ptr<OpenPort>> open_;
    // Devices whose open was given up on and has not returned yet.
    std::map<QString, BoundedCall<std::shared_ptr<SerialOpen>>> hung_;
    QString lastOpenError_;
    std::map<int, DirectionReport> directionReports_;
};
