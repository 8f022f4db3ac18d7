#include "temperaturecsv.h"

#include "modulecodes.h"

#include <QStringList>

namespace TemperatureCsv {

QString header() {
    QStringList cells{QStringLiteral("time")};
    for (int i = 1; i <= ModuleRegisters::kChannels; ++i)
        cells << QStringLiteral("CH%1").arg(i);
    return cells.join(u',');
}

QString timestamp(const QDateTime& time) {
    // As an offset from UTC, so that the text says which offset it is in.
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

QString row(const QDateTime& time, const Row& values) {
    QStringList cells{timestamp(time)};
    for (const std::optional<qint16>& value : values) {
        const bool shown = value && *value != ModuleRegisters::kErrorValue;
        cells << (shown ? ModuleCodes::tenthsText(*value) : QString());
    }
    return cells.join(u',');
}

} // namespace TemperatureCsv
