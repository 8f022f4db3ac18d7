#include "replytext.h"

#include "global.h"

#include <cmath>

namespace ReplyText {

std::optional<QString> StationPrefix(const QString& slaveaddr) {
    bool ok = false;
    const double number = slaveaddr.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(number))
        return std::nullopt;
    const qint64 station = Global::RoundHalfEven(number);
    if (station < 0 || station > 255)
        return std::nullopt;
    return HexByte(int(station));
}

QString TenthsText(int tenths) {
    const int whole = std::abs(tenths) / 10;
    const int tenth = std::abs(tenths) % 10;
    QString text = tenths < 0 ? QStringLiteral("-") : QString();
    text += QString::number(whole);
    if (tenth != 0)
        text += u'.' + QString::number(tenth);
    return text;
}

QString TemperatureText(int tenths) {
    return tenths == kErrorValue ? QStringLiteral("错误") : TenthsText(tenths);
}

void byte_to_Integer(float& destination, quint8 high, quint8 low) {
    qint32 v = high * 256 + low;
    if (v > 32767)
        v -= 65536;
    destination = float(v);
}

QString HexByte(int value) {
    return QStringLiteral("%1").arg(value & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
}

std::optional<std::pair<quint8, quint8>> RegisterBytes(const QByteArray& reply, int highPos) {
    if (reply.size() < 2 || (quint8(reply[1]) & 0x80))
        return std::nullopt;
    const qsizetype dataEnd = reply.size() - 2; // the CRC's two bytes follow the data
    if (highPos < 3 || highPos + 1 >= dataEnd)
        return std::nullopt;
    return std::make_pair(quint8(reply[highPos]), quint8(reply[highPos + 1]));
}

} // namespace ReplyText
