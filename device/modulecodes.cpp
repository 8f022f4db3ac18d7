/*
 * Translates between the module's register codes and the text or numbers people read and enter.
 * Sensor types and rates come from two local tables in which an entry's position is its code;
 * parity and stop bits are looked up through PortLine. A code without a name gives an empty string
 * or 0, and an unknown name or rate gives nullopt or -1, so callers have to test the result.
 */
#include "modulecodes.h"

#include "global.h"
#include "portline.h"

#include <array>
#include <cmath>

namespace ModuleCodes {

namespace {

constexpr std::array<qint32, kRateCount> kRates = {0,     0,     1200,  2400,  4800,  9600,
                                                   19200, 38400, 43000, 56000, 57600, 115200};

const std::array<const char*, 2> kTypeNames = {"PT100", "PT1000"};

// The range test comes before the cast to size_t: a negative code gives an empty string instead of
// a huge index.
template <size_t N> QString nameAt(const std::array<const char*, N>& names, int code) {
    return code >= 0 && code < int(N) ? QString::fromLatin1(names[size_t(code)]) : QString();
}

template <size_t N>
std::optional<int> codeOf(const std::array<const char*, N>& names, const QString& name) {
    const QString wanted = name.trimmed();
    // The position of the match is the code, so PT100 must stay first in kTypeNames and PT1000
    // second.
    for (size_t i = 0; i < N; ++i) {
        if (wanted.compare(QLatin1String(names[i]), Qt::CaseInsensitive) == 0)
            return int(i);
    }
    return std::nullopt;
}

} // namespace

QString sensorTypeName(int code) {
    return nameAt(kTypeNames, code);
}

std::optional<int> sensorTypeCode(const QString& name) {
    return codeOf(kTypeNames, name);
}

qint32 rateOfIndex(int index) {
    return index >= 0 && index < kRateCount ? kRates[size_t(index)] : 0;
}

int indexOfRate(qint32 rate) {
    // Positions 0 and 1 hold 0, so without this test a rate of 0 would be found at position 0. A
    // real rate such as 9600 gives 5.
    if (rate <= 0)
        return -1;
    for (int i = 0; i < kRateCount; ++i) {
        if (kRates[size_t(i)] == rate)
            return i;
    }
    return -1;
}

QList<qint32> settableRates() {
    QList<qint32> rates;
    for (const qint32 rate : kRates) {
        if (rate != 0 && rate != kUnusableRate)
            rates.append(rate);
    }
    return rates;
}

QString parityName(int code) {
    const auto parity = PortLine::parityOfModule(code);
    return parity ? PortLine::name(*parity) : QString();
}

std::optional<int> parityCode(const QString& name) {
    const auto parity = PortLine::parityNamed(name);
    if (!parity || PortLine::row(*parity).moduleCode < 0)
        return std::nullopt; // mark and space: the module has no code for them
    return PortLine::row(*parity).moduleCode;
}

QString stopBitsName(int code) {
    const auto stop = PortLine::stopBitsOfModule(code);
    return stop ? PortLine::name(*stop) : QString();
}

std::optional<int> stopBitsCode(const QString& name) {
    const QString n = name.trimmed();
    if (n == QLatin1String("1.0"))
        return 0;
    if (n == QLatin1String("2.0"))
        return 2;
    const auto stop = PortLine::stopBitsNamed(n);
    return stop ? std::optional<int>(PortLine::row(*stop).moduleCode) : std::nullopt;
}

QString tenthsText(int tenths) {
    // The sign is taken from tenths itself, because -5 / 10 is 0 and would lose the minus.
    const int whole = std::abs(tenths) / 10;
    const int tenth = std::abs(tenths) % 10;
    QString text = tenths < 0 ? QStringLiteral("-") : QString();
    text += QString::number(whole);
    if (tenth != 0)
        text += u'.' + QString::number(tenth);
    return text;
}

std::optional<qint64> roundedEntry(const QString& entry, double scale, qint64 min, qint64 max) {
    bool ok = false;
    const double number = entry.trimmed().toDouble(&ok) * scale;
    // The range test comes before the conversion to an integer: 1e300 must
    // not wrap into range.
    if (!ok || !std::isfinite(number) || number < double(min) - 0.5 || number > double(max) + 0.5)
        return std::nullopt;
    const qint64 n = Global::RoundHalfEven(number);
    // Rounding can still step over a limit that the first test let through: with a scale of 10,
    // "3276.75" becomes 32767.5, rounds to the even 32768 and is refused here, before offsetTenths
    // narrows it to 16 bits.
    if (n < min || n > max)
        return std::nullopt;
    return n;
}

std::optional<qint16> offsetTenths(const QString& entry) {
    const auto n = roundedEntry(entry, 10.0, kMinOffsetEntryTenths, kMaxOffsetEntryTenths);
    return n ? std::optional<qint16>(qint16(*n)) : std::nullopt;
}

std::optional<quint16> stationEntry(const QString& entry) {
    const auto n = roundedEntry(entry, 1.0, 0, kMaxStationEntry);
    return n ? std::optional<quint16>(quint16(*n)) : std::nullopt;
}

} // namespace ModuleCodes
