// The one rule for a reply that comes after its request was given up on.
//
// An RTU reply carries no request id: a reply that comes late looks like
// the answer to whatever was sent next, by content too when the next request
// reads as many registers of the same station. So once a request is given up
// on, the line takes no new request until it has been quiet for the window;
// every byte that comes meanwhile is late, logged as such and decoded for no
// one, and starts the quiet afresh. A line that never falls quiet is given up
// on after kStuckMs: the owner says so rather than send into it.
//
// A reply later than the window after the last byte (or after giving up)
// cannot be told from the next request's: no master of a protocol without
// request ids can.
//
// No clock of its own: the caller passes the tick count (which wraps).
#pragma once

#include <QtGlobal>

class LateReplyWindow {
public:
    // How long the line must stay quiet after a request was given up on.
    // Modules that turn round slowly answer a second or so late; at 300 bit/s
    // a reply of eight registers alone takes 770 ms.
    static constexpr int kDefaultMs = 1000;
    // A line that keeps carrying bytes this long after a give-up is not
    // waited for any longer.
    static constexpr int kStuckMs = 10'000;

    // A request was given up on at now: the line owes a reply until it has
    // been quiet for windowMs (a longer window in force is kept). 0 owes
    // nothing: for requests whose replies tell themselves apart.
    void gaveUp(qint32 now, int windowMs);
    // A reply may still come until tick (a request given up on was answered
    // late once, and later attempts may be as late): the line owes it until
    // then, and is then quiet for the window as well.
    void owe(qint32 now, qint32 untilTick);
    // Bytes came at now. True when they are late: a reply was owed.
    bool bytesCame(qint32 now);
    // Whether the line still owes a late reply at now.
    bool owed(qint32 now) const;
    // Milliseconds from now until the line is clear; 0 when it is.
    int msUntilClear(qint32 now) const;
    // Bytes have kept coming for kStuckMs since the give-up.
    bool stuck(qint32 now) const;
    // A line opened afresh owes nothing.
    void reset() { owed_ = false; }

private:
    static qint32 elapsed(qint32 from, qint32 to) { return qint32(quint32(to) - quint32(from)); }

    bool owed_ = false;
    qint32 gaveUpAt_ = 0;
    qint32 quietSince_ = 0;
    qint32 until_ = 0; // owed at least until then
    int windowMs_ = 0;
};
