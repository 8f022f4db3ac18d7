// Cuts the byte stream from the line into requests, the way a Modbus RTU
// slave does: a request is complete as soon as it has its full length (see
// ModbusFraming::requestFrameLength: 16 carries its byte count in byte 6,
// every other function, unknown ones too, is 8 bytes), and a silence longer
// than the inter-frame gap throws away a request begun before it.
#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

class RequestFramer {
public:
    // 3.5 character times is 4 ms at 9600 bit/s, far below what a busy PC can
    // promise between two writes of one frame: the floor keeps scheduling
    // hiccups from splitting requests. It does not slow whole requests down,
    // which are taken the moment they have their length: velkor-cli and the
    // console's dialogs send their next request a frame gap after a reply,
    // and a bus scan its next probe right after a silent station's wait.
    // What it costs: a request that starts within the floor after a fragment
    // (a request cut short, noise) is taken together with it and lost too.
    static constexpr qint64 kGapFloorMs = 50;

    // The gap for a line: 3.5 characters of bitsPerByte bits at rate, at
    // least kGapFloorMs.
    static qint64 gapFor(qint32 rate, int bitsPerByte);

    explicit RequestFramer(qint64 gapMs = kGapFloorMs) : gapMs_(gapMs) {}

    void setGap(qint64 gapMs) { gapMs_ = gapMs; }

    struct Result {
        QList<QByteArray> requests; // complete, CRC not checked
        QByteArray discarded;       // a partial request the gap threw away
    };

    // Takes the bytes that arrived at nowMs (a steady clock in milliseconds).
    Result feed(const QByteArray& bytes, qint64 nowMs);

    const QByteArray& partial() const { return buffer_; }

private:
    QByteArray buffer_;
    qint64 lastByteMs_ = 0;
    qint64 gapMs_;
};
