// watch: the temperatures every interval, as CSV or JSON lines.
#include "commands.h"
#include "interruption.h"
#include "modulecodes.h"
#include "moduleregisters.h"
#include "modulesession.h"
#include "output.h"
#include "poller.h"
#include "session.h"
#include "temperaturecsv.h"

#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace ModuleRegisters;

int runWatch(Session& session, const CliOptions& o) {
    ModuleSession m(session, o.line.station);
    QFile file;
    if (!o.csvFile.isEmpty()) {
        file.setFileName(o.csvFile);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
            CliOutput::error(CliOutput::sentence(
                QStringLiteral("cannot write %1: %2").arg(o.csvFile, file.errorString())));
            return ExitCode::NoReply;
        }
    }
    // A row that cannot be written ends the watch: the data would be lost.
    const auto emitLine = [&](const QString& line) {
        if (!file.isOpen())
            return CliOutput::write(line);
        const QByteArray bytes = line.toUtf8();
        if (file.write(bytes) == bytes.size() && file.flush())
            return true;
        CliOutput::error(CliOutput::sentence(
            QStringLiteral("cannot write %1: %2").arg(o.csvFile, file.errorString())));
        return false;
    };
    if (!o.json && !emitLine(TemperatureCsv::header() + u'\n'))
        return ExitCode::NoReply;

    // SIGINT and SIGTERM end a watch between samples, so that the CSV file
    // is finished by ordinary code.
    QEventLoop waiting;
    bool ended = false;
    int rc = ExitCode::Done;
    const auto end = [&] {
        ended = true;
        waiting.quit();
    };
    Interruption interruption;
    Poller poller(*session.time().createTimer(&session), session.time());
    QObject::connect(&interruption, &Interruption::interrupted, &waiting, [&] {
        poller.stop();
        end();
    });
    QObject::connect(&poller, &Poller::finished, &waiting, end);

    // A port that went away is tried again at every sample, looked up
    // afresh: its link may point at a new device when it is back.
    poller.setLine([&] { return session.isOpen(); },
                   [&] {
                       session.directory().refresh();
                       return session.reopen(session.line()) == ExitCode::Done;
                   });
    bool gone = false; // the port went away, and that was said
    QObject::connect(&poller, &Poller::lineBack, &waiting, [&] {
        CliOutput::error(QStringLiteral("%1 is back.").arg(session.portName()));
        gone = false;
    });
    QObject::connect(&poller, &Poller::due, &waiting, [&] {
        if (interruption.requested()) {
            poller.stop();
            end();
            return;
        }
        ModbusResult r;
        poller.sent();
        if (session.isOpen())
            r = session.call(ModbusRequest::read(m.station(), kTemperatureCH1, kChannels));
        else
            r.status = ModbusResult::Status::NotOpen;
        // A row is stamped with when its reply was taken (or given up on),
        // not when it was due: a late sample shows as late.
        const QDateTime now = QDateTime::currentDateTime();
        const bool ok = r.ok();
        if (ok) {
            poller.answered();
        } else {
            poller.failed();
            const bool lost = r.status == ModbusResult::Status::PortLost ||
                              r.status == ModbusResult::Status::NotOpen;
            if (lost && !gone)
                CliOutput::error(QStringLiteral("%1 is gone: empty rows until it is back.")
                                     .arg(session.portName()));
            else if (!lost)
                ModuleSession::failure(session.settled(r, Session::Then::GoOn),
                                       m.readingWhat(kTemperatureCH1, kChannels));
            gone = gone || lost;
        }
        const QList<quint16>& v = r.registers;
        bool written = false;
        if (o.json) {
            QJsonObject sample;
            sample[QStringLiteral("time")] = TemperatureCsv::timestamp(now);
            QJsonArray values;
            for (int i = 0; i < kChannels; ++i)
                values.append(ok ? CliOutput::temperatureJson(v[i]) : QJsonValue());
            sample[QStringLiteral("temperatures")] = values;
            written = emitLine(
                QString::fromUtf8(QJsonDocument(sample).toJson(QJsonDocument::Compact)) + u'\n');
        } else {
            TemperatureCsv::Row row;
            for (int i = 0; i < kChannels && ok; ++i)
                row[size_t(i)] = ModuleCodes::signedValue(v[i]);
            written = emitLine(TemperatureCsv::row(now, row) + u'\n');
        }
        if (!written) {
            rc = ExitCode::NoReply;
            poller.stop();
            end();
            return;
        }
        if (interruption.requested()) {
            poller.stop();
            end();
        }
    });
    // Samples keep to start + n intervals, whatever each exchange took; a
    // time that passed while a late sample was still being read is skipped.
    poller.setInterval(int(o.intervalS * 1000));
    poller.start(o.count);
    if (!ended)
        waiting.exec();
    if (rc != ExitCode::Done)
        return rc;
    if (poller.missedCount() > 0) {
        CliOutput::error(QStringLiteral("%1 sample(s) without a reply.").arg(poller.missedCount()));
        return ExitCode::NoReply;
    }
    return ExitCode::Done;
}
