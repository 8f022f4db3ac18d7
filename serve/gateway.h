// What a Modbus gateway makes of a request and of the bus's answer: which
// requests go on the bus, and the exception a client gets when the bus
// could not answer for the module.
//
// The bus carries what the module does: reads of holding registers (0x03)
// and writes of one (0x06) or many (0x10). Reads of input registers (0x04)
// are offered for the temperatures alone, as SCADA packages look for measured
// values there: they go on the bus as reads of the same holding registers,
// and the reply comes back under 0x04. Anything else is refused without
// touching the bus, where it would only cost a time-out. The exception codes
// are Modbus's (modbus.h), the lengths of requests ModbusFraming's.
#pragma once

#include "modbusclient.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <variant>

namespace Gateway {

// Reads of input registers: the temperatures, as function 03 has them.
constexpr quint8 kReadInput = 0x04;

bool carried(quint8 function);
bool writes(quint8 function);

// Whether a request of function to unit is refused as a write the client may
// not make: every write when mayWrite is false, and a write to unit 0 always,
// as it would reach every module on the line at once and none would answer.
bool refusedWrite(quint8 unit, quint8 function, bool mayWrite);

// The request unit and pdu ask of the bus, or the exception code that
// answers them at once. mayWrite false refuses writes.
std::variant<ModbusRequest, quint8> request(quint8 unit, QByteArrayView pdu, bool mayWrite);

// An exception PDU: the function with its high bit set, and the code.
QByteArray exceptionPdu(quint8 function, quint8 code);

// The PDU that answers a request of function, from its result on the bus:
// the module's own reply (normal or exception) without station and CRC, or
// the gateway's exception when there was no usable reply.
QByteArray replyPdu(quint8 function, const ModbusResult& result);

} // namespace Gateway
