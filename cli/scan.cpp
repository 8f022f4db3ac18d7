// scan: which ports, rates and stations modules answer at.
#include "commands.h"
#include "consoleio.h"
#include "modulecodes.h"
#include "session.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace {

// The probe reads the five registers from 0, as the window's search does:
// at station 0 whichever module is on the line answers, with its address.
constexpr quint16 kProbeAddress = 0x0000;
constexpr quint16 kProbeCount = 5;

// How long a probe waits at a rate: twice the request and reply on the wire
// (11 bits a byte at most), plus 100 ms for the module to turn round.
int probeWaitMs(qint32 rate) {
    const ModbusRequest probe = ModbusRequest::read(0, kProbeAddress, kProbeCount);
    const double wireMs = (probe.frame().size() + probe.replyLength()) * 11 * 1000.0 / rate;
    return 100 + int(std::ceil(2 * wireMs));
}

void progress(const QString& text) {
    // \r and erase-line: one line that keeps being rewritten.
    ConsoleIo::write(stderr, "\r\033[K" + text);
    fflush(stderr);
}

} // namespace

int scan(Session& session, const CliOptions& o) {
    const QList<int> ports = o.ports.isEmpty() ? session.openablePorts() : o.ports;
    const QList<qint32> rates = o.rates.isEmpty() ? ModuleCodes::settableRates() : o.rates;
    const QList<int> stations = o.stations.isEmpty() ? QList<int>{0} : o.stations;
    const bool showProgress = isatty(STDERR_FILENO) == 1;
    if (ports.isEmpty()) {
        fputs("velkor-cli: no port opens.\n", stderr);
        return ExitCode::NoReply;
    }

    ModbusClient& client = session.client();
    // Silence is the usual answer here: one attempt each, unless asked for more.
    client.setRetries(o.line.retriesSet ? o.line.retries : 0);
    QJsonArray found;
    for (const int port : ports) {
        for (const qint32 rate : rates) {
            const int opened = session.openNumbered(port, rate);
            if (opened == 3)
                continue; // the PC port has no such rate
            if (opened != 0) {
                fprintf(stderr, "%svelkor-cli: COM%d does not open.\n",
                        showProgress ? "\r\033[K" : "", port);
                break;
            }
            client.setTimeout(o.line.timeoutSet ? o.line.timeoutMs : probeWaitMs(rate));
            for (const int station : stations) {
                if (showProgress)
                    progress(QStringLiteral("scanning COM%1 at %2 bit/s%3")
                                 .arg(port)
                                 .arg(rate)
                                 .arg(station ? QStringLiteral(", station %1").arg(station)
                                              : QString()));
                const ModbusResult r =
                    session.call(ModbusRequest::read(quint8(station), kProbeAddress, kProbeCount));
                if (r.ok() || r.status == ModbusResult::Status::Exception) {
                    QJsonObject module;
                    module[QStringLiteral("port")] = QStringLiteral("COM%1").arg(port);
                    module[QStringLiteral("device")] = session.directory().device(port);
                    module[QStringLiteral("baud")] = rate;
                    module[QStringLiteral("station")] = r.station;
                    found.append(module);
                    if (showProgress)
                        progress({});
                    if (!o.json)
                        printf("COM%d\t%d\tstation %d\n", port, rate, r.station);
                    fflush(stdout);
                } else if (r.status == ModbusResult::Status::BadReply && station == 0) {
                    // Several modules answering station 0 at once garble each other.
                    fprintf(stderr,
                            "%svelkor-cli: COM%d at %d bit/s: a garbled reply (several modules? "
                            "try --stations).\n",
                            showProgress ? "\r\033[K" : "", port, rate);
                }
            }
        }
        session.close();
    }
    if (showProgress)
        progress({});
    if (o.json) {
        const QByteArray text = QJsonDocument(found).toJson(QJsonDocument::Indented);
        fwrite(text.constData(), 1, size_t(text.size()), stdout);
    }
    if (found.isEmpty()) {
        fputs("velkor-cli: no module answered.\n", stderr);
        return ExitCode::NoReply;
    }
    return ExitCode::Done;
}
