#include "comports.h"
#include "lowlatency.h"

#include <QSerialPort>
#include <QSettings>

namespace {

// Where the FTDI driver (FTDIBUS) keeps each adapter it has seen: a key per
// device, whose instance 0000 holds the COM name it got and its settings.
const QString kFtdiBus =
    QStringLiteral("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS");

} // namespace

namespace LowLatency {

bool request(QSerialPort&) {
    return false; // the FTDI driver's own setting decides
}

int latencyTimerMs(const QString& device) {
    const int n = ComPorts::comNumber(device);
    if (n <= 0)
        return -1;
    const QString name = QStringLiteral("COM%1").arg(n);
    QSettings bus(kFtdiBus, QSettings::NativeFormat);
    for (const QString& adapter : bus.childGroups()) {
        const QString parameters = adapter + QStringLiteral("/0000/Device Parameters/");
        if (bus.value(parameters + QStringLiteral("PortName"))
                .toString()
                .compare(name, Qt::CaseInsensitive) != 0)
            continue;
        bool ok = false;
        const int ms = bus.value(parameters + QStringLiteral("LatencyTimer")).toInt(&ok);
        return ok && ms >= 0 ? ms : -1;
    }
    return -1;
}

bool withoutAdapter(const QString&) {
    return false; // a COM port does not say what is behind it
}

QString latencyTimerPath(const QString&) {
    return QStringLiteral("Device Manager > Ports (COM & LPT) > the port's Properties > "
                          "Port Settings > Advanced > Latency Timer (msec)");
}

bool readyReadOnArrival() {
    // Qt learns of received bytes from asynchronous reads, and under Wine's
    // serial emulation their completions came only once the event loop
    // turned for something else: a reply waited for that way was taken for
    // silence. The timers keep looking here.
    return false;
}

} // namespace LowLatency
