#include "lowlatency.h"

#include <QSerialPort>

namespace LowLatency {

bool request(QSerialPort&) {
    return false; // the FTDI driver's own setting decides
}

int latencyTimerMs(const QString&) {
    return -1;
}

QString latencyTimerPath(const QString&) {
    return QStringLiteral("Device Manager > Ports (COM & LPT) > the port's Properties > "
                          "Port Settings > Advanced > Latency Timer (msec)");
}

} // namespace LowLatency
