// Modbus basics every part of the program shares: function and exception
// codes, the station addresses an RTU line has, and 16-bit words as Modbus
// carries them (high byte first). The lengths of frames are modbusframing.h's.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

namespace Modbus {

// The functions the module answers.
constexpr quint8 kReadHolding = 0x03;
constexpr quint8 kWriteSingle = 0x06;
constexpr quint8 kWriteMultiple = 0x10;
// A server's refusal carries the request's function with this bit set.
constexpr quint8 kExceptionFlag = 0x80;

// Exception codes (Modbus Application Protocol 1.1b3, 7).
constexpr quint8 kIllegalFunction = 0x01;
constexpr quint8 kIllegalDataAddress = 0x02;
constexpr quint8 kIllegalDataValue = 0x03;
constexpr quint8 kServerDeviceFailure = 0x04;
constexpr quint8 kAcknowledge = 0x05;
constexpr quint8 kServerDeviceBusy = 0x06;
constexpr quint8 kMemoryParityError = 0x08;
// A gateway's own: no way to the station (the line is not open or was lost).
constexpr quint8 kGatewayPathUnavailable = 0x0A;
// A gateway's own: the station did not answer.
constexpr quint8 kGatewayTargetFailed = 0x0B;

// The meaning of an exception code ("illegal data address").
QString exceptionText(quint8 code);

// Station addresses: 0 is the broadcast address of the standard (the
// module answers reads there with its own address); 1..247 are stations.
constexpr quint8 kBroadcast = 0;
constexpr quint8 kMinStation = 1;
constexpr quint8 kMaxStation = 247;

// Registers one request may read (03) or write (16).
constexpr int kMaxReadCount = 125;
constexpr int kMaxWriteCount = 123;

// The 16-bit word whose high byte stands at at.
inline quint16 wordAt(QByteArrayView bytes, qsizetype at) {
    return quint16(quint8(bytes[at]) << 8 | quint8(bytes[at + 1]));
}

// Appends a word, high byte first.
inline void appendWord(QByteArray& bytes, quint16 value) {
    bytes.append(char(value >> 8));
    bytes.append(char(value & 0xFF));
}

} // namespace Modbus
