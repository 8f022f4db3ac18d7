// scan: which ports, rates and stations modules answer at.
#include "busscan.h"
#include "commands.h"
#include "consoleio.h"
#include "linesettings.h"
#include "modulecodes.h"
#include "output.h"
#include "probe.h"
#include "session.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <unistd.h>

namespace {

void progress(const QString& text) {
    // \r and erase-line: one line that keeps being rewritten.
    ConsoleIo::write(stderr, "\r\033[K" + text);
    fflush(stderr);
}

// What finds a station that answered later than the scan waits for.
// fixedWait: the scan waited for --timeout rather than for the rate.
QString slowStationHint(const FoundStation& f, const CliOptions& o, bool fixedWait) {
    const QString answered = QStringLiteral("station %1 answered %2 ms after it was asked")
                                 .arg(f.station)
                                 .arg(f.answeredAfterMs);
    if (fixedWait) {
        // The wait is the time-out, counted from the probe's write.
        constexpr int kStepMs = 10;
        const int timeout = (f.answeredAfterMs + 2 * kStepMs) / kStepMs * kStepMs;
        return QStringLiteral("%1, later than --timeout %2 allows; try --timeout %3.")
            .arg(answered)
            .arg(o.line.timeoutMs)
            .arg(timeout);
    }
    return QStringLiteral("%1, later than the %2 ms turnaround allows; try --turnaround %3.")
        .arg(answered)
        .arg(o.turnaroundMs)
        .arg(f.turnaroundNeededMs);
}

} // namespace

