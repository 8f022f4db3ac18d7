/*
 * Buffers the line's bytes across calls and hands back each request once its full length is in,
 * dropping a fragment that a long silence has ended.
 */
#include "requestframer.h"

#include "modbusframing.h"

#include <algorithm>
#include <cmath>

qint64 RequestFramer::gapFor(qint32 rate, int bitsPerByte) {
    if (rate <= 0)
        return kGapFloorMs;
    const auto gap = qint64(std::ceil(3.5 * bitsPerByte * 1000.0 / rate));
    return std::max(gap, kGapFloorMs);
}

RequestFramer::Result RequestFramer::feed(const QByteArray& bytes, qint64 nowMs) {
    Result result;
    if (bytes.isEmpty())
        return result;
    if (!buffer_.isEmpty() && nowMs - lastByteMs_ > gapMs_) {
        result.discarded = buffer_;
        buffer_.clear();
    }
    lastByteMs_ = nowMs;
    buffer_.append(bytes);
    // The length is asked for again after each cut, as another request may follow; an unfinished
    // rest waits in buffer_.
    for (qsizetype length = ModbusFraming::requestFrameLength(buffer_);
         length > 0 && buffer_.size() >= length;
         length = ModbusFraming::requestFrameLength(buffer_)) {
        result.requests.append(buffer_.left(length));
        buffer_.remove(0, length);
    }
    return result;
}
