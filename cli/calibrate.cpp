// calibrate: sets offsets so that channels at a known temperature read it.
#include "calibration.h"
#include "commands.h"
#include "consoleio.h"
#include "modulecodes.h"
#include "session.h"

#include <QDateTime>
#include <QEventLoop>
#include <QTextStream>

#include <cstdio>
#include <unistd.h>

namespace {

void say(const QString& text) {
    ConsoleIo::write(stdout, text);
    fflush(stdout);
}

void complain(const QString& text) {
    ConsoleIo::write(stderr, QStringLiteral("velkor-cli: %1\n").arg(text));
}

QString offsetText(qint16 tenths) {
    return ModuleCodes::tenthsText(tenths);
}

QString refusalText(const ChannelCalibration& c) {
    switch (c.refusal) {
    case ChannelCalibration::Refusal::SensorError:
        return QStringLiteral("refused: the sensor reads the error value");
    case ChannelCalibration::Refusal::Unstable:
        return QStringLiteral("refused: unstable, the samples spread %1 °C (at most %2)")
            .arg(c.spread, 0, 'f', 1)
            .arg(Calibration::kMaxSpread, 0, 'f', 1);
    case ChannelCalibration::Refusal::OutOfRange:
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
    QEventLoop loop;
    int code = ExitCode::Done;
    const auto a = QObject::connect(&cal, done, &loop, [&] { loop.quit(); });
    const auto b = QObject::connect(
        &cal, &Calibration::failed, &loop, [&](const QString& what, const ModbusResult& r) {
            complain(QStringLiteral("%1: %2.").arg(what, r.message));
            code = r.status == ModbusResult::Status::Exception ? ExitCode::ModuleException
                                                               : ExitCode::NoReply;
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
    if (cal.busy())
        loop.exec();
    QObject::disconnect(a);
    QObject::disconnect(b);
    QObject::disconnect(c);
    return code;
}

bool confirmed() {
    fputs("Write the new offsets? [y/N] ", stderr);
    fflush(stderr);
    QTextStream in(stdin);
    const QString answer = in.readLine().trimmed().toLower();
    return answer == QLatin1String("y") || answer == QLatin1String("yes");
}

} // namespace

int calibrate(Session& session, const CliOptions& o) {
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
    for (qsizetype i = 0; i < plan.channels.size(); ++i)
        plan.reference[size_t(plan.channels[i])] =
            o.references.value(o.references.size() == 1 ? 0 : i);

    LentTimer* timer = session.time().createTimer(&session);
    Calibration cal(session.client(), *timer);
    const bool showProgress = isatty(STDERR_FILENO) == 1;
    QObject::connect(&cal, &Calibration::progress, &cal, [showProgress](int done, int total) {
        if (showProgress) {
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
    if (!o.yes && !confirmed()) {
        complain(QStringLiteral("nothing written."));
        return ExitCode::Done;
    }

    cal.write();
    const int written = wait(cal, &Calibration::written);
    if (written != ExitCode::Done && written != ExitCode::ReadBackDiffers)
        return written;

    QString residuals = QStringLiteral("channel\treading\tresidual\n");
    QStringList previous;
    for (const ChannelCalibration& c : cal.channels()) {
        if (!c.accepted())
            continue;
        previous << QStringLiteral("CH%1 %2").arg(c.channel + 1).arg(offsetText(c.oldOffset));
        if (c.residual)
            residuals += QStringLiteral("CH%1\t%2\t%3%4\n")
                             .arg(c.channel + 1)
                             .arg(*c.reading, 0, 'f', 2)
                             .arg(*c.residual, 0, 'f', 2)
                             .arg(c.withinBounds() ? QString() : QStringLiteral("\tout of bounds"));
    }
    if (written == ExitCode::Done)
        say(residuals);

    const QString path = o.recordFile.isEmpty() ? Calibration::defaultRecordPath() : o.recordFile;
    QString error;
    if (Calibration::appendRecord(
            path, cal.record(QDateTime::currentDateTime(), session.portName()), &error))
        fprintf(stderr, "velkor-cli: recorded in %s; the previous offsets were %s.\n",
                path.toLocal8Bit().constData(),
                previous.join(QStringLiteral(", ")).toLocal8Bit().constData());
    else
        complain(QStringLiteral("cannot write the record %1: %2.").arg(path, error));
    if (written != ExitCode::Done)
        return written;
    if (!cal.allWithinBounds()) {
        complain(QStringLiteral("a residual is beyond ±0.1 °C plus its spread."));
        return ExitCode::ReadBackDiffers;
    }
    return ExitCode::Done;
}
