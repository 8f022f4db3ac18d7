// commission: factory-fresh modules one after another on a bench jig, from
// a plan, with a report row per module and a sheet of labels.
#include "commands.h"
#include "commissioner.h"
#include "commissionplan.h"
#include "consoleio.h"
#include "interruption.h"
#include "labelwriter.h"
#include "modulecodes.h"
#include "output.h"
#include "refusaltext.h"
#include "session.h"

#include <QEventLoop>

#include <cstdio>
#include <unistd.h> // isatty, which MinGW also has

namespace {

QString describe(const LineSettings& line) {
    return QStringLiteral("%1 bit/s, parity %2, %3 stop bit(s)")
        .arg(line.rate)
        .arg(ModuleCodes::parityName(line.parityIndex), ModuleCodes::stopBitsName(line.stopIndex));
}

QString rowName(const Commission::PlanRow& row) {
    return row.tag.isEmpty() ? QStringLiteral("station %1").arg(row.station)
                             : QStringLiteral("station %1 (%2)").arg(row.station).arg(row.tag);
}

// Labels for the modules the report holds as done, but those done before
// the run (before) unless --labels-all: dated, coded and tagged as their
// report rows say.
int writeLabels(const CliOptions& o, const QSet<quint8>& before) {
    const Commission::ReportRead report = Commission::readReport(o.reportFile);
    if (report.refusal.refused()) {
        CliOutput::error(CliOutput::sentence(RefusalText::of(o.reportFile, report.refusal)));
        return ExitCode::NoReply;
    }
    const QList<Commission::ReportRow> modules =
        Commission::doneSince(report, o.labelsAll ? QSet<quint8>() : before);
    if (modules.isEmpty()) {
        fprintf(stderr,
                "no module was done in this run: no labels written to %s (--labels-all labels "
                "every module done)\n",
                o.labelsFile.toLocal8Bit().constData());
        return ExitCode::Done;
    }
    QString why;
    if (!LabelWriter::write(o.labelsFile, modules, o.labelsStart, &why)) {
        CliOutput::error(
            CliOutput::sentence(QStringLiteral("cannot write %1: %2").arg(o.labelsFile, why)));
        return ExitCode::NoReply;
    }
    fprintf(stderr, "%lld label(s) written to %s\n", static_cast<long long>(modules.size()),
            o.labelsFile.toLocal8Bit().constData());
    return ExitCode::Done;
}

// The module's record in --records DIR; false when it cannot be written.
bool writeRecord(const CliOptions& o, const Commission::ReportRow& row) {
    QString path, why;
    if (LabelWriter::writeRecord(o.recordsDir, row, &path, &why))
        return true;
    CliOutput::error(CliOutput::sentence(
        path.isEmpty()  ? why
        : why.isEmpty() ? QStringLiteral("cannot write %1").arg(path)
                        : QStringLiteral("cannot write %1: %2").arg(path, why)));
    return false;
}

} // namespace

