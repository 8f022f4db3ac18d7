#include "commands.h"

#include "consoleio.h"
#include "modulecodes.h"
#include "moduleconfig.h"
#include "moduleregisters.h"
#include "session.h"
#include "temperaturecsv.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#ifdef Q_OS_WIN
#include "consoleinterrupt_win.h"
#else
#include <fcntl.h>
#include <unistd.h>
#endif

using namespace ModuleRegisters;

namespace {

void out(const QString& text) {
    ConsoleIo::write(stdout, text);
}

void err(const QString& text) {
    ConsoleIo::write(stderr, QStringLiteral("velkor-cli: %1\n").arg(text));
}

void outJson(const QJsonValue& value) {
    const QJsonDocument doc =
        value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    out(QString::fromUtf8(doc.toJson(QJsonDocument::Indented)));
}

// A failed exchange: what was asked, why it failed, and the exit code.
int failure(const ModbusResult& r, const QString& what) {
    err(QStringLiteral("%1: %2.").arg(what, r.message));
    return r.status == ModbusResult::Status::Exception ? ExitCode::ModuleException
                                                       : ExitCode::NoReply;
}

QJsonValue temperatureJson(quint16 word) {
    const qint16 v = ModuleCodes::signedValue(word);
    return v == kErrorValue ? QJsonValue() : QJsonValue(v / 10.0);
}

QString temperatureText(quint16 word) {
    const qint16 v = ModuleCodes::signedValue(word);
    return v == kErrorValue ? QStringLiteral("error") : ModuleCodes::tenthsText(v);
}

// What a module is asked: the station of the options, one request at a time.
class Module {
public:
    Module(Session& session, int station) : session_(session), station_(quint8(station)) {}

    quint8 station() const { return station_; }
    void setStation(quint8 station) { station_ = station; }

    // Reads count registers from address into values; an exit code.
    int read(quint16 address, quint16 count, QList<quint16>& values) {
        const ModbusResult r = session_.call(ModbusRequest::read(station_, address, count));
        if (!r.ok())
            return failure(r, QStringLiteral("reading %1 at station %2 of %3")
                                  .arg(ModuleConfig::label(address))
                                  .arg(station_)
                                  .arg(session_.portName()));
        values = r.registers;
        return ExitCode::Done;
    }

    int write(quint16 address, quint16 value) {
        const ModbusResult r = session_.call(ModbusRequest::writeOne(station_, address, value));
        if (!r.ok())
            return failure(
                r, QStringLiteral("writing %1 = %2 at station %3 of %4")
                       .arg(ModuleConfig::label(address), ModuleConfig::valueText(address, value))
                       .arg(station_)
                       .arg(session_.portName()));
        return ExitCode::Done;
    }

    // Every register of the configuration: four reads.
    int readConfiguration(RegisterMap& config) {
        QList<quint16> v;
        if (const int rc = read(kStationAddress, 3, v))
            return rc;
        config[kStationAddress] = v[0];
        config[kBaudIndex] = v[2];
        if (const int rc = read(kStopBits, 2, v))
            return rc;
        config[kStopBits] = v[0];
        config[kParity] = v[1];
        if (const int rc = read(kOffsetCH1, kChannels, v))
            return rc;
        for (int i = 0; i < kChannels; ++i)
            config[quint16(kOffsetCH1 + i)] = v[i];
        if (const int rc = read(kSensorTypeCH1, kChannels, v))
            return rc;
        for (int i = 0; i < kChannels; ++i)
            config[quint16(kSensorTypeCH1 + i)] = v[i];
        return ExitCode::Done;
    }

