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

#include <QDate>
#include <QEventLoop>

#include <cstdio>
#include <unistd.h> // isatty, which MinGW also has

namespace {

using Commission::describe;

QString rowName(const Commission::PlanRow& row) {
    return row.tag.isEmpty() ? QStringLiteral("station %1").arg(row.station)
                             : QStringLiteral("station %1 (%2)").arg(row.station).arg(row.tag);
}

// Labels for every plan row the report holds as done, dated today.
int writeLabels(const CliOptions& o, const QList<Commission::PlanRow>& plan) {
    const Commission::ReportRead report = Commission::readReport(o.reportFile);
    if (report.refusal.refused()) {
        CliOutput::error(CliOutput::sentence(RefusalText::of(o.reportFile, report.refusal)));
        return ExitCode::NoReply;
    }
    QList<Label> labels;
    for (const Commission::PlanRow& row : plan) {
        if (report.done.contains(row.station))
            labels.append({row.station, row.tag, QDate::currentDate()});
    }
    QString why;
    if (!LabelWriter::write(o.labelsFile, labels, QStringLiteral("Station"), &why)) {
        CliOutput::error(CliOutput::sentence(why));
        return ExitCode::NoReply;
    }
    fprintf(stderr, "%lld label(s) written to %s\n", static_cast<long long>(labels.size()),
            o.labelsFile.toLocal8Bit().constData());
    return ExitCode::Done;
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
            if (const int labelsRc = writeLabels(o, plan.rows); rc == ExitCode::Done)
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
            if (row.failure == Commission::Failure::Pending)
                return; // on record; its result follows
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
    commissioner.start(templ, rows, factory, done.unfinished);
    if (commissioner.running())
        loop.exec();
    return finish(rc);
}
