/*
 * Turns reply bytes into register values and display text; RegisterBytes picks the byte pair that
 * byte_to_Integer then makes signed.
 */
#include "replytext.h"

#include "modbus.h"
#include "modulecodes.h"
#include "moduleregisters.h"

#include <QCoreApplication>

namespace ReplyText {

QString TemperatureText(int tenths) {
    return tenths == ModuleRegisters::kErrorValue ? QCoreApplication::translate("ReplyText", "错误")
                                                  : ModuleCodes::tenthsText(tenths);
}

void byte_to_Integer(float& destination, quint8 high, quint8 low) {
    qint32 v = high * 256 + low;
    // Upper half of the range is negative: bytes FF 38 give 65336, which becomes -200.
    if (v > 32767)
        v -= 65536;
    destination = float(v);
}

QString HexByte(int value) {
    return QStringLiteral("%1").arg(value & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
}

std::optional<std::pair<quint8, quint8>> RegisterBytes(const QByteArray& reply, int highPos) {
    if (reply.size() < 2 || (quint8(reply[1]) & Modbus::kExceptionFlag))
        return std::nullopt;
    const qsizetype dataEnd = reply.size() - 2; // the CRC's two bytes follow the data
    // Station, function and byte count fill positions 0 to 2; in a 7-byte reply dataEnd is 5, so
    // only highPos 3 passes.
    if (highPos < 3 || highPos + 1 >= dataEnd)
        return std::nullopt;
    return std::make_pair(quint8(reply[highPos]), quint8(reply[highPos + 1]));
}

} // namespace ReplyText
