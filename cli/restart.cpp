// restart: the module restarted and followed to its new line settings.
#include "commands.h"
#include "modulesession.h"
#include "output.h"

#include <QJsonObject>

int runRestart(Session& session, const CliOptions& o) {
    ModuleSession m(session, o.line.station);
    QString report;
    if (const int rc = m.restart(&report))
        return rc;
    if (o.json)
        CliOutput::json(QJsonObject{{QStringLiteral("restarted"), true}});
    else
        CliOutput::write(report);
    return ExitCode::Done;
}
