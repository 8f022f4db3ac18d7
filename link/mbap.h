// Modbus TCP framing, and the turn between it and an RTU frame.
//
// A Modbus TCP frame is the MBAP header, then the PDU:
//   transaction id (2 bytes, echoed in the reply so a client that sends
//   several before the first answer can match them), protocol id (2, always
//   0 for Modbus), length (2: the unit id and PDU bytes that follow),
//   unit id (1), PDU (function code, data).
// All big-endian. TCP may deliver a frame in pieces or several at once; the
// length field is what tells where one ends.
//
// An RTU frame carries the same PDU between the station byte and the CRC:
// the unit id takes the station byte's place, and TCP's own checksum the
// CRC's.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <optional>

namespace Mbap {

constexpr int kHeaderLength = 7;
// The length field counts the unit id and the PDU: a function code at
// least, and a PDU of at most 253 bytes, what an RTU frame can carry.
constexpr int kMinLength = 2;
constexpr int kMaxLength = 254;

// The exceptions by which a gateway says that no answer came from the bus:
// it has no path to the unit (0x0A), or the unit did not respond (0x0B).
constexpr quint8 kPathUnavailable = 0x0A;
constexpr quint8 kTargetNoResponse = 0x0B;

struct Frame {
    quint16 transaction = 0;
    quint8 unit = 0;
    QByteArray pdu;
};

enum class Take {
    Frame,    // frame holds the first frame, taken off the buffer
    NeedMore, // the first frame is not all there yet
    Bad,      // a header no Modbus client sends: the stream cannot be followed
};
Take take(QByteArray& buffer, Frame& frame);

QByteArray frame(quint16 transaction, quint8 unit, const QByteArray& pdu);

// The request that carries RTU frame rtu (station, PDU, CRC) as transaction:
// the station byte becomes the unit id and the CRC is dropped. Nothing when
// rtu is too short to hold a function code or its CRC is wrong: a module
// would take no such frame either.
std::optional<Frame> fromRtu(QByteArrayView rtu, quint16 transaction);
// The RTU frame a module at the unit would have sent with frame's PDU: the
// unit id as the station byte, the CRC added.
QByteArray toRtu(const Frame& frame);
// The gateway's exception code when pdu is its word that no answer came
// (kPathUnavailable, kTargetNoResponse); 0 for any other PDU.
quint8 noAnswerException(QByteArrayView pdu);

} // namespace Mbap
