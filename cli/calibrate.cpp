// calibrate: sets offsets so that channels at a known temperature read it.
#include "calibration.h"
#include "commands.h"
#include "consoleio.h"
#include "interruption.h"
#include "modulecodes.h"
#include "output.h"
#include "session.h"

#include <QDateTime>
#include <QEventLoop>
#include <QJsonDocument>
#include <QTextStream>

#include <cstdio>
#include <unistd.h>

namespace {

void say(const QString& text) {
    CliOutput::write(text);
}

void complain(const QString& text) {
    CliOutput::error(text);
}

QString offsetText(qint16 tenths) {
    return ModuleCodes::tenthsText(tenths);
}

// Gives the wording for the new offset column of a channel that was refused. Refusal::None leaves
// the switch and yields an empty text. There is no default case, so a compiler can warn when a
// Refusal value is added without a text here.
QString refusalText(const ChannelCalibration& c) {
    switch (c.refusal) {
    case ChannelCalibration::Refusal::SensorError:
        return QStringLiteral("refused: the sensor reads the error value");
    case ChannelCalibration::Refusal::Unstable:
        return QStringLiteral("refused: unstable, the samples spread %1 °C (at most %2)")
            .arg(c.spread, 0, 'f', 1)
            .arg(Calibration::kMaxSpread, 0, 'f', 1);
    case ChannelCalibration::Refusal::OutOfRange:
        // Channels are stored from 0 and shown from 1, so channel 0 prints as CH1. newOffset is
        // read here although it was refused: it holds the tenths that did not fit, where -12.8 to
        // 12.7 °C is -128 to 127 tenths.
        return QStringLiteral("refused: CH%1 would need an offset of %2 °C, outside -12.8 to 12.7")
            .arg(c.channel + 1)
            .arg(offsetText(c.newOffset));
    case ChannelCalibration::Refusal::None:
        break;
    }
    return {};
}

// Runs the event loop until the calibration reports one of its endings.
// The exit code: 0 for the one expected.
int wait(Calibration& cal, void (Calibration::*done)()) {
    // The expected ending is passed as a pointer to a signal, so the same loop serves both the
    // measuring and the writing. code stays Done unless one of the other endings replaces it
    // before the loop quits.
    QEventLoop loop;
    int code = ExitCode::Done;
    const auto a = QObject::connect(&cal, done, &loop, [&] { loop.quit(); });
    const auto b = QObject::connect(
        &cal, &Calibration::failed, &loop, [&](const QString& what, const ModbusResult& r) {
            complain(CliOutput::sentence(QStringLiteral("%1: %2").arg(what, r.message)));
            // An exception means the module did answer and said no, so it gets its own exit code;
            // every other failed status counts as no reply.
            code = r.status == ModbusResult::Status::Exception ? ExitCode::ModuleException
                                                               : ExitCode::NoReply;
            loop.quit();
        });
    const auto d = QObject::connect(&cal, &Calibration::stopped, &loop, [&] {
        code = Interruption::kExitCode;
        loop.quit();
    });
    const auto c =
        QObject::connect(&cal, &Calibration::readBackDiffers, &loop, [&](const QString& which) {
            complain(QStringLiteral("the offsets of %1 read back "
                                    "differently from those written.")
                         .arg(which));
            code = ExitCode::ReadBackDiffers;
            loop.quit();
        });
    // The loop is entered only while work is under way: with none, no ending would come to quit it
    // and exec() would not return.
    if (cal.busy())
        loop.exec();
    // The lambdas hold references to loop and code, which are locals of this call, while cal lives
    // on and is waited for a second time.
    QObject::disconnect(a);
    QObject::disconnect(b);
    QObject::disconnect(c);
    QObject::disconnect(d);
    return code;
}

} // namespace

