// apply FILE: writes what differs from a configuration file, then reads it
// all back and says what changed.
#include "commands.h"
#include "configtransfer.h"
#include "consoleio.h"
#include "interruption.h"
#include "moduleconfig.h"
#include "moduleregisters.h"
#include "modulesession.h"
#include "output.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cstdio>
#include <unistd.h> // isatty, which MinGW also has

using namespace ModuleRegisters;

namespace {

// Whether the operator, at a terminal, says yes to question.
bool confirmedAtTerminal(const QString& question) {
    // Standard input has to be a terminal to answer at and standard error one too; if either is
    // redirected the result is no and nothing is asked. Standard output is not tested, so the data
    // can be piped while the question is still put.
    return isatty(STDIN_FILENO) == 1 && isatty(STDERR_FILENO) == 1 && ConsoleIo::askYesNo(question);
}

// One wording serves the dry run, the report of a stopped run and the final report, so their lines
// can be compared with each other.
QString change(quint16 address, quint16 from, quint16 to) {
    return QStringLiteral("%1: %2 -> %3")
        .arg(ModuleConfig::label(address), ModuleConfig::valueText(address, from),
             ModuleConfig::valueText(address, to));
}

} // namespace

// Works from three register maps: wanted from the file, before from the module ahead of the
// writes, and after from the module once they are done. A step that returns a nonzero code ends
// the command with that code; from the first write on it goes through stopped(), which first
// reports how far the changes got.
int runApply(Session& session, const CliOptions& o) {
    RegisterMap wanted;
    if (const int rc = readConfigFile(o.args[0], wanted))
        return rc;
    ModuleSession m(session, o.line.station);
    RegisterMap before;
    if (const int rc = m.readConfiguration(before))
        return rc;
    // Another module's file must not move this module onto that module's
    // station, where two would then answer.
    if (wanted.contains(kStationAddress) && wanted[kStationAddress] != before[kStationAddress] &&
        !o.stationToo) {
        const quint16 theirs = wanted[kStationAddress];
        const quint16 ours = before[kStationAddress];
        // A dry run counts as a no without asking, so its list leaves the station out unless
        // --station-too is given.
        if (o.dryRun || !confirmedAtTerminal(QStringLiteral("The file is for station %1; this "
                                                            "module is station %2. Move it to "
                                                            "station %1?")
                                                 .arg(theirs)
                                                 .arg(ours))) {
            CliOutput::error(QStringLiteral("the station is left at %1 (the file has %2): "
                                            "--station-too changes it as well.")
                                 .arg(ours)
                                 .arg(theirs));
            // Everything below works from wanted, so dropping the address here keeps it out of the
            // writes and also out of the comparison after reading back.
            wanted.remove(kStationAddress);
        }
    }
    // stopped() takes the first made entries of this list as written, so its order has to be the
    // order in which writeChanges writes.
    const QList<quint16> changes = ConfigTransfer::changes(before, wanted);
    if (o.dryRun) {
        QJsonArray list;
        for (const quint16 a : changes) {
            if (o.json)
                list.append(change(a, before[a], wanted.value(a)));
            else
                CliOutput::write(
                    QStringLiteral("would set %1\n").arg(change(a, before[a], wanted.value(a))));
        }
        if (o.json)
            CliOutput::json(QJsonObject{{QStringLiteral("wouldChange"), list}});
        else if (changes.isEmpty())
            CliOutput::write(QStringLiteral("nothing to change\n"));
        return ExitCode::Done;
    }

    // From the first write on, a signal or a failure stops the changes, and
    // what was and was not changed is said.
    Interruption interruption;
    m.stopOn(&interruption);
    qsizetype made = 0;
    // Captures by reference, so it sees made as it stands when called. With 5 changes and made at
    // 2, entries 0 and 1 are listed as changed, 2 to 4 as not changed, and the message says "after
    // 2 of 5". It hands rc back so that callers can return its result directly.
    const auto stopped = [&](int rc) {
        QJsonArray changed, notChanged;
        QString text;
        for (qsizetype i = 0; i < changes.size(); ++i) {
            const quint16 a = changes[i];
            const QString line = change(a, before[a], wanted.value(a));
            if (i < made) {
                changed.append(line);
                text += line + u'\n';
            } else {
                notChanged.append(line);
            }
        }
        if (o.json)
            CliOutput::json(
                QJsonObject{{QStringLiteral("changed"), changed},
                            {QStringLiteral("notChanged"), notChanged},
                            {rc == Interruption::kExitCode ? QStringLiteral("interrupted")
                                                           : QStringLiteral("failed"),
                             true}});
        else
            CliOutput::write(text);
        CliOutput::error(QStringLiteral("%1 after %2 of %3 change(s); not changed:")
                             .arg(rc == Interruption::kExitCode ? QStringLiteral("interrupted")
                                                                : QStringLiteral("stopped"))
                             .arg(made)
                             .arg(changes.size()));
        // The unchanged settings go to standard error in JSON mode too, next to the message that
        // announces them.
        for (const QJsonValue& line : notChanged)
            fprintf(stderr, "  %s\n", line.toString().toLocal8Bit().constData());
        if (notChanged.isEmpty())
            fputs("  nothing\n", stderr);
        return rc;
    };
    // made is counted up through the pointer, so after a failure it tells stopped() where to split
    // the list.
    if (const int rc = m.writeChanges(before, wanted, &made))
        return stopped(rc);
    bool lineChanged = false;
    for (const quint16 a : changes)
        lineChanged |= ModuleConfig::isLineSetting(a);
    QString restarted;
    if (o.restart) {
        // A signal that came during the last write is caught here, before the module is restarted.
        if (interruption.requested())
            return stopped(Interruption::kExitCode);
        if (const int rc = m.restart(&restarted))
            return stopped(rc);
    }
    if (interruption.requested())
        return stopped(Interruption::kExitCode);

    RegisterMap after;
    if (const int rc = m.readConfiguration(after))
        return stopped(rc);
    QJsonArray changed, differs;
    QString text;
    // Compares before with after over the whole write order, not just the planned changes, so the
    // report shows what the module now holds rather than what was sent.
    for (const quint16 a : ModuleConfig::writeOrder()) {
        if (after.value(a) != before.value(a)) {
            changed.append(change(a, before[a], after[a]));
            text += change(a, before[a], after[a]) + u'\n';
        }
    }
    if (changed.isEmpty())
        text += QStringLiteral("nothing changed\n");
    // This second comparison is with the file: a setting can have changed and still differ from
    // what was wanted, and then it appears in both lists.
    for (const quint16 a : ConfigTransfer::mismatches(wanted, after))
        differs.append(QStringLiteral("%1: module %2, file %3")
                           .arg(ModuleConfig::label(a), ModuleConfig::valueText(a, after[a]),
                                ModuleConfig::valueText(a, wanted.value(a))));
    if (o.json) {
        QJsonObject json{{QStringLiteral("changed"), changed},
                         {QStringLiteral("differs"), differs}};
        // The text filled in by restart() doubles as the sign that a restart took place; without
        // --restart it stays empty and the key is left out.
        if (!restarted.isEmpty())
            json[QStringLiteral("restarted")] = true;
        CliOutput::json(json);
    } else {
        CliOutput::write(restarted + text);
    }
    for (const QJsonValue& d : differs)
        CliOutput::error(
            CliOutput::sentence(QStringLiteral("read back differs: %1").arg(d.toString())));
    // A mismatch decides the exit status ahead of the restart hint and of a late signal.
    if (!differs.isEmpty())
        return ExitCode::ReadBackDiffers;
    if (lineChanged && !o.restart)
        CliOutput::error(QStringLiteral("the new line settings take effect when the module "
                                        "restarts (apply --restart, or velkor-cli restart)."));
    // By now the changes are made and reported, so a signal during the read-back alters just the
    // exit status and needs no report from stopped().
    if (interruption.requested())
        return Interruption::kExitCode;
    return ExitCode::Done;
}
