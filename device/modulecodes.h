// How the module codes its values: sensor types, the rate list behind the
// rate-index register, parity and stop-bit codes, and temperatures and
// offsets in signed tenths of a degree.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

namespace ModuleCodes {

// Sensor-type register values.
constexpr int kPT100 = 0;
constexpr int kPT1000 = 1;
// "PT100", "PT1000", or an empty string for a value that names no type.
QString sensorTypeName(int code);
// The code a name stands for, ignoring case ("pt1000" -> 1).
std::optional<int> sensorTypeCode(const QString& name);

// The module's rate list: the rate-index register holds a position in it.
// Positions 0 and 1 name no rate.
constexpr int kRateCount = 12;
// Bit rate at a position, or 0 where the list names no rate.
qint32 rateOfIndex(int index);
// Position of a bit rate, or -1 when the list has no such rate.
int indexOfRate(qint32 rate);
// 43000 stands in the module's list, but the module does not run at it: a
// module set to it cannot be reached with a PC port.
constexpr qint32 kUnusableRate = 43000;
// The rates a module can be set to, slowest first.
QList<qint32> settableRates();

// Parity register values: 0 none, 1 odd, 2 even.
constexpr int kParityCount = 3;
// "none", "odd", "even"; empty for other values.
QString parityName(int code);
std::optional<int> parityCode(const QString& name); // ignoring case

// Stop-bit register values: 0 one, 1 one and a half, 2 two.
constexpr int kStopCount = 3;
// "1", "1.5", "2"; empty for other values.
QString stopBitsName(int code);
std::optional<int> stopBitsCode(const QString& name); // "1.0" and "2.0" too

// A register as the signed 16-bit value it carries.
constexpr qint16 signedValue(quint16 word) {
    return qint16(word);
}

// A value in tenths as the shortest decimal text: 253 -> "25.3", 250 -> "25",
// -5 -> "-0.5".
QString tenthsText(int tenths);

// An entry read as a decimal number, times scale, rounded half to even
// (2.5 -> 2, 3.5 -> 4); nothing when it is no number or lies outside min..max.
std::optional<qint64> roundedEntry(const QString& entry, double scale, qint64 min, qint64 max);

// Offsets as an operator enters them: degrees, to the tenth, that fit a
// signed register. The module itself takes any of these.
constexpr qint64 kMinOffsetEntryTenths = -32768;
constexpr qint64 kMaxOffsetEntryTenths = 32767;
std::optional<qint16> offsetTenths(const QString& entry);

// A station address written to the module: any whole number a register holds.
constexpr qint64 kMaxStationEntry = 65535;
std::optional<quint16> stationEntry(const QString& entry);

} // namespace ModuleCodes
