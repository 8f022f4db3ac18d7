#include "echocanceller.h"

#include <utility>

void EchoCanceller::sent(const QByteArray& frame, qint32 sentTick, double wireMs) {
    drop();
    frame_ = frame;
    sentTick_ = sentTick;
    wireMs_ = wireMs;
}

void EchoCanceller::drop() {
    frame_.clear();
    held_.clear();
    copyTimed_ = false;
    strayPassed_ = 0;
    secondCopy_ = false;
    looked_ = false;
}

QByteArray EchoCanceller::release() {
    frame_.clear();
    return std::exchange(held_, {});
}

bool EchoCanceller::answersWithItself(const QByteArray& frame) {
    // station, function, address, value, CRC: the reply to 05 and 06 is the
    // request itself.
    return frame.size() == 8 && (frame[1] == 0x05 || frame[1] == 0x06);
}

QByteArray EchoCanceller::filter(const QByteArray& bytes, qint32 arrivedTick, bool arrivalKnown) {
    if (frame_.isEmpty())
        return bytes;
    if (!looked_) {
        looked_ = true;
        // An echo starts as the request goes out; only a USB adapter's
        // latency holds it back.
        const qint32 elapsed = qint32(quint32(arrivedTick) - quint32(sentTick_));
        const bool early = arrivalKnown && elapsed <= wireMs_ + kEchoSlackMs;
        if (echo_ != Echo::Yes && !early) {
            frame_.clear();
            return bytes;
        }
    }
    QByteArray kept;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (frame_.isEmpty()) {
            kept += bytes.mid(i);
            break;
        }
        const char byte = bytes[i];
        if (byte == frame_[held_.size()]) {
            if (held_.isEmpty()) {
                // The copy starts here; bytes of an earlier read came earlier.
                copyTick_ = arrivedTick;
                copyTimed_ = arrivalKnown;
            }
            held_ += byte;
            heldTick_ = arrivedTick;
            if (held_.size() == frame_.size())
                kept += wholeCopy();
            continue;
        }
        if (held_.isEmpty() && !secondCopy_ && strayPassed_ < kMaxLeadingStray) {
            // A stray byte before the echo, or the start of a reply.
            kept += byte;
            ++strayPassed_;
            continue;
        }
        // Not a copy: what came first was no echo. A reply comes only after
        // the echo, so an adapter whose first bytes back are not the request
        // does not echo. What was held back is handed on as it came.
        if (!secondCopy_)
            echo_ = Echo::No;
        kept += held_;
        kept += bytes.mid(i);
        frame_.clear();
        held_.clear();
        break;
    }
    return kept;
}

QByteArray EchoCanceller::wholeCopy() {
    const QByteArray copy = std::exchange(held_, {});
    if (secondCopy_) {
        // The module's reply after a copy taken for it: that copy was the
        // echo. The bytes are the same, so the one handed on stands.
        echo_ = Echo::Yes;
        frame_.clear();
        return {};
    }
    bool echo = true;
    if (answersWithItself(frame_)) {
        if (echo_ != Echo::Unknown) {
            echo = echo_ == Echo::Yes;
        } else {
            // Whether the copy started while the request was still going
            // out. Both times are whole ticks of a millisecond, so they may
            // be off by one each way: two ticks clear of the request's end.
            const qint32 elapsed = qint32(quint32(copyTick_) - quint32(sentTick_));
            echo = copyTimed_ && wireMs_ > 0 && elapsed + kTickGrainMs < wireMs_;
        }
    }
    if (echo) {
        echo_ = Echo::Yes;
        frame_.clear(); // what follows is the module's
        return {};
    }
    if (echo_ == Echo::Unknown)
        secondCopy_ = true; // a copy of the same bytes may follow: then this was the echo
    else
        frame_.clear();
    return copy;
}
