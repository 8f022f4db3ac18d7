// Modbus TCP onto the bus: each client's requests are queued on the bus
// owner, the unit id naming the station, and answered with the module's
// reply.
//
// A Modbus TCP frame is the MBAP header, then the PDU:
//   transaction id (2 bytes, echoed in the reply so a client that sends
//   several before the first answer can match them), protocol id (2, always
//   0 for Modbus), length (2: the unit id and PDU bytes that follow),
//   unit id (1), PDU (function code, data).
// All big-endian. TCP may deliver a frame in pieces or several at once; the
// length field is what tells where one ends.
#pragma once

#include "frontend.h"

#include <QByteArray>
#include <QtGlobal>

namespace Mbap {

constexpr int kHeaderLength = 7;
// The length field counts the unit id and the PDU: a function code at
// least, and a PDU of at most 253 bytes, what an RTU frame can carry.
constexpr int kMinLength = 2;
constexpr int kMaxLength = 254;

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

} // namespace Mbap

class ModbusTcpServer : public FrontEnd {
    Q_OBJECT
public:
    using FrontEnd::FrontEnd;

protected:
    BusConnection* connection(QTcpSocket* socket, BusGate& gate) override;
};
