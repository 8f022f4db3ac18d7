/*
 * Keeps the queue sorted by ready time, so the front byte alone settles when the next burst may
 * go, and a burst is a run cut from the front.
 */
#include "latencygate.h"

#include <algorithm>

void LatencyGate::put(const QByteArray& bytes, qint64 firstReadyNs, qint64 spacingNs) {
    qint64 readyNs = firstReadyNs;
    for (const char byte : bytes) {
        // Most bytes go behind everything queued: only an echo overtakes.
        if (queued_.empty() || queued_.back().readyNs <= readyNs) {
            queued_.push_back({byte, readyNs});
        } else {
            // upper_bound lands behind equal moments: with 10, 20 and 30 queued, another 20 goes
            // just before the 30.
            const auto at = std::upper_bound(
                queued_.begin(), queued_.end(), readyNs,
                [](qint64 ns, const Queued& queued) { return ns < queued.readyNs; });
            queued_.insert(at, {byte, readyNs});
        }
        readyNs += spacingNs;
    }
}

qint64 LatencyGate::nextBurstNs() const {
    if (queued_.empty())
        return -1;
    const qint64 ready = queued_.front().readyNs;
    return lastBurstNs_ ? std::max(ready, *lastBurstNs_ + periodNs_) : ready;
}

LatencyGate::Burst LatencyGate::take(qint64 nowNs) {
    Burst burst;
    const qint64 next = nextBurstNs();
    if (next < 0 || nowNs < next)
        return burst;
    // next is never earlier than the front's readyNs, so heldNs cannot be negative and the burst
    // gets at least one byte.
    burst.heldNs = nowNs - queued_.front().readyNs;
    auto end = queued_.begin();
    for (; end != queued_.end() && end->readyNs <= nowNs; ++end)
        burst.bytes.append(end->byte);
    queued_.erase(queued_.begin(), end);
    lastBurstNs_ = nowNs;
    return burst;
}
