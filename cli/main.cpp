// velkor-cli: reads, configures, backs up and finds Velkor modules from the
// command line.
#include "clioptions.h"
#include "commands.h"
#include "consoleio.h"
#include "output.h"

#include "labelwriter.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

bool verbose = false;

// Qt's own warnings are for developers: with -v they go to standard error,
// otherwise velkor-cli's messages stand alone.
// A gateway's notes (that a station did not answer) are the port's, as
// the frames are: they come with -v too.
void qtMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (verbose && context.category && std::strcmp(context.category, "velkor.gateway") == 0)
        fprintf(stderr, "velkor-cli: %s\n", text.toLocal8Bit().constData());
    else if (verbose || type == QtFatalMsg)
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

// Whether the command line asks for a label sheet or records, which are
// drawn with Qt's painter and fonts: they need a GUI application. Only then
// is one made, so that no other command loads a GUI library.
bool drawsLabels(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        for (const char* option : {"--labels", "--records"}) {
            const size_t n = std::strlen(option);
            if (std::strncmp(argv[i], option, n) == 0 && (argv[i][n] == 0 || argv[i][n] == '='))
                return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char* argv[]) {
    qInstallMessageHandler(qtMessages);
    // Qt's own event loop rather than GLib's, which a program without a
    // desktop's windows has no use for: serve wakes for every byte a module
    // sends, and each wake-up costs a third fewer system calls (one poll
    // instead of two, and no eventfd write). Set before the application.
    if (qEnvironmentVariableIsEmpty("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QString labelsError;
    const std::unique_ptr<QCoreApplication> app =
        LabelWriter::makeApplication(argc, argv, drawsLabels(argc, argv), &labelsError);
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
    // Before any module is touched: labels that cannot be drawn at the end
    // of a commissioning run would be missed there.
    if (!labelsError.isEmpty()) {
        CliOutput::error(CliOutput::sentence(labelsError));
        return ExitCode::NoReply;
    }
    return finished(runCommand(parsed.options));
}
