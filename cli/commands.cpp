#include "commands.h"

#include "consoleio.h"
#include "interruption.h"
#include "lowlatency.h"
#include "modulecodes.h"
#include "moduleconfig.h"
#include "moduleregisters.h"
#include "output.h"
#include "session.h"
#include "temperaturecsv.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <unistd.h> // isatty, which MinGW also has
#include <variant>

using namespace ModuleRegisters;

namespace {

// Standard output; a failure is remembered and ends the run with status 1.
bool out(const QString& text) {
    return CliOutput::write(text);
}

void err(const QString& text) {
    ConsoleIo::write(stderr, QStringLiteral("velkor-cli: %1\n").arg(text));
}

void outJson(const QJsonValue& value) {
    const QJsonDocument doc =
        value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    CliOutput::write(doc.toJson(QJsonDocument::Indented));
}

// What a read of count registers from address fetches, as people call it.
QString blockLabel(quint16 address, quint16 count) {
    if (address >= kTemperatureCH1 && address < kTemperatureCH1 + kChannels)
        return count == 1
                   ? QStringLiteral("the CH%1 temperature").arg(address - kTemperatureCH1 + 1)
                   : QStringLiteral("the temperatures");
    if (count > 1) {
        switch (address) {
        case kOffsetCH1:
            return QStringLiteral("the offsets");
        case kSensorTypeCH1:
            return QStringLiteral("the sensor types");
        case kStationAddress:
            return count >= 5 ? QStringLiteral("the station, baud rate and module temperature")
                              : QStringLiteral("the station and baud rate");
        case kStopBits:
            return QStringLiteral("the stop bits and parity");
        case kRandomId:
            return QStringLiteral("the random ID, stop bits and parity");
        default:
            break;
        }
    }
    switch (address) {
    case kRandomId:
        return QStringLiteral("the random ID");
    case kModuleTemperature:
        return QStringLiteral("the module temperature");
    case kRestart:
        return QStringLiteral("the restart command");
    default:
        return ModuleConfig::label(address);
    }
}

// A failed exchange: what was asked, why it failed, and the exit code.
int failure(const ModbusResult& r, const QString& what) {
    err(CliOutput::sentence(QStringLiteral("%1: %2").arg(what, r.message)));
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

    // Once interruption has been requested, nothing more is sent: each read
    // or write returns Interruption::kExitCode at once, without a message.
    void stopOn(const Interruption* interruption) { interruption_ = interruption; }

    // Reads count registers from address into values; an exit code.
    int read(quint16 address, quint16 count, QList<quint16>& values) {
        if (interrupted())
            return Interruption::kExitCode;
        const ModbusResult r = session_.call(ModbusRequest::read(station_, address, count));
        if (!r.ok())
            return failure(r, readingWhat(address, count));
        values = r.registers;
        return ExitCode::Done;
    }

    // "reading the temperatures at station 1 of COM9"
    QString readingWhat(quint16 address, quint16 count) const {
        return QStringLiteral("reading %1 at station %2 of %3")
            .arg(blockLabel(address, count))
            .arg(station_)
            .arg(session_.portName());
    }

    int write(quint16 address, quint16 value) {
        if (interrupted())
            return Interruption::kExitCode;
        const ModbusResult r = session_.call(ModbusRequest::writeOne(station_, address, value));
        if (!r.ok())
            return failure(r,
                           address == kRestart
                               ? QStringLiteral("writing the restart command at station %1 of %2")
                                     .arg(station_)
                                     .arg(session_.portName())
                               : QStringLiteral("writing %1 = %2 at station %3 of %4")
                                     .arg(ModuleConfig::label(address),
                                          ModuleConfig::valueText(address, value))
                                     .arg(station_)
                                     .arg(session_.portName()));
        return ExitCode::Done;
    }

    Session& session() { return session_; }

    // Every register of the configuration, and the random ID: four reads.
    int readConfiguration(RegisterMap& config) {
        QList<quint16> v;
        if (const int rc = read(kStationAddress, 3, v))
            return rc;
        config[kStationAddress] = v[0];
        config[kBaudIndex] = v[2];
        if (const int rc = read(kRandomId, 3, v))
            return rc;
        config[kRandomId] = v[0];
        config[kStopBits] = v[1];
        config[kParity] = v[2];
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
    bool interrupted() const { return interruption_ && interruption_->requested(); }

    Session& session_;
    quint8 station_;
    const Interruption* interruption_ = nullptr;
};

int ports(Session& session, const CliOptions& o) {
    QJsonArray list;
    QString text;
    for (const PortEntry& e : session.directory().entries()) {
        if (!o.verbose && !PortDirectory::present(e))
            continue;
        QJsonObject port;
        port[QStringLiteral("port")] = QStringLiteral("COM%1").arg(e.number);
        port[QStringLiteral("device")] = e.device;
        port[QStringLiteral("description")] = e.description;
        port[QStringLiteral("pinned")] = e.pinned;
        text += QStringLiteral("COM%1\t%2\t%3\n").arg(e.number).arg(e.device, e.description);
        // An FTDI adapter holds what it receives for its latency timer
        // (16 ms by default), which every request then waits on.
        if (const int ms = o.verbose ? LowLatency::latencyTimerMs(e.device) : -1; ms >= 0) {
            port[QStringLiteral("latencyTimerMs")] = ms;
            text += QStringLiteral("\tlatency timer %1 ms (%2). velkor-cli and the console ask "
                                   "the driver for low latency when they open the port; to "
                                   "lower it for every program: echo 1 | sudo tee %2\n")
                        .arg(ms)
                        .arg(LowLatency::latencyTimerPath(e.device));
        }
        list.append(port);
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

int watch(Module& m, const CliOptions& o) {
    Session& session = m.session();
    QFile file;
    if (!o.csvFile.isEmpty()) {
        file.setFileName(o.csvFile);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
            err(CliOutput::sentence(
                QStringLiteral("cannot write %1: %2").arg(o.csvFile, file.errorString())));
            return ExitCode::NoReply;
        }
    }
    // SIGINT and SIGTERM end a watch between samples, so that the CSV file
    // is finished by ordinary code.
    QEventLoop waiting;
    Interruption interruption;
    QObject::connect(&interruption, &Interruption::interrupted, &waiting, &QEventLoop::quit);

    // A row that cannot be written ends the watch: the data would be lost.
    const auto emitLine = [&](const QString& line) {
        if (!file.isOpen())
            return out(line);
        const QByteArray bytes = line.toUtf8();
        if (file.write(bytes) == bytes.size() && file.flush())
            return true;
        err(CliOutput::sentence(
            QStringLiteral("cannot write %1: %2").arg(o.csvFile, file.errorString())));
        return false;
    };
    if (!o.json && !emitLine(TemperatureCsv::header() + u'\n'))
        return ExitCode::NoReply;

    QElapsedTimer clock;
    clock.start();
    const qint64 intervalMs = qint64(o.intervalS * 1000);
    int missed = 0;
    bool gone = false; // the port went away, and that was said
    for (qint64 n = 0; (o.count == 0 || n < o.count) && !interruption.requested(); ++n) {
        if (n > 0) {
            // Samples keep to start + n intervals, whatever each exchange took.
            const qint64 wait = n * intervalMs - clock.elapsed();
            if (wait > 0) {
                QTimer::singleShot(int(wait), &waiting, &QEventLoop::quit);
                waiting.exec();
                if (interruption.requested())
                    break;
            }
        }
        // A port that went away is tried again at every sample, looked up
        // afresh: its link may point at a new device when it is back.
        if (!session.isOpen()) {
            session.directory().refresh();
            if (session.reopen(session.rate(), session.stopBits(), session.parity()) ==
                ExitCode::Done) {
                err(QStringLiteral("%1 is back.").arg(session.portName()));
                gone = false;
            }
        }
        const QDateTime now = QDateTime::currentDateTime();
        ModbusResult r;
        if (session.isOpen())
            r = session.call(ModbusRequest::read(m.station(), kTemperatureCH1, kChannels));
        else
            r.status = ModbusResult::Status::NotOpen;
        const bool ok = r.ok();
        if (!ok) {
            ++missed;
            const bool lost = r.status == ModbusResult::Status::PortLost ||
                              r.status == ModbusResult::Status::NotOpen;
            if (lost && !gone)
                err(QStringLiteral("%1 is gone: empty rows until it is back.")
                        .arg(session.portName()));
            else if (!lost)
                failure(r, m.readingWhat(kTemperatureCH1, kChannels));
            gone = gone || lost;
        }
        const QList<quint16>& v = r.registers;
        bool written = false;
        if (o.json) {
            QJsonObject sample;
            sample[QStringLiteral("time")] = TemperatureCsv::timestamp(now);
            QJsonArray values;
            for (int i = 0; i < kChannels; ++i)
                values.append(ok ? temperatureJson(v[i]) : QJsonValue());
            sample[QStringLiteral("temperatures")] = values;
            written = emitLine(
                QString::fromUtf8(QJsonDocument(sample).toJson(QJsonDocument::Compact)) + u'\n');
        } else {
            TemperatureCsv::Row row;
            for (int i = 0; i < kChannels && ok; ++i)
                row[size_t(i)] = ModuleCodes::signedValue(v[i]);
            written = emitLine(TemperatureCsv::row(now, row) + u'\n');
        }
        if (!written)
            return ExitCode::NoReply;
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
    const QString label = ModuleConfig::label(address);
    Interruption interruption;
    QList<quint16> before;
    if (const int rc = m.read(address, 1, before))
        return rc;
    if (interruption.requested()) {
        err(QStringLiteral("interrupted: nothing written."));
        return Interruption::kExitCode;
    }
    if (const int rc = m.write(address, value)) {
        err(QStringLiteral("%1 may or may not have changed: read it to see.").arg(label));
        return rc;
    }
    // A new station address is in force at once: the read-back goes there.
    if (address == kStationAddress && m.station() != 0)
        m.setStation(quint8(value));
    if (interruption.requested()) {
        out(QStringLiteral("%1: %2 -> %3\n")
                .arg(label, ModuleConfig::valueText(address, before[0]),
                     ModuleConfig::valueText(address, value)));
        err(QStringLiteral("interrupted: %1 written, not read back.").arg(label));
        return Interruption::kExitCode;
    }
    QList<quint16> after;
    if (const int rc = m.read(address, 1, after))
        return rc;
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
    if (interruption.requested())
        return Interruption::kExitCode;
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
    if (o.args.isEmpty())
        return CliOutput::write(text) ? ExitCode::Done : ExitCode::NoReply;
    const QString& path = o.args[0];
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        // A FIFO, a device, or a link to one is written in place: replacing
        // it with a file would leave its reader waiting, or remove a device.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.flush()) {
            err(CliOutput::sentence(
                QStringLiteral("cannot write %1: %2").arg(path, file.errorString())));
            return ExitCode::NoReply;
        }
        return ExitCode::Done;
    }
    // A file, or a new one: the old content stays until the new is whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        err(CliOutput::sentence(
            QStringLiteral("cannot write %1: %2").arg(path, file.errorString())));
        return ExitCode::NoReply;
    }
    return ExitCode::Done;
}