int runCommission(Session& session, const CliOptions& o) {
    // Everything is checked before the port is opened, so that a bad file
    // never leaves a module half written.
    RegisterMap templ;
    if (const int rc = readConfigFile(o.templateFile, templ))
        return rc;
    const Commission::PlanRead plan = Commission::readPlan(o.planFile);
    if (plan.refusal.refused()) {
        CliOutput::error(CliOutput::sentence(RefusalText::of(o.planFile, plan.refusal)));
        return plan.refusal.cannotRead() ? ExitCode::NoReply : ExitCode::Usage;
    }
    const Commission::ReportRead done = Commission::readReport(o.reportFile);
    if (done.refusal.refused()) {
        CliOutput::error(CliOutput::sentence(RefusalText::of(o.reportFile, done.refusal)));
        return done.refusal.cannotRead() ? ExitCode::NoReply : ExitCode::Usage;
    }
    QList<Commission::PlanRow> rows;
    for (const Commission::PlanRow& row : plan.rows) {
        if (!done.done.contains(row.station))
            rows.append(row);
    }
    const auto finish = [&](int rc) {
        if (!o.labelsFile.isEmpty()) {
            if (const int labelsRc = writeLabels(o, done.done); rc == ExitCode::Done)
                return labelsRc;
        }
        return rc;
    };
    if (rows.isEmpty()) {
        fprintf(stderr, "nothing is left: %s holds every row of %s as done\n",
                o.reportFile.toLocal8Bit().constData(), o.planFile.toLocal8Bit().constData());
        return finish(ExitCode::Done);
    }
    if (!o.yes) {
        if (isatty(STDIN_FILENO) != 1 || isatty(STDERR_FILENO) != 1) {
            CliOutput::error(QStringLiteral("commission asks before it writes, and standard input "
                                            "is no terminal: confirm with --yes."));
            return ExitCode::Usage;
        }
        if (!ConsoleIo::askYesNo(QStringLiteral("Commission %1 module(s) of %2, one at a time "
                                                "on the jig?")
                                     .arg(rows.size())
                                     .arg(o.planFile)))
            return ExitCode::Usage;
    }
    if (const int rc = session.open()) {
        CliOutput::error(session.error());
        return rc;
    }
    const LineSettings factory = session.line();
    const qsizetype total = rows.size();

    QEventLoop loop;
    int rc = ExitCode::Done;
    Interruption interruption;
    Commissioner commissioner(session.client(), *session.time().createTimer(&loop), session.time());
    commissioner.setLine([&](const LineSettings& line) { return session.reopen(line) == 0; });
    commissioner.setRest([&] { session.rest(); });
    QObject::connect(&interruption, &Interruption::interrupted, &loop,
                     [&] { commissioner.stop(); });
    QObject::connect(&commissioner, &Commissioner::finished, &loop, [&](bool allDone) {
        if (!allDone && rc == ExitCode::Done)
            rc = Interruption::kExitCode;
        loop.quit();
    });
    QObject::connect(&commissioner, &Commissioner::lineLost, &loop, [&](const LineSettings& line) {
        CliOutput::error(QStringLiteral("cannot open %1 at %2: %3")
                             .arg(session.portName(), describe(line), session.error()));
        rc = ExitCode::NoReply;
    });
    QObject::connect(
        &commissioner, &Commissioner::stageChanged, &loop, [&](Commissioner::Stage stage) {
            QString text;
            switch (stage) {
            case Commissioner::Stage::WaitingForModule:
                text = QStringLiteral("row %1 of %2, %3: waiting for a module on "
                                      "the jig (station 0 at %4)")
                           .arg(total - commissioner.rowsLeft() + 1)
                           .arg(total)
                           .arg(rowName(commissioner.row()), describe(factory));
                break;
            case Commissioner::Stage::Reading:
                text = QStringLiteral("  reading its configuration");
                break;
            case Commissioner::Stage::Writing:
                text = QStringLiteral("  writing");
                break;
            case Commissioner::Stage::Restarting:
                text = QStringLiteral("  restarting");
                break;
            case Commissioner::Stage::Verifying:
                text = QStringLiteral("  reading it back at %1").arg(describe(commissioner.line()));
                break;
            case Commissioner::Stage::ReadingTemperatures:
                text = QStringLiteral("  reading the temperatures");
                break;
            case Commissioner::Stage::TakeOut:
                text = QStringLiteral("  take the module out of the jig");
                break;
            case Commissioner::Stage::Idle:
                return;
            }
            fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        });
    QObject::connect(
        &commissioner, &Commissioner::reported, &loop, [&](const Commission::ReportRow& row) {
            Commission::Refusal why;
            if (!Commission::appendReport(o.reportFile, row, &why)) {
                // A module the report does not hold would be done twice.
                CliOutput::error(CliOutput::sentence(RefusalText::of(o.reportFile, why)));
                rc = ExitCode::NoReply;
                commissioner.stop();
            }
            if (row.ok && !o.recordsDir.isEmpty() && !writeRecord(o, row))
                rc = ExitCode::NoReply; // the report holds the module: the run goes on
            QString text = QStringLiteral("%1 station %2")
                               .arg(row.ok ? QStringLiteral("ok") : QStringLiteral("failed"))
                               .arg(row.station);
            if (!row.tag.isEmpty())
                text += QStringLiteral(" (%1)").arg(row.tag);
            if (row.randomId)
                text += QStringLiteral(", random ID %1").arg(*row.randomId);
            if (!row.ok)
                text += QStringLiteral(": ") + row.reason;
            for (const QString& warning : row.warnings)
                text += QStringLiteral("; warning: ") + warning;
            CliOutput::write(text + u'\n');
        });
    commissioner.start(templ, rows, factory);
    if (commissioner.running())
        loop.exec();
    return finish(rc);
}