// Runs in a fixed order: measure, show the table, ask, write, show the residuals, append the
// record. A return before the write leaves no record behind; after it, the record is attempted
// whatever the outcome.
int calibrate(Session& session, const CliOptions& o) {
    // Checked before the port is opened, so this usage error is reported with nothing sent to the
    // module.
    if (!o.yes && isatty(STDIN_FILENO) != 1) {
        complain(QStringLiteral("calibrate asks before it writes, and standard input is no "
                                "terminal: confirm with --yes."));
        return ExitCode::Usage;
    }
    if (const int rc = session.open()) {
        complain(session.error());
        return rc;
    }
    CalibrationPlan plan;
    plan.station = quint8(o.line.station);
    plan.channels = o.calibrateChannels;
    plan.samples = o.samples;
    plan.intervalMs = int(o.intervalS * 1000);
    // plan.reference is indexed by channel, not by position in the list. With channels {1, 4} and
    // references 25.0,30.0, reference[1] is 25.0 and reference[4] is 30.0; a single reference is
    // used for every chosen channel.
    for (qsizetype i = 0; i < plan.channels.size(); ++i)
        plan.reference[size_t(plan.channels[i])] =
            o.references.value(o.references.size() == 1 ? 0 : i);

    LentTimer* timer = session.time().createTimer(&session);
    Calibration cal(session.client(), *timer);
    // The progress line uses terminal control codes, so it is left out when standard error goes to
    // a file or a pipe.
    const bool showProgress = isatty(STDERR_FILENO) == 1;
    QObject::connect(&cal, &Calibration::progress, &cal, [showProgress](int done, int total) {
        if (showProgress) {
            // The carriage return and ESC[K clear the line, so each count replaces the one before.
            // After the last sample the line is wiped, and the table does not start behind it.
            fprintf(stderr, "\r\033[Ksampling %d of %d", done, total);
            if (done == total)
                fputs("\r\033[K", stderr);
            fflush(stderr);
        }
    });

    cal.measure(plan);
    if (const int rc = wait(cal, &Calibration::measured))
        return rc;

    QString table = QStringLiteral("channel\treference\taverage\tspread\toffset\tnew offset\n");
    for (const ChannelCalibration& c : cal.channels()) {
        // The last column holds the new offset of an accepted channel or the reason for a refusal,
        // so refused channels keep their row.
        table += QStringLiteral("CH%1\t%2\t%3\t%4\t%5\t%6\n")
                     .arg(c.channel + 1)
                     .arg(c.reference, 0, 'f', 1)
                     .arg(c.average, 0, 'f', 2)
                     .arg(c.spread, 0, 'f', 1)
                     .arg(offsetText(c.oldOffset),
                          c.accepted() ? offsetText(c.newOffset) : refusalText(c));
    }
    say(table);
    if (!cal.anyAccepted()) {
        complain(QStringLiteral("no channel can be calibrated."));
        return ExitCode::NoReply;
    }
    // With --yes the question is not asked at all. Answering no is a normal end: exit code Done,
    // no write and no record.
    if (!o.yes && !ConsoleIo::askYesNo(QStringLiteral("Write the new offsets?"))) {
        complain(QStringLiteral("nothing written."));
        return ExitCode::Done;
    }

    // From the first write on, Ctrl-C or SIGTERM lets the write under way
    // finish and sends nothing more.
    Interruption interruption;
    // Connected first and asked afterwards: a request that came before the connection had no
    // listener, and requested() still shows it.
    QObject::connect(&interruption, &Interruption::interrupted, &cal, &Calibration::stop);
    if (interruption.requested())
        cal.stop();
    cal.write();
    // Asked again for a request that came between the check above and the start of the write.
    if (interruption.requested())
        cal.stop();
    const int written = wait(cal, &Calibration::written);
    // True for an interruption, a module exception or a missing reply. A read-back difference does
    // not count as ended, so it gets no list of unwritten offsets and no ending in the record.
    const bool ended = written != ExitCode::Done && written != ExitCode::ReadBackDiffers;

    QString residuals = QStringLiteral("channel\treading\tresidual\tdrift\n");
    QStringList previous;
    QString changed, unchanged;
    for (const ChannelCalibration& c : cal.channels()) {
        if (!c.accepted())
            continue;
        previous << QStringLiteral("CH%1 %2").arg(c.channel + 1).arg(offsetText(c.oldOffset));
        const QString change = QStringLiteral("CH%1 offset: %2 -> %3\n")
                                   .arg(c.channel + 1)
                                   .arg(offsetText(c.oldOffset), offsetText(c.newOffset));
        (c.written ? changed : unchanged) += change;
        // The row needs reading as well as residual, but only residual is tested, so the two must
        // be set together. The note brings its own tab, which keeps rows without a note free of a
        // trailing one.
        if (c.residual)
            residuals += QStringLiteral("CH%1\t%2\t%3\t%4%5\n")
                             .arg(c.channel + 1)
                             .arg(*c.reading, 0, 'f', 2)
                             .arg(*c.residual, 0, 'f', 2)
                             .arg(c.drift.value_or(0), 0, 'f', 2)
                             .arg(!c.applied         ? QStringLiteral("\toffset not applied")
                                  : c.referenceMoved ? QStringLiteral("\treference moved")
                                                     : QString());
    }
    if (written == ExitCode::Done)
        say(residuals);
    if (ended) {
        // Interrupted or failed part way: what is in the module now.
        say(changed);
        // The byte array from toLocal8Bit() is a temporary that lives until the end of this
        // statement, so constData() stays valid for the whole fprintf call.
        fprintf(stderr, "velkor-cli: %s; not written:\n%s",
                written == Interruption::kExitCode ? "interrupted" : "stopped",
                unchanged.isEmpty() ? "  nothing\n"
                                    : ("  " + unchanged.trimmed().replace(u'\n', "\n  ") + u'\n')
                                          .toLocal8Bit()
                                          .constData());
    }

    const QString path = o.recordFile.isEmpty() ? Calibration::defaultRecordPath() : o.recordFile;
    const QString ending = !ended                               ? QString()
                           : written == Interruption::kExitCode ? QStringLiteral("interrupted")
                                                                : QStringLiteral("failed");
    // Made after a failure or an interruption too, since some offsets may already have changed by
    // then.
    const QJsonObject record = cal.record(QDateTime::currentDateTime(), session.portName(), ending);
    const QString previousText = previous.join(QStringLiteral(", "));
    QString error;
    const bool recorded = Calibration::appendRecord(path, record, &error);
    if (!recorded) {
        // The record is the way back to the old offsets: said here instead.
        complain(
            CliOutput::sentence(QStringLiteral("cannot write the record %1: %2").arg(path, error)));
        complain(QStringLiteral("the previous offsets were %1.").arg(previousText));
        complain(QStringLiteral("the record: %1")
                     .arg(QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact))));
    } else if (!ended || cal.anyWritten()) {
        // Names the old offsets when the run was not cut short, or when it was but at least one
        // offset had been written.
        fprintf(stderr, "velkor-cli: recorded in %s; the previous offsets were %s.\n",
                path.toLocal8Bit().constData(), previousText.toLocal8Bit().constData());
    } else {
        fprintf(stderr, "velkor-cli: recorded in %s; no offset was written.\n",
                path.toLocal8Bit().constData());
    }
    // The outcome of the write decides the exit code first, then a lost record, then the check.
    if (written != ExitCode::Done)
        return written;
    // Even a good calibration exits with an error when its record could not be saved.
    if (!recorded)
        return ExitCode::NoReply;
    if (!cal.allPassedCheck()) {
        complain(QStringLiteral("the check failed: an offset did not show in the readings, or the "
                                "temperature moved after the measure; calibrate again once it "
                                "is steady."));
        return ExitCode::ReadBackDiffers;
    }
    return ExitCode::Done;
}
