// Line-setting code tables of the serial layer and the bit-rate look-up.
// What each code means on a port, in Qt and in RFC 2217: PortLine.
#pragma once

#include <QtGlobal>

#include <array>
#include <string_view>

namespace Global {

// Parallel name/code tables: a row's name is the setting its code stands for.
// The codes are the serial layer's line-setting constants.
inline constexpr std::array<std::string_view, 20> BaudNames = {
    "50",   "75",   "110",  "134",   "150",   "300",   "600",    "1200",   "1800",   "2400",
    "4800", "7200", "9600", "19200", "38400", "57600", "115200", "230400", "460800", "921600"};
inline constexpr std::array<qint16, 20> BaudCodes = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                                     10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
inline constexpr std::array<std::string_view, 5> ParityNames = {"None", "Even", "Odd", "Mark",
                                                                "Space"};
inline constexpr std::array<qint16, 5> ParityCodes = {0, 24, 8, 40, 56};
inline constexpr std::array<std::string_view, 4> DataBitsNames = {"5", "6", "7", "8"};
inline constexpr std::array<qint16, 4> DataBitsCodes = {0, 1, 2, 3};
inline constexpr std::array<std::string_view, 2> StopBitsNames = {"1", "2"};
inline constexpr std::array<qint16, 2> StopBitsCodes = {0, 4};

// The number a table name spells ("9600" -> 9600).
constexpr qint32 NameValue(std::string_view name) {
    qint32 n = 0;
    for (const char c : name)
        n = n * 10 + (c - '0');
    return n;
}

// Baud code of a bit rate (9600 -> 12), or -1 when the table has no such rate.
constexpr qint32 BaudToCode(qint32 rate) {
    for (size_t i = 0; i < BaudNames.size(); ++i) {
        if (NameValue(BaudNames[i]) == rate)
            return BaudCodes[i];
    }
    return -1;
}

// Bit rate of a baud code (12 -> 9600), or 0 for an unknown code.
constexpr qint32 CodeToBaud(qint32 code) {
    for (size_t i = 0; i < BaudCodes.size(); ++i) {
        if (BaudCodes[i] == code)
            return NameValue(BaudNames[i]);
    }
    return 0;
}

// Line-mode bits: data bits in the low two bits, 4 for two stop bits, parity in 0x38.
constexpr int kDataBitsMask = 0x03;
constexpr int kStopBitsMask = 0x04;
constexpr int kParityMask = 0x38;

// Round to the nearest integer, a half going to the even neighbour (2.5 -> 2, 3.5 -> 4).
qint64 RoundHalfEven(double value);

} // namespace Global
