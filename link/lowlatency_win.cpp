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

bool readyReadOnArrival() {
    // Qt learns of received bytes from asynchronous reads, and under Wine's
    // serial emulation their completions came only once the event loop
    // turned for something else: a reply waited for that way was taken for
    // silence. The timers keep looking here.
    return false;
}

} // namespace LowLatency
