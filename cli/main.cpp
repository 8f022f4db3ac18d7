// velkor-cli: reads, configures, backs up and finds Velkor modules from the
// command line.
#include "clioptions.h"
#include "commands.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velkor-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELKOR_VERSION));

    const ParsedCli parsed = parseCli(QCoreApplication::arguments());
    switch (parsed.outcome) {
    case ParsedCli::Outcome::Help:
        fputs(cliHelpText().toLocal8Bit().constData(), stdout);
        return ExitCode::Done;
    case ParsedCli::Outcome::Version:
        printf("velkor-cli %s\n", VELKOR_VERSION);
        return ExitCode::Done;
    case ParsedCli::Outcome::Error:
        fprintf(stderr, "velkor-cli: %s Try 'velkor-cli --help'.\n",
                parsed.error.toLocal8Bit().constData());
        return ExitCode::Usage;
    case ParsedCli::Outcome::Run:
        break;
    }
    return runCommand(parsed.options);
}
