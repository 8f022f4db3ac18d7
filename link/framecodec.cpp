/*
 * Turns spaced hex text into request bytes and puts the Modbus checksum on them or verifies it.
 * BuildFrame runs the whole path: GetByteArrForHexString trims and splits the text, parseHexByte
 * converts each piece, and WithCRC appends what GetCRC computes. One bad piece fails the whole
 * text, so a partial frame never comes out.
 */
#include "framecodec.h"

#include "modbus.h"

#include <QList>

namespace FrameCodec {

namespace {

// Only the running value is limited, not the number of digits: "00F" gives 15, while "100" reaches
// 256 at its third digit and gives nothing.
std::optional<quint8> parseHexByte(QStringView piece) {
    if (piece.isEmpty())
        return std::nullopt;
    unsigned value = 0;
    for (QChar c : piece) {
        const int digit = (c >= u'0' && c <= u'9')   ? c.unicode() - u'0'
                          : (c >= u'A' && c <= u'F') ? c.unicode() - u'A' + 10
                          : (c >= u'a' && c <= u'f') ? c.unicode() - u'a' + 10
                                                     : -1;
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + unsigned(digit);
        if (value > 0xFF) // checked per digit, so long tokens cannot overflow
            return std::nullopt;
    }
    return quint8(value);
}

QStringView trimSpaces(QStringView text) {
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text[first] == u' ')
        ++first;
    while (last > first && text[last - 1] == u' ')
        --last;
    return text.sliced(first, last - first);
}

} // namespace

std::optional<QByteArray> GetByteArrForHexString(QStringView inHexString, QStringView Delimiter) {
    const QStringView text = trimSpaces(inHexString);
    if (text.isEmpty())
        return std::nullopt;

    QByteArray bytes;
    // An empty Delimiter makes the whole text one piece. Empty parts are kept so that a double
    // space fails in parseHexByte instead of being skipped.
    const auto pieces =
        Delimiter.isEmpty() ? QList<QStringView>{text} : text.split(Delimiter, Qt::KeepEmptyParts);
    bytes.reserve(pieces.size());
    for (QStringView piece : pieces) {
        const auto value = parseHexByte(piece);
        if (!value)
            return std::nullopt;
        bytes.append(char(*value));
    }
    return bytes;
}

void GetCRC(const QByteArray& Data, qint16 Nums, quint8& crcL, quint8& crcH) {
    const qsizetype count = qMin<qsizetype>(Nums, Data.size());
    qint32 reg = 0xFFFF;
    for (qsizetype i = 0; i < count; ++i) {
        // Where char is signed, a byte of 0x80 or more would sign-extend into the register's upper
        // bits without the cast.
        reg ^= quint8(Data[i]);
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 1) ? (reg >> 1) ^ 0xA001 : reg >> 1;
    }
    crcL = quint8(reg % 256);
    crcH = quint8(reg / 256);
}

bool CheckCRC(const QByteArray& Data, qint16 Nums) {
    if (Nums < 3 || Nums > Data.size())
        return false;
    quint8 crcL = 0;
    quint8 crcH = 0;
    GetCRC(Data, qint16(Nums - 2), crcL, crcH);
    return crcL == quint8(Data[Nums - 2]) && crcH == quint8(Data[Nums - 1]);
}

QString GetHEXString(const QByteArray& bData) {
    return QString::fromLatin1(bData.toHex(' ').toUpper());
}

std::optional<QByteArray> BuildFrame(QStringView commandText) {
    auto frame = GetByteArrForHexString(commandText, u" ");
    if (!frame)
        return std::nullopt;
    const qsizetype n = frame->size();
    // The longest text accepted gives 32765 bytes; with the CRC that is 32767, the most that the
    // qint16 count of CheckCRC can cover.
    if (n > 32767 - 2) // the CRC count is 16-bit; no real request comes near it
        return std::nullopt;
    return WithCRC(*frame);
}

QByteArray WithCRC(QByteArray bytes) {
    quint8 crcL = 0;
    quint8 crcH = 0;
    GetCRC(bytes, qint16(qMin<qsizetype>(bytes.size(), 32767)), crcL, crcH);
    bytes.append(char(crcL));
    bytes.append(char(crcH));
    return bytes;
}

void AppendWord(QByteArray& frame, quint16 value) {
    Modbus::appendWord(frame, value);
}

} // namespace FrameCodec
