// dump [FILE]: the module's whole configuration as a configuration file.
#include "commands.h"
#include "moduleconfig.h"
#include "modulesession.h"
#include "output.h"

// The configuration is read completely before any output, so a failed read neither prints a
// partial dump nor touches the file.
int runDump(Session& session, const CliOptions& o) {
    ModuleSession m(session, o.line.station);
    RegisterMap config;
    if (const int rc = m.readConfiguration(config))
        return rc;
    const QByteArray text = ModuleConfig::toText(config);
    // Without a FILE the text goes to standard output, and a failed write there gives NoReply, as
    // for a file.
    if (o.args.isEmpty())
        return CliOutput::write(text) ? ExitCode::Done : ExitCode::NoReply;
    const QString& path = o.args[0];
    if (QString why; !ModuleConfig::writeFile(path, text, &why)) {
        CliOutput::error(CliOutput::sentence(QStringLiteral("cannot write %1: %2").arg(path, why)));
        return ExitCode::NoReply;
    }
    return ExitCode::Done;
}
