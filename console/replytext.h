// Texts and numbers of the request engine: the station byte of a command,
// register values and how the window shows them.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace ReplyText {

// "错误" for the error value, otherwise the tenths text.
QString TemperatureText(int tenths);

// destination = the signed 16-bit value of high and low.
void byte_to_Integer(float& destination, quint8 high, quint8 low);

// Two upper-case hex digits of a byte.
QString HexByte(int value);

// The register whose high byte stands at highPos of a reply, if it lies wholly
// in the reply's data (before the two CRC bytes) and the reply is no Modbus
// exception (function byte with bit 7 set).
std::optional<std::pair<quint8, quint8>> RegisterBytes(const QByteArray& reply, int highPos);

} // namespace ReplyText