// A configuration file is small: a bigger one is no configuration, and
// /dev/zero must not fill the memory.
constexpr qint64 kMaxConfigBytes = 1024 * 1024;

// The file's registers, or an exit code with the reason said.
std::variant<RegisterMap, int> readConfigFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        err(CliOutput::sentence(
            QStringLiteral("cannot read %1: %2").arg(path, file.errorString())));
        return ExitCode::Usage;
    }
    QByteArray data;
    while (data.size() <= kMaxConfigBytes) {
        const QByteArray chunk = file.read(kMaxConfigBytes + 1 - data.size());
        if (chunk.isEmpty())
            break;
        data += chunk;
    }
    if (file.error() != QFileDevice::NoError) {
        err(CliOutput::sentence(
            QStringLiteral("cannot read %1: %2").arg(path, file.errorString())));
        return ExitCode::Usage;
    }
    if (data.size() > kMaxConfigBytes) {
        err(QStringLiteral("%1: more than 1 MiB, too big for a module configuration.").arg(path));
        return ExitCode::Usage;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &parseError);
    QString why;
    std::optional<RegisterMap> wanted;
    if (doc.isObject())
        wanted = ModuleConfig::fromJson(doc.object(), &why);
    else if (doc.isArray())
        why = QStringLiteral("not a configuration object (the file holds a JSON list)");
    else
        why = QStringLiteral("not JSON (%1)").arg(parseError.errorString());
    if (!wanted) {
        err(CliOutput::sentence(QStringLiteral("%1: %2").arg(path, why)));
        return ExitCode::Usage;
    }
    return *wanted;
}

