#include "lowlatency.h"

#include <QFile>
#include <QFileInfo>
#include <QSerialPort>

#include <linux/serial.h>
#include <sys/ioctl.h>

namespace LowLatency {

bool request(QSerialPort& port) {
    const int fd = int(port.handle());
    serial_struct settings{};
    if (::ioctl(fd, TIOCGSERIAL, &settings) != 0)
        return false;
    if (settings.flags & ASYNC_LOW_LATENCY)
        return true;
    settings.flags |= ASYNC_LOW_LATENCY;
    return ::ioctl(fd, TIOCSSERIAL, &settings) == 0;
}

QString latencyTimerPath(const QString& device) {
    // usb-serial drivers show their devices under /sys/bus/usb-serial; only
    // ftdi_sio has the latency_timer attribute.
    // A link (/dev/serial/by-id/..., the ports folder's COMn) names its device.
    const QString canonical = QFileInfo(device).canonicalFilePath();
    const QString name = QFileInfo(canonical.isEmpty() ? device : canonical).fileName();
    if (name.isEmpty())
        return {};
    return QStringLiteral("/sys/bus/usb-serial/devices/%1/latency_timer").arg(name);
}

int latencyTimerMs(const QString& device) {
    const QString path = latencyTimerPath(device);
    if (path.isEmpty())
        return -1;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    const int ms = file.readAll().trimmed().toInt(&ok);
    return ok ? ms : -1;
}

bool withoutAdapter(const QString& device) {
    return !device.isEmpty() &&
           QFileInfo(device).canonicalFilePath().startsWith(QLatin1String("/dev/pts/"));
}

bool readyReadOnArrival() {
    return true; // Qt's notifier on the descriptor
}

} // namespace LowLatency
