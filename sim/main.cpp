// velkor-sim: Velkor modules on a pseudo-terminal, pinned as a console port,
// or on a network port.
#include "modulebus.h"
#include "modulecodes.h"
#include "nettransport.h"
#include "portlink.h"
#include "ptyport.h"
#include "simoptions.h"
#include "simserver.h"
#include "simtransport.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

// SIGINT and SIGTERM reach the event loop through a pipe, so that the link is
// removed by ordinary code and not inside a signal handler.
int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

bool catchSignals() {
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        if (sigaction(signal, &action, nullptr) != 0)
            return false;
    }
    return true;
}

void print(FILE* stream, const QString& text) {
    fputs(text.toLocal8Bit().constData(), stream);
    fflush(stream);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velkor-sim"));

    const ParsedOptions parsed = parseSimOptions(QCoreApplication::arguments());
    switch (parsed.outcome) {
    case ParsedOptions::Outcome::Help:
        print(stdout, parsed.text);
        return 0;
    case ParsedOptions::Outcome::Error:
        print(stderr,
              QStringLiteral("velkor-sim: %1\nTry 'velkor-sim --help'.\n").arg(parsed.text));
        return 2;
    case ParsedOptions::Outcome::Run:
        break;
    }
    const SimOptions& options = parsed.options;

    if (!catchSignals()) {
        print(stderr, QStringLiteral("velkor-sim: cannot catch signals\n"));
        return 1;
    }

    // Every module starts with the same line settings, so the port starts
    // where all of them listen.
    const LineSettings& line = options.module.line;
    PtyPort pty;
    PortLink link;
    std::unique_ptr<SimTransport> transport;
    QString where; // the banner's first line
    QString error;
    if (options.serveOn == SimOptions::Serve::Pty) {
        if (!pty.open({line.rate, line.twoStopBits()}, &error) ||
            !link.claim(options.portsDir, options.port, pty.device(), &error)) {
            print(stderr, QStringLiteral("velkor-sim: %1\n").arg(error));
            return 1;
        }
        transport = std::make_unique<PtyTransport>(pty);
        where = QStringLiteral("COM%1 is %2 (link %3)")
                    .arg(options.port)
                    .arg(pty.device(), link.path());
    } else {
        auto net = std::make_unique<NetTransport>(options.serveOn == SimOptions::Serve::Tcp
                                                      ? NetTransport::Protocol::Raw
                                                      : NetTransport::Protocol::Rfc2217,
                                                  line);
        if (!net->listen(options.netPort, &error)) {
            print(stderr, QStringLiteral("velkor-sim: %1\n").arg(error));
            return 1;
        }
        where = QStringLiteral("listening on %1").arg(net->url());
        transport = std::move(net);
    }

    ModuleBus bus(options.module, options.stations, options.faults);
    SimServer server(bus, *transport, options.serve);

    QSocketNotifier stopper(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopper, &QSocketNotifier::activated, &app, &QCoreApplication::quit);

    // A faulty module says so at the start, lest its replies be taken for the console's fault.
    const QString faults = options.faults.describe();
    // Readings off on purpose, lest a calibration test be blamed on the console.
    const QString readings = describeReadings(options.module);
    // An echo or a latency timer on purpose, lest the console be blamed for them.
    const QString adapter = describeAdapter(options.serve);
    QStringList stations;
    for (const quint8 station : options.stations)
        stations << QString::number(station);
    // Several modules: the seeds run on from --seed, one for each.
    const QString seeds = stations.size() == 1 ? QStringLiteral("seed %1").arg(bus.seed())
                                               : QStringLiteral("seeds %1 to %2")
                                                     .arg(bus.seed())
                                                     .arg(bus.module(bus.size() - 1).seed());
    print(stdout,
          QStringLiteral("velkor-sim: %1\n"
                         "%2 %3, %4 bit/s, %5 stop bit(s), parity %6, %7\n"
                         "%8%9%10Serving until Ctrl-C.\n")
              .arg(where,
                   stations.size() == 1 ? QStringLiteral("station") : QStringLiteral("stations"),
                   stations.join(QStringLiteral(", ")))
              .arg(line.rate)
              .arg(ModuleCodes::stopBitsName(line.stopIndex),
                   ModuleCodes::parityName(line.parityIndex), seeds,
                   faults.isEmpty() ? QString() : QStringLiteral("Faults: %1\n").arg(faults),
                   readings.isEmpty() ? QString() : QStringLiteral("Readings: %1\n").arg(readings),
                   adapter.isEmpty() ? QString() : QStringLiteral("Adapter: %1\n").arg(adapter)));

    const int code = app.exec();
    if (options.serveOn == SimOptions::Serve::Pty) {
        link.release();
        print(stdout, QStringLiteral("velkor-sim: stopped, COM%1 removed\n").arg(options.port));
    } else {
        print(stdout, QStringLiteral("velkor-sim: stopped\n"));
    }
    return code;
}
