// How long Modbus frames of the functions the module answers are: what a
// master needs to know when a reply is whole, what a slave needs to cut
// requests out of the byte stream, and what a gateway needs to check a PDU.
//
// A PDU is the function code and what follows it; an RTU frame (ADU) puts the
// station byte in front and the CRC-16 (two bytes) behind it.
#pragma once

#include <QByteArrayView>
#include <QtGlobal>

namespace ModbusFraming {

// Station byte and CRC around a PDU on an RTU line.
constexpr int kRtuOverhead = 3;
// An exception: function | 0x80 and the code.
constexpr int kExceptionPduLength = 2;
constexpr int kExceptionFrameLength = kExceptionPduLength + kRtuOverhead;
// A request of 03 or 06 on the line: station, function, address, count or
// value, CRC.
constexpr int kFixedRequestFrameLength = 8;

// The length of a request's PDU (function first), from as much of it as pdu
// holds: 0 while that is too little to tell (a write of many registers has
// its byte count sixth), -1 for a function other than 03, 06 and 16.
int requestPduLength(QByteArrayView pdu);

// The length of the RTU request that frame begins, CRC included, from as
// much of it as frame holds: 0 while that is too little to tell. A slave
// frames any function but 16 as 8 bytes, the size of 03 and 06 (and of every
// other fixed-size request of the standard's first six functions).
qsizetype requestFrameLength(QByteArrayView frame);

// The length of the normal reply PDU to function with count registers (a
// read's count; a write of many echoes its count): 2 + 2n for 03, 5 for 06
// and 16. -1 for another function.
int replyPduLength(quint8 function, int count);
// The same, as an RTU frame.
int replyFrameLength(quint8 function, int count);

// How long the RTU reply that begins with head will be, for a request of
// function and count: an exception once its function byte says so, the
// normal reply's length before that.
int expectedReplyFrameLength(QByteArrayView head, quint8 function, int count);

} // namespace ModbusFraming
