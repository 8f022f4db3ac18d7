#include "gateway.h"

#include "framecodec.h"
#include "modbus.h"
#include "modbusframing.h"

namespace Gateway {

bool carried(quint8 function) {
    return function == ModbusRequest::kReadHolding || writes(function);
}

bool writes(quint8 function) {
    return function == ModbusRequest::kWriteSingle || function == ModbusRequest::kWriteMultiple;
}

std::variant<ModbusRequest, quint8> request(quint8 unit, QByteArrayView pdu, bool readOnly) {
    const quint8 function = pdu.isEmpty() ? 0 : quint8(pdu[0]);
    // A read-only gateway refuses writes as a function it does not offer:
    // clients take that for "not here" and do not retry, where a busy or
    // failed answer would have them try again.
    if (!carried(function) || (readOnly && writes(function)))
        return Modbus::kIllegalFunction;
    if (unit > Modbus::kMaxStation)
        return Modbus::kGatewayPathUnavailable; // no station on the line can have it
    if (pdu.size() != ModbusFraming::requestPduLength(pdu))
        return Modbus::kIllegalDataValue;
    QByteArray frame(1, char(unit));
    frame.append(pdu.data(), pdu.size());
    const std::optional<ModbusRequest> r = ModbusRequest::fromFrame(FrameCodec::WithCRC(frame));
    if (!r) // a write of many whose byte count and register count disagree
        return Modbus::kIllegalDataValue;
    const int most = function == ModbusRequest::kReadHolding     ? Modbus::kMaxReadCount
                     : function == ModbusRequest::kWriteMultiple ? Modbus::kMaxWriteCount
                                                                 : 1;
    if (r->count < 1 || r->count > most)
        return Modbus::kIllegalDataValue;
    return *r;
}

QByteArray exceptionPdu(quint8 function, quint8 code) {
    QByteArray pdu(1, char(function | Modbus::kExceptionFlag));
    pdu.append(char(code));
    return pdu;
}

QByteArray replyPdu(quint8 function, const ModbusResult& result) {
    using Status = ModbusResult::Status;
    switch (result.status) {
    case Status::Ok:
        // station, PDU, CRC low, CRC high
        if (result.reply.size() > 3)
            return result.reply.mid(1, result.reply.size() - 3);
        return exceptionPdu(function, Modbus::kGatewayTargetFailed);
    case Status::Exception:
        return exceptionPdu(function, result.exceptionCode);
    case Status::NoReply:
    case Status::BadReply:
        return exceptionPdu(function, Modbus::kGatewayTargetFailed);
    case Status::NotOpen:
    case Status::PortLost:
    case Status::SendFailed:
        break;
    }
    return exceptionPdu(function, Modbus::kGatewayPathUnavailable);
}

} // namespace Gateway
