// read temps|offsets|types|info: one read of the module, shown.
#include "commands.h"
#include "modulecodes.h"
#include "moduleconfig.h"
#include "moduleregisters.h"
#include "modulesession.h"
#include "output.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace ModuleRegisters;

// Builds the JSON and the text side by side and prints one of them at the end, so a failed read
// returns its code with nothing on standard output.
int runRead(Session& session, const CliOptions& o) {
    ModuleSession m(session, o.line.station);
    const QString& what = o.args[0];
    QList<quint16> v;
    QJsonObject json;
    QString text;
    json[QStringLiteral("station")] = m.station();
    if (what == QLatin1String("info")) {
        QList<quint16> line;
        // Of these five registers v[0] is the station, v[2] the rate index and v[4] the module
        // temperature.
        if (const int rc = m.read(kStationAddress, 5, v))
            return rc;
        // The block holds the random ID, then stop bits, then parity: line[1] and line[2] come in
        // the opposite order to the output.
        if (const int rc = m.read(kRandomId, 3, line))
            return rc;
        // Replaces the station asked with the one the module reports; they differ when the request
        // went to station 0, which every module answers.
        json[QStringLiteral("station")] = int(v[0]);
        const qint32 rate = ModuleCodes::rateOfIndex(v[2]);
        // An index with no known rate gives 0 and becomes null here; baudIndex still carries the
        // raw number.
        json[QStringLiteral("baud")] = rate ? QJsonValue(rate) : QJsonValue();
        json[QStringLiteral("baudIndex")] = int(v[2]);
        json[QStringLiteral("parity")] = ModuleConfig::valueText(kParity, line[2]);
        json[QStringLiteral("stopBits")] = ModuleConfig::valueText(kStopBits, line[1]);
        json[QStringLiteral("randomId")] = int(line[0]);
        json[QStringLiteral("moduleTemperature")] = CliOutput::temperatureJson(v[4]);
        text = QStringLiteral("station\t%1\nbaud\t%2\nparity\t%3\nstop bits\t%4\nrandom ID\t%5\n"
                              "module temperature\t%6\n")
                   .arg(v[0])
                   .arg(ModuleConfig::valueText(kBaudIndex, v[2]),
                        ModuleConfig::valueText(kParity, line[2]),
                        ModuleConfig::valueText(kStopBits, line[1]))
                   .arg(line[0])
                   .arg(CliOutput::temperatureText(v[4]));
    } else {
        // Any word other than info, temps and offsets reads the sensor types.
        const quint16 first = what == QLatin1String("temps")     ? kTemperatureCH1
                              : what == QLatin1String("offsets") ? kOffsetCH1
                                                                 : kSensorTypeCH1;
        if (const int rc = m.read(first, kChannels, v))
            return rc;
        QJsonArray values;
        for (int i = 0; i < kChannels; ++i) {
            QString shown;
            if (what == QLatin1String("temps")) {
                // A broken sensor appends null instead of being skipped, so entry i stays channel
                // i + 1.
                values.append(CliOutput::temperatureJson(v[i]));
                shown = CliOutput::temperatureText(v[i]);
            } else {
                const quint16 address = quint16(first + i);
                shown = ModuleConfig::valueText(address, v[i]);
                // Offsets are signed tenths: a register of 5 is listed as 0.5. A sensor type
                // without a name is listed as its number, so the types list can mix strings and
                // numbers.
                if (what == QLatin1String("offsets"))
                    values.append(ModuleCodes::signedValue(v[i]) / 10.0);
                else
                    values.append(ModuleCodes::sensorTypeName(v[i]).isEmpty()
                                      ? QJsonValue(int(v[i]))
                                      : QJsonValue(ModuleCodes::sensorTypeName(v[i])));
            }
            text += QStringLiteral("CH%1\t%2\n").arg(i + 1).arg(shown);
        }
        // For offsets and types the argument itself is the key.
        json[what == QLatin1String("temps") ? QStringLiteral("temperatures") : what] = values;
    }
    if (o.json)
        CliOutput::json(json);
    else
        CliOutput::write(text);
    return ExitCode::Done;
}