int scan(Session& session, const CliOptions& o) {
    // A port given with -p is the only one tried, as a rate given with -b.
    QList<int> ports = o.ports;
    QString given; // the port as -p names it, when it is no COM number
    if (ports.isEmpty() && !o.line.port.isEmpty()) {
        if (o.line.port.startsWith(QLatin1String("COM"), Qt::CaseInsensitive)) {
            bool ok = false;
            const int n = o.line.port.mid(3).toInt(&ok);
            if (!ok || n < 1 || n > PortDirectory::kMaxPort) {
                fprintf(stderr, "velkor-cli: '%s' is no port: COM1 to COM%d, or a device path.\n",
                        o.line.port.toLocal8Bit().constData(), PortDirectory::kMaxPort);
                return ExitCode::Usage;
            }
            ports = {n};
        } else {
            ports = {1}; // the session's directory holds the device or address as port 1
            given = o.line.port;
        }
    }
    const bool chosen = !ports.isEmpty();
    if (!chosen)
        ports = session.openablePorts();
    const QList<qint32> rates = !o.rates.isEmpty() ? o.rates
                                : o.line.baud      ? QList<qint32>{*o.line.baud}
                                                   : ModuleCodes::settableRates();
    const auto portText = [&](int port) {
        return given.isEmpty() ? QStringLiteral("COM%1").arg(port) : given;
    };
    const QList<int>& stations = o.stations;
    const bool showProgress = isatty(STDERR_FILENO) == 1;
    if (ports.isEmpty()) {
        fputs("velkor-cli: no port opens.\n", stderr);
        return ExitCode::NoReply;
    }

    ModbusClient& client = session.client();
    // Ports whose adapter sent back the probes: an echo is no answer, but
    // worth a word when nothing else came.
    QStringList echoing;
    const auto noteEcho = [&](int port) {
        if (session.adapterEchoes() && !echoing.contains(portText(port)))
            echoing << portText(port);
    };
    QJsonArray found;
    for (const int port : ports) {
        // A gateway's bus runs at its own rate: one attempt there, at the session's.
        // Its replies take the gateway's time on its bus and the network's
        // on top, which the rate cannot tell: they are waited for as any
        // request's (--timeout).
        const PortEntry* entry = session.directory().find(port);
        const bool gateway = entry && !entry->ratesApply();
        const QList<qint32> portRates = gateway ? QList<qint32>{session.rate()} : rates;
        const bool fixedWait = o.line.timeoutSet || gateway;
        for (const qint32 rate : portRates) {
            const int opened = session.openNumbered(port, rate);
            if (opened == 3)
                continue; // the PC port has no such rate
            if (opened != 0) {
                // Ports found by listing opened a moment ago: one that does
                // not now is worth a word only when asked for.
                if (chosen || o.verbose)
                    ConsoleIo::write(
                        stderr,
                        (showProgress ? QStringLiteral("\r\033[K") : QString()) +
                            QStringLiteral("velkor-cli: ") +
                            CliOutput::sentence(QStringLiteral("%1 does not open: %2")
                                                    .arg(portText(port), session.lastOpenError())) +
                            u'\n');
                break;
            }
            bool outputFailed = false;
            const auto report = [&](int station) {
                QJsonObject module;
                module[QStringLiteral("port")] = portText(port);
                module[QStringLiteral("device")] = session.directory().device(port);
                module[QStringLiteral("baud")] = rate;
                module[QStringLiteral("station")] = station;
                found.append(module);
                if (showProgress)
                    progress({});
                if (!o.json && !CliOutput::write(QStringLiteral("%1\t%2\tstation %3\n")
                                                     .arg(portText(port))
                                                     .arg(rate)
                                                     .arg(station)))
                    outputFailed = true;
            };
            if (!stations.isEmpty()) {
                // Several modules on the bus: the window's 查找站点, station by station.
                BusScan bus(client);
                if (fixedWait)
                    bus.setFixedWait(o.line.timeoutMs);
                bus.setTurnaround(o.turnaroundMs);
                // An adapter holds what it receives for its latency timer:
                // an FTDI adapter's as its driver shows it, 16 ms where
                // none can be read (as 查找站点 allows).
                bus.setAdapterLatency(o.latencyMs.value_or(session.adapterLatencyMs()));
                QEventLoop loop;
                QObject::connect(&bus, &BusScan::progress, [&](int done, int) {
                    if (showProgress && done < stations.size())
                        progress(QStringLiteral("scanning %1 at %2 bit/s, station %3")
                                     .arg(portText(port))
                                     .arg(rate)
                                     .arg(stations[done]));
                });
                QObject::connect(&bus, &BusScan::stationFound, [&](const FoundStation& f) {
                    report(f.station);
                    if (outputFailed) {
                        bus.cancel();
                        return;
                    }
                    // Found only because its reply came in during a later
                    // station's wait, or the last one's longer wait: a scan
                    // may well miss it. Say what would find it.
                    if (f.slow)
                        fprintf(stderr, "%svelkor-cli: %s at %d bit/s: %s\n",
                                showProgress ? "\r\033[K" : "",
                                portText(port).toLocal8Bit().constData(), rate,
                                slowStationHint(f, o, fixedWait).toLocal8Bit().constData());
                });
                QObject::connect(&bus, &BusScan::garbled, [&](int station) {
                    fprintf(stderr,
                            "%svelkor-cli: %s at %d bit/s: a garbled reply at station %d.\n",
                            showProgress ? "\r\033[K" : "",
                            portText(port).toLocal8Bit().constData(), rate, station);
                });
                QObject::connect(&bus, &BusScan::finished, &loop, &QEventLoop::quit);
                bus.start(
                    stations, rate,
                    LineSettings::ofPort(rate, session.stopBits(), session.parity()).bitsPerByte());
                if (bus.busy())
                    loop.exec();
                noteEcho(port);
                if (outputFailed)
                    return ExitCode::NoReply;
                continue;
            }
            if (showProgress)
                progress(QStringLiteral("scanning %1 at %2 bit/s").arg(portText(port)).arg(rate));
            // At station 0 whichever module is on the line answers, with its
            // address. Silence is the usual answer here: one attempt each,
            // unless asked for more.
            ModbusRequest probe = Probe::request(0);
            probe.timeoutMs = fixedWait ? o.line.timeoutMs : Probe::stationZeroWaitMs(rate);
            probe.retries = o.line.retriesSet ? o.line.retries : 0;
            const ModbusResult r = session.call(probe);
            noteEcho(port);
            if (r.ok() || r.status == ModbusResult::Status::Exception) {
                report(r.station);
                if (outputFailed)
                    return ExitCode::NoReply;
            } else if (r.status == ModbusResult::Status::BadReply) {
                // Several modules answering station 0 at once garble each other.
                fprintf(stderr,
                        "%svelkor-cli: %s at %d bit/s: a garbled reply (several modules? "
                        "try --stations).\n",
                        showProgress ? "\r\033[K" : "", portText(port).toLocal8Bit().constData(),
                        rate);
            }
        }
        session.close();
    }
    if (showProgress)
        progress({});
    if (o.json) {
        if (!CliOutput::write(QJsonDocument(found).toJson(QJsonDocument::Indented)))
            return ExitCode::NoReply;
    }
    if (found.isEmpty()) {
        if (!echoing.isEmpty())
            fprintf(stderr,
                    "velkor-cli: the adapter on %s echoes what it sends, and no module "
                    "answered.\n",
                    echoing.join(QStringLiteral(", ")).toLocal8Bit().constData());
        else
            fputs("velkor-cli: no module answered.\n", stderr);
        return ExitCode::NoReply;
    }
    return ExitCode::Done;
}
