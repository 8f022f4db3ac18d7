#include "replytext.h"

#include "global.h"

#include <cmath>

namespace ReplyText {

std::optional<qint64> RoundedEntry(const QString& entry, double scale, qint64 min, qint64 max) {
    bool ok = false;
    const double number = entry.trimmed().toDouble(&ok) * scale;
    // The range test comes before the conversion to an integer: 1e300 must
    // not wrap into range.
    if (!ok || !std::isfinite(number) || number < double(min) - 0.5 || number > double(max) + 0.5)
        return std::nullopt;
    const qint64 n = Global::RoundHalfEven(number);
    if (n < min || n > max)
        return std::nullopt;
    return n;
}

std::optional<QString> StationPrefix(const QString& slaveaddr) {
    const auto station = RoundedEntry(slaveaddr, 1.0, 0, 255);
    if (!station)
        return std::nullopt;
    return HexByte(int(*station));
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
