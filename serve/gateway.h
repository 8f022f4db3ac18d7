// What a Modbus gateway makes of a request and of the bus's answer: which
// requests go on the bus, and the exception a client gets when the bus
// could not answer for the module.
//
// The bus carries what the module does: reads of holding registers (0x03)
// and writes of one (0x06) or many (0x10). Anything else is refused without
// touching the bus, where it would only cost a time-out. The exception codes
// are Modbus's (modbus.h), the lengths of requests ModbusFraming's.
#pragma once

#include "modbusclient.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <variant>

namespace Gateway {

bool carried(quint8 function);
bool writes(quint8 function);

// The request unit and pdu ask of the bus, or the exception code that
// answers them at once. readOnly refuses writes.
std::variant<ModbusRequest, quint8> request(quint8 unit, QByteArrayView pdu, bool readOnly);

// An exception PDU: the function with its high bit set, and the code.
QByteArray exceptionPdu(quint8 function, quint8 code);

// The PDU that answers a request of function, from its result on the bus:
// the module's own reply (normal or exception) without station and CRC, or
// the gateway's exception when there was no usable reply.
QByteArray replyPdu(quint8 function, const ModbusResult& result);

} // namespace Gateway
