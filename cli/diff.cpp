// diff FILE (the module against the registers the file names) or diff FILE1
// FILE2: the rows that differ, as the window's 模块配置 dialog lists them.
#include "commands.h"
#include "moduleconfig.h"
#include "modulesession.h"
#include "output.h"
#include "refusaltext.h"
#include "session.h"

#include <QJsonArray>
#include <QJsonObject>

// Prints the refusal itself and leaves registers untouched on failure, so callers only pass the
// code on.
int readConfigFile(const QString& path, RegisterMap& registers) {
    const ModuleConfig::FileRead read = ModuleConfig::readFile(path);
    if (!read.registers) {
        CliOutput::error(CliOutput::sentence(RefusalText::of(path, read.refusal)));
        return ExitCode::Usage;
    }
    registers = *read.registers;
    return ExitCode::Done;
}

// The last argument is the right-hand side in both forms. It is read before the port is opened, so
// a bad file ends the command without touching the module.
int runDiff(Session& session, const CliOptions& o) {
    RegisterMap left, right;
    if (const int rc = readConfigFile(o.args.last(), right))
        return rc;
    if (o.args.size() == 2) {
        if (const int rc = readConfigFile(o.args[0], left))
            return rc;
    } else {
        if (const int rc = session.open()) {
            CliOutput::error(session.error());
            return rc;
        }
        ModuleSession m(session, o.line.station);
        RegisterMap module;
        if (const int rc = m.readConfiguration(module))
            return rc;
        // Takes over only the registers the file names, so a file with three registers is compared
        // on those three, and the module's others do not show up as differences.
        for (auto it = right.cbegin(); it != right.cend(); ++it)
            left[it.key()] = module.value(it.key());
    }
    // The list is filled in both output modes, because the exit code depends on it.
    QJsonArray list;
    QString text;
    for (const ModuleConfig::Row& row : ModuleConfig::compare(left, right)) {
        if (!row.differs)
            continue;
        list.append(QJsonObject{{QStringLiteral("register"), ModuleConfig::label(row.address)},
                                {QStringLiteral("left"), row.left},
                                {QStringLiteral("right"), row.right}});
        text += ModuleConfig::rowText(row) + u'\n';
    }
    // Without differences the JSON output is an empty array and the text output is empty.
    if (o.json)
        CliOutput::json(list);
    else
        CliOutput::write(text);
    // Differences give a code of their own, so a script can tell them from equality without
    // reading the output.
    return list.isEmpty() ? ExitCode::Done : ExitCode::ReadBackDiffers;
}
