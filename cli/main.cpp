// velkor-cli: reads, configures, backs up and finds Velkor modules from the
// command line.
#include "clioptions.h"
#include "commands.h"
#include "consoleio.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velkor-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELKOR_VERSION));
    ConsoleIo::prepare();

    const ParsedCli parsed = parseCli(QCoreApplication::arguments());
    switch (parsed.outcome) {
    case ParsedCli::Outcome::Help:
        ConsoleIo::write(stdout, cliHelpText());
        return ExitCode::Done;
    case ParsedCli::Outcome::Version:
        printf("velkor-cli %s\n", VELKOR_VERSION);
        return ExitCode::Done;
    case ParsedCli::Outcome::Error:
        ConsoleIo::write(
            stderr, QStringLiteral("velkor-cli: %1 Try 'velkor-cli --help'.\n").arg(parsed.error));
        return ExitCode::Usage;
    case ParsedCli::Outcome::Run:
        break;
    }
    return runCommand(parsed.options);
}
