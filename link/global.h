// Line-setting code tables of the serial layer and the bit-rate look-up.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace Global {

// Parallel name/code tables, filled once by InitTables.
extern QStringList BaudNames;
extern QList<qint16> BaudCodes;
extern QStringList ParityNames;
extern QList<qint16> ParityCodes;
extern QStringList DataBitsNames;
extern QList<qint16> DataBitsCodes;
extern QStringList StopBitsNames;
extern QList<qint16> StopBitsCodes;
extern bool TablesReady;

void InitTables();

// Baud code of a bit rate (9600 -> 12), or -1 when the table has no such rate.
qint32 BaudToCode(qint32 rate);

// Bit rate of a baud code (12 -> 9600), or 0 for an unknown code.
qint32 CodeToBaud(qint32 code);

// Line-mode bits: data bits in the low two bits, 4 for two stop bits, parity in 0x38.
constexpr int kDataBitsMask = 0x03;
constexpr int kStopBitsMask = 0x04;
constexpr int kParityMask = 0x38;

// Round to the nearest integer, a half going to the even neighbour (2.5 -> 2, 3.5 -> 4).
qint64 RoundHalfEven(double value);

} // namespace Global
