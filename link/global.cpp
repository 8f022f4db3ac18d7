/*
 * Holds the line-setting tables and converts between bit rates and baud codes by searching them. A
 * name and its code share a row, so both lists of a pair must change together. The look-ups call
 * InitTables() themselves; code that reads the lists directly must call it first.
 */
#include "global.h"

#include <cmath>

namespace Global {

QStringList BaudNames;
QList<qint16> BaudCodes;
QStringList ParityNames;
QList<qint16> ParityCodes;
QStringList DataBitsNames;
QList<qint16> DataBitsCodes;
QStringList StopBitsNames;
QList<qint16> StopBitsCodes;
bool TablesReady = false;

void InitTables() {
    if (TablesReady)
        return;
    BaudNames = {"50",    "75",    "110",    "134",    "150",    "300",   "600",
                 "1200",  "1800",  "2400",   "4800",   "7200",   "9600",  "19200",
                 "38400", "57600", "115200", "230400", "460800", "921600"};
    BaudCodes.clear();
    // A baud code is the row number, so a rate inserted mid-list would shift the codes after it.
    for (qint16 code = 0; code < BaudNames.size(); ++code)
        BaudCodes.append(code);
    ParityNames = {"None", "Even", "Odd", "Mark", "Space"};
    // These values lie within kParityMask, clear of the data and stop bits, so the three codes can
    // be combined in one mode value.
    ParityCodes = {0, 24, 8, 40, 56};
    DataBitsNames = {"5", "6", "7", "8"};
    DataBitsCodes = {0, 1, 2, 3};
    StopBitsNames = {"1", "2"};
    StopBitsCodes = {0, 4};
    TablesReady = true;
}

qint32 BaudToCode(qint32 rate) {
    InitTables();
    for (qsizetype i = 0; i < BaudNames.size(); ++i) {
        if (BaudNames[i].toInt() == rate)
            return BaudCodes[i];
    }
    return -1;
}

qint32 CodeToBaud(qint32 code) {
    InitTables();
    const qsizetype row = BaudCodes.indexOf(code);
    return row < 0 ? 0 : BaudNames[row].toInt();
}

qint64 RoundHalfEven(double value) {
    // nearbyint rounds in the current mode, which is round-to-nearest-even
    // unless someone changed it; the console never does.
    return qint64(std::nearbyint(value));
}

} // namespace Global
