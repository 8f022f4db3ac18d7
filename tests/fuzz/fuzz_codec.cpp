// libFuzzer target: the frame codec on arbitrary text and bytes. Besides
// memory errors it checks what must always hold: a built frame carries its
// own CRC, and the hex text of any bytes parses back to those bytes.
#include "framecodec.h"
#include "fuzzcheck.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    // As a command text, typed or built, with the usual and an odd delimiter.
    const QString text = QString::fromLatin1(bytes);
    (void)FrameCodec::GetByteArrForHexString(text, u" ");
    (void)FrameCodec::GetByteArrForHexString(text, u",;");
    if (const auto frame = FrameCodec::BuildFrame(text)) {
        require(frame->size() >= 3);
        require(FrameCodec::CheckCRC(*frame, qint16(frame->size())));
    }

    // As bytes off the line, with a count from the first two bytes (which may
    // lie about the length, or be negative).
    const QString hex = FrameCodec::GetHEXString(bytes);
    require(hex.size() == (size == 0 ? 0 : qsizetype(size) * 3 - 1));
    if (size > 0)
        require(FrameCodec::GetByteArrForHexString(hex, u" ").value_or(QByteArray()) == bytes);
    const qint16 nums = size >= 2 ? qint16(quint16(data[0]) << 8 | data[1]) : qint16(size);
    quint8 lo = 0;
    quint8 hi = 0;
    FrameCodec::GetCRC(bytes, nums, lo, hi);
    (void)FrameCodec::CheckCRC(bytes, nums);
    if (size <= 32767)
        (void)FrameCodec::CheckCRC(bytes, qint16(size));
    return 0;
}
