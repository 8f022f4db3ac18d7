// commission: factory-fresh modules one after another on a bench jig, from
// a plan, with a report row per module and a sheet of labels.
#include "commands.h"
#include "commissioner.h"
#include "commissionplan.h"
#include "commissionrun.h"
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

using Commission::describe;

// A row with tag A1 for station 7 reads "station 7 (A1)"; without a tag the brackets are left out.
QString rowName(const Commission::PlanRow& row) {
    return row.tag.isEmpty() ? QStringLiteral("station %1").arg(row.station)
                             : QStringLiteral("station %1 (%2)").arg(row.station).arg(row.tag);
}

// Labels for the modules the report holds as done, but those done before
// the run (before) unless --labels-all: dated, coded and tagged as their
// report rows say.
int writeLabels(const CliOptions& o, const QSet<quint8>& before) {
    // Read afresh from the file, since the reading runCommission holds dates from before the run.
    const Commission::ReportRead report = Commission::readReport(o.reportFile);
    // Any refusal gives NoReply here, whereas the reading before the run answers Usage for a
    // report that could be read but was refused.
    if (report.refusal.refused()) {
        CliOutput::error(CliOutput::sentence(RefusalText::of(o.reportFile, report.refusal)));
        return ExitCode::NoReply;
    }
    // With --labels-all the set to leave out is empty. If stations 1, 2 and 3 are done and 1 and 2
    // were so before the run, the sheet gets 3 alone, or all three with --labels-all.
    const QList<Commission::ReportRow> modules =
        Commission::doneSince(report, o.labelsAll ? QSet<quint8>() : before);
    // No modules is no failure: the label writer is not called, so the labels file is left as it
    // was.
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
    // The writer may give a path, a reason or both. A path is empty when the labels library did
    // not load, and then the reason stands alone.
    CliOutput::error(CliOutput::sentence(
        path.isEmpty()  ? why
        : why.isEmpty() ? QStringLiteral("cannot write %1").arg(path)
                        : QStringLiteral("cannot write %1: %2").arg(path, why)));
    return false;
}

// The plan's offsets beyond ±10 °C, one line each.
void warnLargeOffsets(const CliOptions& o, const QList<CommissionRun::LargeOffset>& offsets) {
    for (const CommissionRun::LargeOffset& l : offsets)
        fprintf(
            stderr, "warning: %s:%d: station %d, CH%d offset %s °C is beyond ±%s °C\n",
            o.planFile.toLocal8Bit().constData(), l.line, l.station, l.channel,
            ModuleCodes::tenthsText(l.tenths).toLocal8Bit().constData(),
            ModuleCodes::tenthsText(CommissionRun::kLargeOffsetTenths).toLocal8Bit().constData());
}

} // namespace

