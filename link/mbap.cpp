/*
 * Cuts Modbus TCP frames out of a byte stream and converts between them and RTU frames, keeping no
 * state between calls. The caller owns the buffer, appends what arrives and repeats take while it
 * returns Frame.
 */
#include "mbap.h"

#include "framecodec.h"
#include "modbus.h"

namespace Mbap {

Take take(QByteArray& buffer, Frame& frame) {
    if (buffer.size() < 6)
        return Take::NeedMore;
    const int length = Modbus::wordAt(buffer, 4);
    // Checked before the body is waited for; on Bad the buffer stays as it was, for the caller to
    // drop.
    if (Modbus::wordAt(buffer, 2) != 0 || length < kMinLength || length > kMaxLength)
        return Take::Bad;
    // The length counts from the unit id: 6 makes 12 bytes in all, 5 of them PDU.
    const int total = 6 + length;
    if (buffer.size() < total)
        return Take::NeedMore;
    frame.transaction = Modbus::wordAt(buffer, 0);
    frame.unit = quint8(buffer[6]);
    frame.pdu = buffer.mid(kHeaderLength, total - kHeaderLength);
    buffer.remove(0, total);
    return Take::Frame;
}

QByteArray frame(quint16 transaction, quint8 unit, const QByteArray& pdu) {
    QByteArray bytes;
    FrameCodec::AppendWord(bytes, transaction);
    FrameCodec::AppendWord(bytes, 0);
    FrameCodec::AppendWord(bytes, quint16(1 + pdu.size()));
    bytes.append(char(unit));
    bytes.append(pdu);
    return bytes;
}

std::optional<Frame> fromRtu(QByteArrayView rtu, quint16 transaction) {
    // Station, function and the two CRC bytes at least; a PDU no longer than
    // the length field can count.
    const qsizetype pduLength = rtu.size() - 3;
    // At most 256 bytes pass, so the qint16 cast below keeps the size.
    if (pduLength < 1 || pduLength > kMaxLength - 1)
        return std::nullopt;
    const QByteArray bytes = rtu.toByteArray();
    if (!FrameCodec::CheckCRC(bytes, qint16(bytes.size())))
        return std::nullopt;
    return Frame{transaction, quint8(bytes[0]), bytes.mid(1, pduLength)};
}

QByteArray toRtu(const Frame& frame) {
    return FrameCodec::WithCRC(char(frame.unit) + frame.pdu);
}

quint8 noAnswerException(QByteArrayView pdu) {
    if (pdu.size() != 2 || !(quint8(pdu[0]) & 0x80))
        return 0;
    const quint8 code = quint8(pdu[1]);
    return code == kPathUnavailable || code == kTargetNoResponse ? code : 0;
}

} // namespace Mbap
