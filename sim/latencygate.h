// The latency timer of a USB serial adapter, between the line and the
// master. Such an adapter does not hand each byte to the PC as it comes off
// the line: it gathers them and sends them in one USB packet when its timer
// runs out (16 ms by default on FTDI chips). The master sees the bytes in
// bursts at least one period apart: a byte after a quiet spell goes at once,
// those that follow wait until a period after that burst and then go
// together.
//
// The gate holds every byte due to the master with the moment it is ready
// (off the line, or echoed at once) in the order of those moments. It has
// no clock: the server says what time it is, so the timing can be tried in
// virtual time.
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <deque>
#include <optional>

class LatencyGate {
public:
    // periodNs 0: no timer, each byte goes the moment it is ready.
    explicit LatencyGate(qint64 periodNs = 0) : periodNs_(periodNs) {}

    // Queues bytes, the first ready at firstReadyNs and each next one
    // spacingNs later (bytes paced on the line), behind every byte ready by
    // then and ahead of those ready later: an echo queued now overtakes the
    // reply bytes still on their way.
    void put(const QByteArray& bytes, qint64 firstReadyNs, qint64 spacingNs = 0);

    // When the next burst may go: the moment its first byte is ready, or a
    // period after the last burst if that is later; -1 with nothing queued.
    qint64 nextBurstNs() const;

    struct Burst {
        QByteArray bytes;  // empty: nothing may go yet
        qint64 heldNs = 0; // how long the first of them waited
    };
    // The burst that goes at nowNs: every byte ready by then, once nowNs has
    // reached nextBurstNs(); nothing before. The next period counts from
    // nowNs, so a late call never brings two bursts closer together.
    Burst take(qint64 nowNs);

    qsizetype size() const { return qsizetype(queued_.size()); }
    // Drops what is queued; the timer runs on.
    void clear() { queued_.clear(); }

private:
    struct Queued {
        char byte;
        qint64 readyNs;
    };

    qint64 periodNs_;
    std::deque<Queued> queued_; // by readyNs, in the order put at equal moments
    std::optional<qint64> lastBurstNs_;
};
