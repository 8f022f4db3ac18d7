// velkor-cli: reads, configures, backs up and finds Velkor modules from the
// command line.
#include "clioptions.h"
#include "commands.h"
#include "consoleio.h"
#include "output.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

bool verbose = false;

// Qt's own warnings are for developers: with -v they go to standard error,
// otherwise velkor-cli's messages stand alone.
void qtMessages(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (verbose || type == QtFatalMsg)
        fprintf(stderr, "velkor-cli: Qt: %s\n", text.toLocal8Bit().constData());
}

int finished(int rc) {
    if (!CliOutput::failed())
        return rc;
    ConsoleIo::write(
        stderr,
        QStringLiteral("velkor-cli: %1\n")
            .arg(CliOutput::sentence(
                QStringLiteral("cannot write to standard output: %1").arg(CliOutput::failure()))));
    return rc == ExitCode::Done ? ExitCode::NoReply : rc;
}

} // namespace

int main(int argc, char* argv[]) {
    qInstallMessageHandler(qtMessages);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velkor-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELKOR_VERSION));
    ConsoleIo::prepare();

    const ParsedCli parsed = parseCli(QCoreApplication::arguments());
    switch (parsed.outcome) {
    case ParsedCli::Outcome::Help:
        CliOutput::write(cliHelpText());
        return finished(ExitCode::Done);
    case ParsedCli::Outcome::Version:
        CliOutput::write(QByteArray("velkor-cli " VELKOR_VERSION "\n"));
        return finished(ExitCode::Done);
    case ParsedCli::Outcome::Error:
        ConsoleIo::write(
            stderr, QStringLiteral("velkor-cli: %1 Try 'velkor-cli --help'.\n").arg(parsed.error));
        return ExitCode::Usage;
    case ParsedCli::Outcome::Run:
        break;
    }
    verbose = parsed.options.verbose;
    return finished(runCommand(parsed.options));
}