    // Restarts the module and follows it to the line settings it comes up
    // with: confirmed when its random ID has changed. An exit code.
    int restart(QString* report) {
        QList<quint16> rate, line;
        if (const int rc = read(kBaudIndex, 1, rate))
            return rc;
        if (const int rc = read(kRandomId, 3, line)) // ID, stop bits, parity
            return rc;
        const quint16 idBefore = line[0];
        if (const int rc = write(kRestart, kRestartCode))
            return rc;
        // Rate positions without a rate keep the rate; 1.5 stop bits are heard at 2.
        const qint32 newRate =
            ModuleCodes::rateOfIndex(rate[0]) ? ModuleCodes::rateOfIndex(rate[0]) : session_.rate();
        const int newStop = line[1] == 0 ? 1 : 2;
        const int newParity = line[2] <= 2 ? line[2] : session_.parity();
        if (newRate != session_.rate() || newStop != session_.stopBits() ||
            newParity != session_.parity()) {
            if (const int rc = session_.reopen(newRate, newStop, newParity)) {
                err(session_.error());
                return rc;
            }
        }
        QList<quint16> id;
        if (const int rc = read(kRandomId, 1, id)) {
            err(QStringLiteral("the module did not answer after its restart at %1 bit/s, %2 stop "
                               "bit(s), parity %3.")
                    .arg(newRate)
                    .arg(newStop)
                    .arg(ModuleCodes::parityName(newParity)));
            return rc;
        }
        if (id[0] == idBefore) {
            err(QStringLiteral("the module's random ID is still %1: it did not restart.")
                    .arg(idBefore));
            return ExitCode::ReadBackDiffers;
        }
        *report = QStringLiteral("restarted: now %1 bit/s, %2 stop bit(s), parity %3; random ID "
                                 "%4 -> %5\n")
                      .arg(newRate)
                      .arg(ModuleCodes::stopBitsName(line[1]))
                      .arg(ModuleCodes::parityName(newParity))
                      .arg(idBefore)
                      .arg(id[0]);
        return ExitCode::Done;
    }

private:
    Session& session_;
    quint8 station_;
};

int ports(Session& session, const CliOptions& o) {
    QJsonArray list;
    QString text;
    for (const PortEntry& e : session.directory().entries()) {
        QJsonObject port;
        port[QStringLiteral("port")] = QStringLiteral("COM%1").arg(e.number);
        port[QStringLiteral("device")] = e.device;
        port[QStringLiteral("description")] = e.description;
        port[QStringLiteral("pinned")] = e.pinned;
        list.append(port);
        text += QStringLiteral("COM%1\t%2\t%3\n").arg(e.number).arg(e.device, e.description);
    }
    if (o.json)
        outJson(list);
    else
        out(text);
    return ExitCode::Done;
}

int readCommand(Module& m, const CliOptions& o) {
    const QString& what = o.args[0];
    QList<quint16> v;
    QJsonObject json;
    QString text;
    json[QStringLiteral("station")] = m.station();
    if (what == QLatin1String("info")) {
        QList<quint16> line;
        if (const int rc = m.read(kStationAddress, 5, v))
            return rc;
        if (const int rc = m.read(kRandomId, 3, line))
            return rc;
        json[QStringLiteral("station")] = int(v[0]);
        const qint32 rate = ModuleCodes::rateOfIndex(v[2]);
        json[QStringLiteral("baud")] = rate ? QJsonValue(rate) : QJsonValue();
        json[QStringLiteral("baudIndex")] = int(v[2]);
        json[QStringLiteral("parity")] = ModuleConfig::valueText(kParity, line[2]);
        json[QStringLiteral("stopBits")] = ModuleConfig::valueText(kStopBits, line[1]);
        json[QStringLiteral("randomId")] = int(line[0]);
        json[QStringLiteral("moduleTemperature")] = temperatureJson(v[4]);
        text = QStringLiteral("station\t%1\nbaud\t%2\nparity\t%3\nstop bits\t%4\nrandom ID\t%5\n"
                              "module temperature\t%6\n")
                   .arg(v[0])
                   .arg(ModuleConfig::valueText(kBaudIndex, v[2]),
                        ModuleConfig::valueText(kParity, line[2]),
                        ModuleConfig::valueText(kStopBits, line[1]))
                   .arg(line[0])
                   .arg(temperatureText(v[4]));
    } else {
        const quint16 first = what == QLatin1String("temps")     ? kTemperatureCH1
                              : what == QLatin1String("offsets") ? kOffsetCH1
                                                                 : kSensorTypeCH1;
        if (const int rc = m.read(first, kChannels, v))
            return rc;
        QJsonArray values;
        for (int i = 0; i < kChannels; ++i) {
            QString shown;
            if (what == QLatin1String("temps")) {
                values.append(temperatureJson(v[i]));
                shown = temperatureText(v[i]);
            } else {
                const quint16 address = quint16(first + i);
                shown = ModuleConfig::valueText(address, v[i]);
                if (what == QLatin1String("offsets"))
                    values.append(ModuleCodes::signedValue(v[i]) / 10.0);
                else
                    values.append(ModuleCodes::sensorTypeName(v[i]).isEmpty()
                                      ? QJsonValue(int(v[i]))
                                      : QJsonValue(ModuleCodes::sensorTypeName(v[i])));
            }
            text += QStringLiteral("CH%1\t%2\n").arg(i + 1).arg(shown);
        }
        json[what == QLatin1String("temps") ? QStringLiteral("temperatures") : what] = values;
    }
    if (o.json)
        outJson(json);
    else
        out(text);
    return ExitCode::Done;
}

#ifndef Q_OS_WIN
// SIGINT and SIGTERM end a watch between samples, through a pipe into the
// event loop, so that the CSV file is finished by ordinary code.
int interruptPipe[2] = {-1, -1};

void onInterrupt(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(interruptPipe[1], &byte, 1);
}
#endif

int watch(Module& m, const CliOptions& o) {
    QFile file;
    if (!o.csvFile.isEmpty()) {
        file.setFileName(o.csvFile);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
            err(QStringLiteral("cannot write %1: %2.").arg(o.csvFile, file.errorString()));
            return ExitCode::NoReply;
        }
    }
    bool interrupted = false;
    QEventLoop waiting;
#ifdef Q_OS_WIN
    // Ctrl-C and Ctrl-Break, the way SIGINT does below.
    ConsoleInterrupt stopper;
    QObject::connect(&stopper, &ConsoleInterrupt::interrupted, &waiting, [&] {
        interrupted = true;
        waiting.quit();
    });
#else
    std::unique_ptr<QSocketNotifier> stopper;
    if (pipe2(interruptPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        struct sigaction action {};
        action.sa_handler = onInterrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
        stopper = std::make_unique<QSocketNotifier>(interruptPipe[0], QSocketNotifier::Read);
        QObject::connect(stopper.get(), &QSocketNotifier::activated, &waiting, [&] {
            interrupted = true;
            waiting.quit();
        });
    }
#endif

    const auto emitLine = [&](const QString& line) {
        if (file.isOpen()) {
            file.write(line.toUtf8());
            file.flush();
        } else {
            out(line);
        }
    };
    if (!o.json)
        emitLine(TemperatureCsv::header() + u'\n');

    QElapsedTimer clock;
    clock.start();
    const qint64 intervalMs = qint64(o.intervalS * 1000);
    int missed = 0;
    for (qint64 n = 0; (o.count == 0 || n < o.count) && !interrupted; ++n) {
        if (n > 0) {
            // Samples keep to start + n intervals, whatever each exchange took.
            const qint64 wait = n * intervalMs - clock.elapsed();
            if (wait > 0) {
                QTimer::singleShot(int(wait), &waiting, &QEventLoop::quit);
                waiting.exec();
                if (interrupted)
                    break;
            }
        }
        const QDateTime now = QDateTime::currentDateTime();
        QList<quint16> v;
        const bool ok = m.read(kTemperatureCH1, kChannels, v) == ExitCode::Done;
        if (!ok)
            ++missed;
        if (o.json) {
            QJsonObject sample;
            sample[QStringLiteral("time")] = TemperatureCsv::timestamp(now);
            QJsonArray values;
            for (int i = 0; i < kChannels; ++i)
                values.append(ok ? temperatureJson(v[i]) : QJsonValue());
            sample[QStringLiteral("temperatures")] = values;
            emitLine(QString::fromUtf8(QJsonDocument(sample).toJson(QJsonDocument::Compact)) +
                     u'\n');
        } else {
            TemperatureCsv::Row row;
            for (int i = 0; i < kChannels && ok; ++i)
                row[size_t(i)] = ModuleCodes::signedValue(v[i]);
            emitLine(TemperatureCsv::row(now, row) + u'\n');
        }
    }
    if (missed > 0) {
        err(QStringLiteral("%1 sample(s) without a reply.").arg(missed));
        return ExitCode::NoReply;
    }
    return ExitCode::Done;
}

int setCommand(Module& m, const CliOptions& o) {
    const quint16 address = o.setRegister;
    const quint16 value = o.setValue;
    QList<quint16> before;
    if (const int rc = m.read(address, 1, before))
        return rc;
    if (const int rc = m.write(address, value))
        return rc;
    // A new station address is in force at once: the read-back goes there.
    if (address == kStationAddress && m.station() != 0)
        m.setStation(quint8(value));
    QList<quint16> after;
    if (const int rc = m.read(address, 1, after))
        return rc;
    const QString label = ModuleConfig::label(address);
    if (after[0] != value) {
        err(QStringLiteral("%1 reads back %2, not %3.")
                .arg(label, ModuleConfig::valueText(address, after[0]),
                     ModuleConfig::valueText(address, value)));
        return ExitCode::ReadBackDiffers;
    }
    if (o.json) {
        QJsonObject json;
        json[QStringLiteral("register")] = label;
        json[QStringLiteral("before")] = ModuleConfig::valueText(address, before[0]);
        json[QStringLiteral("after")] = ModuleConfig::valueText(address, after[0]);
        outJson(json);
    } else {
        out(QStringLiteral("%1: %2 -> %3\n")
                .arg(label, ModuleConfig::valueText(address, before[0]),
                     ModuleConfig::valueText(address, after[0])));
    }
    if (ModuleConfig::isLineSetting(address))
        err(QStringLiteral("the new %1 takes effect when the module restarts (velkor-cli restart).")
                .arg(label));
    return ExitCode::Done;
}

int restartCommand(Module& m, const CliOptions& o) {
    QString report;
    if (const int rc = m.restart(&report))
        return rc;
    if (o.json) {
        QJsonObject json;
        json[QStringLiteral("restarted")] = true;
        outJson(json);
    } else {
        out(report);
    }
    return ExitCode::Done;
}

int dump(Module& m, const CliOptions& o) {
    RegisterMap config;
    if (const int rc = m.readConfiguration(config))
        return rc;
    const QByteArray text = ModuleConfig::toText(config);
    if (o.args.isEmpty()) {
        fwrite(text.constData(), 1, size_t(text.size()), stdout);
        fflush(stdout);
        return ExitCode::Done;
    }
    QSaveFile file(o.args[0]);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        err(QStringLiteral("cannot write %1: %2.").arg(o.args[0], file.errorString()));
        return ExitCode::NoReply;
    }
    return ExitCode::Done;
}

