// ports: the ports velkor-cli and the console number, with their devices.
#include "commands.h"
#include "linedirection.h"
#include "lowlatency.h"
#include "output.h"
#include "session.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {
// Whether the device's driver has an RS-485 mode (--rs485 kernel), looked
// at by opening the device for a moment.
void describeRs485(const QString& device, QJsonObject& port, QString& text) {
    static constexpr const char* kWords[] = {nullptr, "none", "off", "on"};
    const DirectionCalls::Support support = DirectionCalls::supportOf(device);
    if (support == DirectionCalls::Support::Unknown)
        return; // it did not open: in use, or no rights
    port[QStringLiteral("rs485Mode")] = QLatin1String(kWords[int(support)]);
    switch (support) {
    case DirectionCalls::Support::None:
        text += QStringLiteral("\tno RS-485 mode in its driver: --rs485 kernel is refused\n");
        break;
    case DirectionCalls::Support::Off:
        text += QStringLiteral("\tRS-485 mode in its driver, off: --rs485 kernel switches it on\n");
        break;
    case DirectionCalls::Support::On:
        text += QStringLiteral("\tRS-485 mode in its driver, on\n");
        break;
    case DirectionCalls::Support::Unknown:
        break;
    }
}
} // namespace

int runPorts(Session& session, const CliOptions& o) {
    QJsonArray list;
    QString text;
    const QList<PortEntry>& entries = session.directory().entries();
    const QSet<QString> present =
        o.verbose ? QSet<QString>() : PortDirectory::presentDevices(entries);
    for (const PortEntry& e : entries) {
        if (!o.verbose && !present.contains(e.device))
            continue;
        QJsonObject port;
        port[QStringLiteral("port")] = QStringLiteral("COM%1").arg(e.number);
        port[QStringLiteral("device")] = e.device;
        port[QStringLiteral("description")] = e.description;
        port[QStringLiteral("pinned")] = e.pinned;
        text += QStringLiteral("COM%1\t%2\t%3\n").arg(e.number).arg(e.device, e.description);
        // An FTDI adapter holds what it receives for its latency timer
        // (16 ms by default), which every request then waits on.
        if (const int ms = o.verbose ? LowLatency::latencyTimerMs(e.device) : -1; ms >= 0) {
            port[QStringLiteral("latencyTimerMs")] = ms;
            text += QStringLiteral("\tlatency timer %1 ms (%2). velkor-cli and the console ask "
                                   "the driver for low latency when they open the port; to "
                                   "lower it for every program: echo 1 | sudo tee %2\n")
                        .arg(ms)
                        .arg(LowLatency::latencyTimerPath(e.device));
        }
        if (o.verbose && !e.network())
            describeRs485(e.device, port, text);
        list.append(port);
    }
    if (o.json)
        CliOutput::json(list);
    else
        CliOutput::write(text);
    return ExitCode::Done;
}
