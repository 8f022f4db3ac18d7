#include "modbusframing.h"

#include "modbus.h"

namespace ModbusFraming {

int requestPduLength(QByteArrayView pdu) {
    if (pdu.isEmpty())
        return 0;
    switch (quint8(pdu[0])) {
    case Modbus::kReadHolding:
    case Modbus::kWriteSingle:
        // function, address, then the count (a read) or the value
        return 5;
    case Modbus::kWriteMultiple:
        // function, address, count, byte count, the values
        return pdu.size() < 6 ? 0 : 6 + quint8(pdu[5]);
    default:
        return -1;
    }
}

qsizetype requestFrameLength(QByteArrayView frame) {
    if (frame.size() < 2)
        return 0;
    if (quint8(frame[1]) != Modbus::kWriteMultiple)
        return kFixedRequestFrameLength;
    const int pdu = requestPduLength(frame.sliced(1));
    return pdu <= 0 ? 0 : pdu + kRtuOverhead;
}

int replyPduLength(quint8 function, int count) {
    switch (function) {
    case Modbus::kReadHolding:
        // function, byte count, the values
        return 2 + 2 * count;
    case Modbus::kWriteSingle:
    case Modbus::kWriteMultiple:
        // function, address, value or count: the request's first five bytes
        return 5;
    default:
        return -1;
    }
}

int replyFrameLength(quint8 function, int count) {
    const int pdu = replyPduLength(function, count);
    return pdu < 0 ? -1 : pdu + kRtuOverhead;
}

int expectedReplyFrameLength(QByteArrayView head, quint8 function, int count) {
    if (head.size() >= 2 && (quint8(head[1]) & Modbus::kExceptionFlag))
        return kExceptionFrameLength;
    return replyFrameLength(function, count);
}

} // namespace ModbusFraming