int apply(Module& m, const CliOptions& o) {
    QFile file(o.args[0]);
    if (!file.open(QIODevice::ReadOnly)) {
        err(QStringLiteral("cannot read %1: %2.").arg(o.args[0], file.errorString()));
        return ExitCode::Usage;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    QString why;
    const std::optional<RegisterMap> wanted =
        doc.isObject() ? ModuleConfig::fromJson(doc.object(), &why) : std::nullopt;
    if (!wanted) {
        err(QStringLiteral("%1: %2.").arg(
            o.args[0],
            doc.isObject() ? why : QStringLiteral("not JSON (%1)").arg(parseError.errorString())));
        return ExitCode::Usage;
    }

    RegisterMap before;
    if (const int rc = m.readConfiguration(before))
        return rc;
    QList<quint16> changes;
    for (const quint16 address : ModuleConfig::writeOrder()) {
        if (wanted->contains(address) && wanted->value(address) != before.value(address))
            changes << address;
    }
    const auto change = [&](quint16 address, quint16 from, quint16 to) {
        return QStringLiteral("%1: %2 -> %3")
            .arg(ModuleConfig::label(address), ModuleConfig::valueText(address, from),
                 ModuleConfig::valueText(address, to));
    };
    if (o.dryRun) {
        QJsonArray list;
        for (const quint16 a : changes) {
            if (o.json)
                list.append(change(a, before[a], wanted->value(a)));
            else
                out(QStringLiteral("would set %1\n").arg(change(a, before[a], wanted->value(a))));
        }
        if (o.json)
            outJson(QJsonObject{{QStringLiteral("wouldChange"), list}});
        else if (changes.isEmpty())
            out(QStringLiteral("nothing to change\n"));
        return ExitCode::Done;
    }

    bool lineChanged = false;
    for (const quint16 a : changes) {
        if (const int rc = m.write(a, wanted->value(a)))
            return rc;
        if (a == kStationAddress && m.station() != 0)
            m.setStation(quint8(wanted->value(a)));
        lineChanged |= ModuleConfig::isLineSetting(a);
    }
    QString restarted;
    if (o.restart) {
        if (const int rc = m.restart(&restarted))
            return rc;
    }

    RegisterMap after;
    if (const int rc = m.readConfiguration(after))
        return rc;
    QJsonArray changed, differs;
    QString text;
    for (const quint16 a : ModuleConfig::writeOrder()) {
        if (after.value(a) != before.value(a)) {
            changed.append(change(a, before[a], after[a]));
            text += change(a, before[a], after[a]) + u'\n';
        }
    }
    if (changed.isEmpty())
        text += QStringLiteral("nothing changed\n");
    for (const quint16 a : ModuleConfig::writeOrder()) {
        if (wanted->contains(a) && wanted->value(a) != after.value(a))
            differs.append(QStringLiteral("%1: module %2, file %3")
                               .arg(ModuleConfig::label(a), ModuleConfig::valueText(a, after[a]),
                                    ModuleConfig::valueText(a, wanted->value(a))));
    }
    if (o.json) {
        QJsonObject json{{QStringLiteral("changed"), changed},
                         {QStringLiteral("differs"), differs}};
        if (!restarted.isEmpty())
            json[QStringLiteral("restarted")] = true;
        outJson(json);
    } else {
        out(restarted + text);
    }
    for (const QJsonValue& d : differs)
        err(QStringLiteral("read back differs: %1.").arg(d.toString()));
    if (!differs.isEmpty())
        return ExitCode::ReadBackDiffers;
    if (lineChanged && !o.restart)
        err(QStringLiteral("the new line settings take effect when the module restarts "
                           "(apply --restart, or velkor-cli restart)."));
    return ExitCode::Done;
}

} // namespace

// Defined in scan.cpp and calibrate.cpp.
int scan(Session& session, const CliOptions& o);
int calibrate(Session& session, const CliOptions& o);

int runCommand(const CliOptions& o) {
    Session session(o);
    if (o.command == QLatin1String("ports"))
        return ports(session, o);
    if (o.command == QLatin1String("scan"))
        return scan(session, o);
    if (o.command == QLatin1String("calibrate"))
        return calibrate(session, o); // it asks before it opens the port
    if (const int rc = session.open()) {
        err(session.error());
        return rc;
    }
    Module m(session, o.line.station);
    if (o.command == QLatin1String("read"))
        return readCommand(m, o);
    if (o.command == QLatin1String("watch"))
        return watch(m, o);
    if (o.command == QLatin1String("set"))
        return setCommand(m, o);
    if (o.command == QLatin1String("restart"))
        return restartCommand(m, o);
    if (o.command == QLatin1String("dump"))
        return dump(m, o);
    return apply(m, o);
}
