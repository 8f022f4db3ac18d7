// velkor-sim: Velkor modules on a pseudo-terminal, pinned as a console port,
// or on a network port.
#include "modulebus.h"
#include "modulecodes.h"
#include "modulejig.h"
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
#include <initializer_list>
#include <memory>
#include <optional>
#include <unistd.h>

namespace {

// Signals reach the event loop through a pipe, so that the link is removed,
// and a jig's module plugged in or taken out, by ordinary code and not inside
// a signal handler. Each signal is one byte, its number (all below 128), in
// the order they came.
int signalPipe[2] = {-1, -1};

void onSignal(int signal) {
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

bool catchSignals(std::initializer_list<int> numbers) {
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : numbers) {
        if (sigaction(signal, &action, nullptr) != 0)
            return false;
    }
    return true;
}

// The signals caught since the last call, in order.
QByteArray caughtSignals() {
    QByteArray caught;
    char bytes[64];
    ssize_t n = 0;
    while ((n = ::read(signalPipe[0], bytes, sizeof bytes)) > 0)
        caught.append(bytes, n);
    return caught;
}

void print(FILE* stream, const QByteArray& bytes) {
    fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    fflush(stream);
}

void print(FILE* stream, const QString& text) {
    print(stream, text.toLocal8Bit());
}

// The modules on the bus, for the banner: their stations, line and seeds.
QString describeBus(const SimOptions& options, const ModuleBus& bus) {
    QStringList stations;
    for (const quint8 station : options.stations)
        stations << QString::number(station);
    // Several modules: the seeds run on from --seed, one for each.
    const QString seeds = stations.size() == 1 ? QStringLiteral("seed %1").arg(bus.seed())
                                               : QStringLiteral("seeds %1 to %2")
                                                     .arg(bus.seed())
                                                     .arg(bus.module(bus.size() - 1).seed());
    const LineSettings& line = options.module.line;
    return QStringLiteral("%1 %2, %3 bit/s, %4 stop bit(s), parity %5, %6")
        .arg(stations.size() == 1 ? QStringLiteral("station") : QStringLiteral("stations"),
             stations.join(QStringLiteral(", ")))
        .arg(line.rate)
        .arg(ModuleCodes::stopBitsName(line.stopIndex), ModuleCodes::parityName(line.parityIndex),
             seeds);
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

    // SIGUSR1 and SIGUSR2 end the program unless caught: only a jig catches them.
    const bool caught = options.jig ? catchSignals({SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2})
                                    : catchSignals({SIGINT, SIGTERM, SIGHUP});
    if (!caught) {
        print(stderr, QStringLiteral("velkor-sim: cannot catch signals\n"));
        return 1;
    }

    // Every module starts with the same line settings, so the port starts
    // where all of them listen; a jig's modules at the factory's, which the
    // options leave alone.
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
        const NetTransport::Protocol protocol =
            options.serveOn == SimOptions::Serve::Tcp       ? NetTransport::Protocol::Raw
            : options.serveOn == SimOptions::Serve::Rfc2217 ? NetTransport::Protocol::Rfc2217
                                                            : NetTransport::Protocol::ModbusTcp;
        auto net = std::make_unique<NetTransport>(protocol, line);
        if (!net->listen(options.netPort, &error)) {
            print(stderr, QStringLiteral("velkor-sim: %1\n").arg(error));
            return 1;
        }
        where = QStringLiteral("listening on %1").arg(net->url());
        transport = std::move(net);
    }

    ModuleBus bus(options.module, options.stations, options.faults, options.turnaroundsMs);
    SimServer server(bus, *transport, options.serve);
    std::optional<ModuleJig> jig;
    if (options.jig)
        jig.emplace(bus, options.module, *options.jig);

    // A module taken out goes to stdout, as a script collecting the dumps
    // wants it, before the line on stderr that says so.
    const auto report = [&](const ModuleJig::Change& change) {
        if (!change.dump.isEmpty())
            print(stdout, change.dump);
        print(stderr, change.note + u'\n');
        if (change.changed)
            server.busChanged();
    };
    QSocketNotifier signalled(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalled, &QSocketNotifier::activated, &app, [&] {
        for (const char signal : caughtSignals()) {
            if (signal == SIGUSR1)
                report(jig->plug());
            else if (signal == SIGUSR2)
                report(jig->takeOut());
            else
                QCoreApplication::quit();
        }
    });

    // A faulty module says so at the start, lest its replies be taken for the console's fault.
    const QString faults = options.faults.describe();
    // Readings off on purpose, lest a calibration test be blamed on the console.
    const QString readings = describeReadings(options.module);
    // An echo or a latency timer on purpose, lest the console be blamed for them.
    const QString adapter = describeAdapter(options.serve);
    const QString modules = jig ? jig->describe() : describeBus(options, bus);
    print(stdout,
          QStringLiteral("velkor-sim: %1\n%2\n%3%4%5Serving until Ctrl-C.\n")
              .arg(where, modules,
                   faults.isEmpty() ? QString() : QStringLiteral("Faults: %1\n").arg(faults),
                   readings.isEmpty() ? QString() : QStringLiteral("Readings: %1\n").arg(readings),
                   adapter.isEmpty() ? QString() : QStringLiteral("Adapter: %1\n").arg(adapter)));
    if (jig)
        print(stderr, QStringLiteral("jig empty: SIGUSR1 plugs in a factory module, SIGUSR2 "
                                     "takes it out (pid %1)\n")
                          .arg(QCoreApplication::applicationPid()));

    const int code = app.exec();
    if (options.serveOn == SimOptions::Serve::Pty) {
        link.release();
        print(stdout, QStringLiteral("velkor-sim: stopped, COM%1 removed\n").arg(options.port));
    } else {
        print(stdout, QStringLiteral("velkor-sim: stopped\n"));
    }
    return code;
}