// Whether the operator, at a terminal, says yes to question.
bool confirmedAtTerminal(const QString& question) {
    if (isatty(STDIN_FILENO) != 1 || isatty(STDERR_FILENO) != 1)
        return false;
    ConsoleIo::write(stderr, question + QStringLiteral(" [y/N] "));
    QTextStream in(stdin);
    const QString answer = in.readLine().trimmed().toLower();
    return answer == QLatin1String("y") || answer == QLatin1String("yes");
}

int apply(Module& m, const CliOptions& o) {
    const auto read = readConfigFile(o.args[0]);
    if (const int* rc = std::get_if<int>(&read))
        return *rc;
    RegisterMap wanted = std::get<RegisterMap>(read);

    RegisterMap before;
    if (const int rc = m.readConfiguration(before))
        return rc;
    // Another module's file must not move this module onto that module's
    // station, where two would then answer.
    if (wanted.contains(kStationAddress) && wanted[kStationAddress] != before[kStationAddress] &&
        !o.stationToo) {
        const quint16 theirs = wanted[kStationAddress];
        const quint16 ours = before[kStationAddress];
        if (o.dryRun || !confirmedAtTerminal(QStringLiteral("The file is for station %1; this "
                                                            "module is station %2. Move it to "
                                                            "station %1?")
                                                 .arg(theirs)
                                                 .arg(ours))) {
            err(QStringLiteral("the station is left at %1 (the file has %2): --station-too "
                               "changes it as well.")
                    .arg(ours)
                    .arg(theirs));
            wanted.remove(kStationAddress);
        }
    }
    QList<quint16> changes;
    for (const quint16 address : ModuleConfig::writeOrder()) {
        if (wanted.contains(address) && wanted.value(address) != before.value(address))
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
                list.append(change(a, before[a], wanted.value(a)));
            else
                out(QStringLiteral("would set %1\n").arg(change(a, before[a], wanted.value(a))));
        }
        if (o.json)
            outJson(QJsonObject{{QStringLiteral("wouldChange"), list}});
        else if (changes.isEmpty())
            out(QStringLiteral("nothing to change\n"));
        return ExitCode::Done;
    }

    // From the first write on, a signal or a failure stops the changes, and
    // what was and was not changed is said.
    Interruption interruption;
    m.stopOn(&interruption);
    qsizetype made = 0;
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
            outJson(QJsonObject{{QStringLiteral("changed"), changed},
                                {QStringLiteral("notChanged"), notChanged},
                                {rc == Interruption::kExitCode ? QStringLiteral("interrupted")
                                                               : QStringLiteral("failed"),
                                 true}});
        else
            out(text);
        err(QStringLiteral("%1 after %2 of %3 change(s); not changed:")
                .arg(rc == Interruption::kExitCode ? QStringLiteral("interrupted")
                                                   : QStringLiteral("stopped"))
                .arg(made)
                .arg(changes.size()));
        for (const QJsonValue& line : notChanged)
            fprintf(stderr, "  %s\n", line.toString().toLocal8Bit().constData());
        if (notChanged.isEmpty())
            fputs("  nothing\n", stderr);
        return rc;
    };
    bool lineChanged = false;
    for (const quint16 a : changes) {
        if (interruption.requested())
            return stopped(Interruption::kExitCode);
        if (const int rc = m.write(a, wanted.value(a)))
            return stopped(rc);
        ++made;
        if (a == kStationAddress && m.station() != 0)
            m.setStation(quint8(wanted.value(a)));
        lineChanged |= ModuleConfig::isLineSetting(a);
    }
    QString restarted;
    if (o.restart) {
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
    for (const quint16 a : ModuleConfig::writeOrder()) {
        if (after.value(a) != before.value(a)) {
            changed.append(change(a, before[a], after[a]));
            text += change(a, before[a], after[a]) + u'\n';
        }
    }
    if (changed.isEmpty())
        text += QStringLiteral("nothing changed\n");
    for (const quint16 a : ModuleConfig::writeOrder()) {
        if (wanted.contains(a) && wanted.value(a) != after.value(a))
            differs.append(QStringLiteral("%1: module %2, file %3")
                               .arg(ModuleConfig::label(a), ModuleConfig::valueText(a, after[a]),
                                    ModuleConfig::valueText(a, wanted.value(a))));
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
        err(CliOutput::sentence(QStringLiteral("read back differs: %1").arg(d.toString())));
    if (!differs.isEmpty())
        return ExitCode::ReadBackDiffers;
    if (lineChanged && !o.restart)
        err(QStringLiteral("the new line settings take effect when the module restarts "
                           "(apply --restart, or velkor-cli restart)."));
    if (interruption.requested())
        return Interruption::kExitCode;
    return ExitCode::Done;
}

// A configuration file's registers; an exit code, with the reason told.
int loadConfiguration(const QString& path, RegisterMap& registers) {
    const auto read = readConfigFile(path);
    if (const int* rc = std::get_if<int>(&read))
        return *rc;
    registers = std::get<RegisterMap>(read);
    return ExitCode::Done;
}

// diff FILE (the module against the registers the file names) or diff FILE1
// FILE2: the rows that differ, as the window's 配置 dialog lists them.
int diff(Session& session, const CliOptions& o) {
    RegisterMap left, right;
    if (const int rc = loadConfiguration(o.args.last(), right))
        return rc;
    if (o.args.size() == 2) {
        if (const int rc = loadConfiguration(o.args[0], left))
            return rc;
    } else {
        if (const int rc = session.open()) {
            err(session.error());
            return rc;
        }
        Module m(session, o.line.station);
        RegisterMap module;
        if (const int rc = m.readConfiguration(module))
            return rc;
        for (auto it = right.cbegin(); it != right.cend(); ++it)
            left[it.key()] = module.value(it.key());
    }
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
    if (o.json)
        outJson(list);
    else
        out(text);
    return list.isEmpty() ? ExitCode::Done : ExitCode::ReadBackDiffers;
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
    if (o.command == QLatin1String("diff"))
        return diff(session, o); // two files need no port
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
