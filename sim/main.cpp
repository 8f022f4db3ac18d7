// velkor-sim: Velkor modules on a pseudo-terminal, pinned as a console port.
#include "modulebus.h"
#include "modulecodes.h"
#include "portlink.h"
#include "ptyport.h"
#include "simoptions.h"
#include "simserver.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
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

    PtyPort pty;
    QString error;
    // Every module starts with the same line settings, so the port starts
    // where all of them listen.
    const LineSettings& line = options.module.line;
    if (!pty.open({line.rate, line.twoStopBits()}, &error)) {
        print(stderr, QStringLiteral("velkor-sim: %1\n").arg(error));
        return 1;
    }
    PortLink link;
    if (!link.claim(options.portsDir, options.port, pty.device(), &error)) {
        print(stderr, QStringLiteral("velkor-sim: %1\n").arg(error));
        return 1;
    }

    ModuleBus bus(options.module, options.stations, options.faults);
    SimServer server(bus, pty, options.serve);

    QSocketNotifier stopper(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopper, &QSocketNotifier::activated, &app, &QCoreApplication::quit);

    // A faulty module says so at the start, lest its replies be taken for the console's fault.
    const QString faults = options.faults.describe();
    // Readings off on purpose, lest a calibration test be blamed on the console.
    const QString readings = describeReadings(options.module);
    QStringList stations;
    for (const quint8 station : options.stations)
        stations << QString::number(station);
    // Several modules: the seeds run on from --seed, one for each.
    const QString seeds = stations.size() == 1 ? QStringLiteral("seed %1").arg(bus.seed())
                                               : QStringLiteral("seeds %1 to %2")
                                                     .arg(bus.seed())
                                                     .arg(bus.module(bus.size() - 1).seed());
    print(
        stdout,
        QStringLiteral("velkor-sim: COM%1 is %2 (link %3)\n"
                       "%4 %5, %6 bit/s, %7 stop bit(s), parity %8, %9\n"
                       "%10%11Serving until Ctrl-C.\n")
            .arg(options.port)
            .arg(pty.device(), link.path(),
                 stations.size() == 1 ? QStringLiteral("station") : QStringLiteral("stations"),
                 stations.join(QStringLiteral(", ")))
            .arg(line.rate)
            .arg(ModuleCodes::stopBitsName(line.stopIndex),
                 ModuleCodes::parityName(line.parityIndex), seeds,
                 faults.isEmpty() ? QString() : QStringLiteral("Faults: %1\n").arg(faults),
                 readings.isEmpty() ? QString() : QStringLiteral("Readings: %1\n").arg(readings)));

    const int code = app.exec();
    link.release();
    print(stdout, QStringLiteral("velkor-sim: stopped, %1 removed\n")
                      .arg(QStringLiteral("COM%1").arg(options.port)));
    return code;
}