// Works in two halves: files, warnings and questions first, then the port and an event loop in
// which the run's signals print progress and set rc. A return before finish() writes no labels.
int runCommission(Session& session, const CliOptions& o) {
    // Everything is checked before the port is opened, so that a bad file
    // never leaves a module half written. A file missing or unfit, the
    // template's as the plan's, is the command line's fault.
    RegisterMap templ;
    // readConfigFile has already said what is wrong, so only its code is passed on. The test
    // relies on ExitCode::Done being zero.
    if (const int rc = readConfigFile(o.templateFile, templ))
        return rc;
    const Commission::PlanRead plan = Commission::readPlan(o.planFile);
    if (plan.refusal.refused()) {
        CliOutput::error(CliOutput::sentence(RefusalText::of(o.planFile, plan.refusal)));
        return ExitCode::Usage;
    }
    // Kept for the whole command: the run takes it to know what is done, and finish() uses its set
    // to tell this run's modules from earlier ones.
    const Commission::ReportRead done = Commission::readReport(o.reportFile);
    if (done.refusal.refused()) {
        CliOutput::error(CliOutput::sentence(RefusalText::of(o.reportFile, done.refusal)));
        return done.refusal.cannotRead() ? ExitCode::NoReply : ExitCode::Usage;
    }

    // Declared before run so that it is destroyed after it: run holds on to the timer that is made
    // with this loop.
    QEventLoop loop;
    CommissionRun run(session.client(), *session.time().createTimer(&loop), session.time());
    run.setTemplate(templ);
    run.setPlan(plan.rows);
    run.setReport(o.reportFile, done);
    // Asked only once both the plan and the report are set, as it is the plan's rows without those
    // the report holds as done.
    const QList<Commission::PlanRow> rows = run.rowsLeft();
    // Labels are written even after a failed or interrupted run, for the modules that did get
    // done. The run's own failure wins over the labels' code: an interrupted run whose sheet
    // cannot be written still ends with 130, while a good run then ends with NoReply.
    const auto finish = [&](int rc) {
        if (!o.labelsFile.isEmpty()) {
            if (const int labelsRc = writeLabels(o, done.done); rc == ExitCode::Done)
                return labelsRc;
        }
        return rc;
    };
    // Worked out ahead of the dry run, so that a dry run shows the warnings as well, and --yes
    // skips only the question about them.
    const QList<CommissionRun::LargeOffset> large = run.largeOffsets();
    warnLargeOffsets(o, large);
    // Leaves without finish(), so no labels are written either. The summary goes to standard error
    // and the rows alone to standard output, where another program can read them.
    if (o.dryRun) {
        fprintf(stderr, "%s: %lld row(s), %lld left to do; %s: a template; nothing written\n",
                o.planFile.toLocal8Bit().constData(), static_cast<long long>(plan.rows.size()),
                static_cast<long long>(rows.size()), o.templateFile.toLocal8Bit().constData());
        for (const Commission::PlanRow& row : rows)
            CliOutput::write(rowName(row) + u'\n');
        return ExitCode::Done;
    }
    // Still goes through finish(), so --labels-all can draw the sheet again from a complete report
    // without opening the port.
    if (rows.isEmpty()) {
        fprintf(stderr, "nothing is left: %s holds every row of %s as done\n",
                o.reportFile.toLocal8Bit().constData(), o.planFile.toLocal8Bit().constData());
        return finish(ExitCode::Done);
    }
    if (!o.yes) {
        // Both are needed: askYesNo puts its question on standard error and reads the answer from
        // standard input.
        if (isatty(STDIN_FILENO) != 1 || isatty(STDERR_FILENO) != 1) {
            CliOutput::error(QStringLiteral("commission asks before it writes, and standard input "
                                            "is no terminal: confirm with --yes."));
            return ExitCode::Usage;
        }
        // Asked separately and before the general question, and only when there are such offsets.
        // A no to either question ends the command with the port still closed.
        if (!large.isEmpty() &&
            !ConsoleIo::askYesNo(QStringLiteral("%1 offset(s) of %2 lie beyond ±10 °C. Use them?")
                                     .arg(large.size())
                                     .arg(o.planFile)))
            return ExitCode::Usage;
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
    // A copy, since the port is reopened at other settings during the run, while each new module
    // is awaited at these.
    const LineSettings factory = session.line();
    // Counts the rows left at the start, not the plan's. With 10 rows of which 4 are done, the
    // total is 6 and the first module is "row 1 of 6".
    const qsizetype total = rows.size();

    // Shared by the handlers below, which capture it by reference, and read once the loop has
    // ended.
    int rc = ExitCode::Done;
    // From here Ctrl-C no longer ends the program at once. The guard lives until the function
    // returns, so it also covers the writing of the labels.
    Interruption interruption;
    Commissioner& commissioner = run.commissioner();
    // reopen() returns 0 when it succeeds, as open() does, while the commissioner expects true.
    // After a failure the session keeps the reason, which the lineLost handler prints.
    commissioner.setLine([&](const LineSettings& line) { return session.reopen(line) == 0; });
    commissioner.setRest([&] { session.rest(); });
    // Only asks for a stop. The loop keeps running until the run reports finished, so what is
    // under way can end in order.
    QObject::connect(&interruption, &Interruption::interrupted, &loop,
                     [&] { commissioner.stop(); });
    // An unfinished run with no failure noted so far counts as interrupted. This needs lineLost
    // and reportRefused to come before finished, as they set rc to NoReply. A finished run keeps
    // an earlier NoReply, such as that of a record not written.
    QObject::connect(&run, &CommissionRun::finished, &loop, [&](bool allDone) {
        if (!allDone && rc == ExitCode::Done)
            rc = Interruption::kExitCode;
        loop.quit();
    });
    // Sets the code but does not quit the loop; that is left to finished, as it is for a refused
    // report.
    QObject::connect(&commissioner, &Commissioner::lineLost, &loop, [&](const LineSettings& line) {
        CliOutput::error(QStringLiteral("cannot open %1 at %2: %3")
                             .arg(session.portName(), describe(line), session.error()));
        rc = ExitCode::NoReply;
    });
    QObject::connect(&run, &CommissionRun::reportRefused, &loop,
                     [&](const Commission::Refusal& why) {
                         CliOutput::error(CliOutput::sentence(RefusalText::of(o.reportFile, why)));
                         rc = ExitCode::NoReply;
                     });
    // Progress goes to standard error, which leaves standard output with one line for each module
    // reported.
    QObject::connect(
        &commissioner, &Commissioner::stageChanged, &loop, [&](Commissioner::Stage stage) {
            QString text;
            switch (stage) {
            case Commissioner::Stage::WaitingForModule:
                // rowsLeft() still counts the row in hand here: with 6 rows in all and 4 left,
                // this is row 3. The name and the line are filled in by one arg() call, so a tag
                // holding "%4" is not taken for a placeholder.
                text = QStringLiteral("row %1 of %2, %3: waiting for a module on "
                                      "the jig (station 0 at %4)")
                           .arg(total - commissioner.rowsLeft() + 1)
                           .arg(total)
                           .arg(rowName(commissioner.row()), describe(factory));
                break;
            case Commissioner::Stage::Reading:
                text = QStringLiteral("row %1 of %2, %3: reading its configuration")
                           .arg(total - commissioner.rowsLeft() + 1)
                           .arg(total)
                           .arg(rowName(commissioner.row()));
                break;
            case Commissioner::Stage::Writing:
                text = QStringLiteral("  writing");
                break;
            case Commissioner::Stage::Restarting:
                text = QStringLiteral("  restarting");
                break;
            case Commissioner::Stage::Verifying:
                // The commissioner's line at this moment, which may differ from the factory line
                // once the module has restarted with its new settings.
                text = QStringLiteral("  reading it back at %1").arg(describe(commissioner.line()));
                break;
            case Commissioner::Stage::ReadingTemperatures:
                text = QStringLiteral("  reading the temperatures");
                break;
            case Commissioner::Stage::TakeOut:
                // By this stage the row in hand is no longer counted, so anything above zero means
                // that another module follows.
                text = commissioner.rowsLeft() > 0
                           ? QStringLiteral("  take the module out of the jig, and put in the next")
                           : QStringLiteral("  take the module out of the jig");
                break;
            case Commissioner::Stage::Idle:
                return;
            }
            fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        });
    QObject::connect(&run, &CommissionRun::reported, &loop, [&](const Commission::ReportRow& row) {
        // Only a module that came out ok gets a record.
        if (row.ok && !o.recordsDir.isEmpty() && !writeRecord(o, row))
            rc = ExitCode::NoReply; // the report holds the module: the run goes on
        // Builds one line from the parts that apply, such as "ok station 7 (A1), random ID 4321"
        // or "failed station 7: " and the reason. Sensor warnings come last and do not turn an ok
        // into a failure.
        QString text = QStringLiteral("%1 station %2")
                           .arg(row.ok ? QStringLiteral("ok") : QStringLiteral("failed"))
                           .arg(row.station);
        if (!row.tag.isEmpty())
            text += QStringLiteral(" (%1)").arg(row.tag);
        if (row.randomId)
            text += QStringLiteral(", random ID %1").arg(*row.randomId);
        if (!row.ok)
            text += QStringLiteral(": ") + row.reason;
        for (const int ch : CommissionRun::brokenSensors(row))
            text += QStringLiteral("; warning: CH%1 sensor open or shorted").arg(ch);
        CliOutput::write(text + u'\n');
    });
    run.start(factory);
    // The run may already be over when start() returns. Its quit() would then have come before
    // exec(), where it has no effect, and the loop would wait for ever.
    if (run.running())
        loop.exec();
    return finish(rc);
}
