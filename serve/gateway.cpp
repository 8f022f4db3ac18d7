#include "gateway.h"

#include "framecodec.h"
#include "modbus.h"
#include "modbusframing.h"
#include "moduleregisters.h"

namespace Gateway {

bool carried(quint8 function) {
    return function == ModbusRequest::kReadHolding || function == kReadInput || writes(function);
}

bool writes(quint8 function) {
    return function == ModbusRequest::kWriteSingle || function == ModbusRequest::kWriteMultiple;
}

bool refusedWrite(quint8 unit, quint8 function, bool mayWrite) {
    return writes(function) && (!mayWrite || unit == Modbus::kBroadcast);
}

namespace {

// 04 address count: the temperatures' holding registers read instead.
std::variant<ModbusRequest, quint8> inputRead(quint8 unit, QByteArrayView pdu) {
    // function, address, count: the size of a read of holding registers
    if (pdu.size() != 5)
        return Modbus::kIllegalDataValue;
    const quint16 address = Modbus::wordAt(pdu, 1);
    const quint16 count = Modbus::wordAt(pdu, 3);
    if (count < 1 || count > Modbus::kMaxReadCount)
        return Modbus::kIllegalDataValue;
    constexpr int first = ModuleRegisters::kTemperatureCH1;
    constexpr int end = first + ModuleRegisters::kChannels;
    if (address < first || address + count > end)
        return Modbus::kIllegalDataAddress;
    return ModbusRequest::read(unit, address, count);
}

} // namespace

std::variant<ModbusRequest, quint8> request(quint8 unit, QByteArrayView pdu, bool mayWrite) {
    const quint8 function = pdu.isEmpty() ? 0 : quint8(pdu[0]);
    // A write the client may not make is refused as a function the gateway
    // does not offer: clients take that for "not here" and do not retry,
    // where a busy or failed answer would have them try again.
    if (!carried(function) || refusedWrite(unit, function, mayWrite))
        return Modbus::kIllegalFunction;
    if (unit > Modbus::kMaxStation)
        return Modbus::kGatewayPathUnavailable; // no station on the line can have it
    if (function == kReadInput)
        return inputRead(unit, pdu);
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
        if (result.reply.size() > 3) {
            QByteArray pdu = result.reply.mid(1, result.reply.size() - 3);
            pdu[0] = char(function); // 03's reply, when 04 asked for it
            return pdu;
        }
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
