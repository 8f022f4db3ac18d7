// Takes an adapter's echo out of what a port receives.
//
// Many two-wire RS-485 adapters keep their receiver on while they send, so
// every request comes straight back, ahead of the module's reply. The echo
// is exactly the bytes sent, so it is recognised by its bytes and dropped
// before anyone reads the line; an echo is never an answer.
//
// Whether an adapter echoes is learned from the traffic, never assumed:
// - A copy of a read (or of a 16 write, whose reply is shorter than the
//   request) can only be an echo: the module's reply to it differs.
// - A single-register write (06) is answered with its own bytes, so its copy
//   may be the echo or the reply. Once the port is known either way, that
//   decides. On a port not known yet, timing decides: the echo starts while
//   the request is still going out, a reply only after the request's last
//   byte and the module's turnaround. A copy whose first byte arrived at
//   least two milliseconds (the grain of the two ticks compared) before the
//   request could have left the adapter is the echo; any other is taken for
//   the reply, and a second copy after it shows the first was the echo (the
//   module's reply has the same bytes, so nothing is lost by taking the
//   first). Where the arrival time is unknown, or the request's time on the
//   line is shorter than that grain (from about 38400 bit/s for an 8-byte
//   write), or the adapter holds the echo back for longer than the request
//   takes (a USB latency timer), such a lone copy on a fresh port is taken
//   for the reply.
//
// Only bytes that may be the echo are looked at: on a port known to echo,
// the first bytes after each request; on any other, those that start
// arriving before the request has left the adapter plus kEchoSlackMs (a
// USB adapter's latency timer, 16 ms on FTDI chips unless lowered). Where
// the port layer cannot tell when bytes arrived, a port not known to echo
// is left as it is.
//
// Up to three stray bytes (a floating bus, an adapter enabling its driver:
// fewer than the shortest frame) may come before the echo; they are left in
// the stream.
#pragma once

#include <QByteArray>
#include <QtGlobal>

class EchoCanceller {
public:
    enum class Echo { Unknown, Yes, No };
    static constexpr int kMaxLeadingStray = 3;
    static constexpr int kEchoSlackMs = 20;
    static constexpr int kTickGrainMs = 2;

    Echo echo() const { return echo_; }
    // What the port is known to do, as learned on it before (a port opened
    // again behind the same adapter).
    void setEcho(Echo echo) { echo_ = echo; }

    // A frame went out, starting at sentTick; its last bit leaves the adapter
    // wireMs later (0: unknown).
    void sent(const QByteArray& frame, qint32 sentTick, double wireMs);

    // Bytes read from the port, the first of which arrived at arrivedTick
    // (arrivalKnown false: some time before now). Returns those that are not
    // echo, in order; bytes that may still turn out to be the echo are held
    // back until they do or do not.
    QByteArray filter(const QByteArray& bytes, qint32 arrivedTick, bool arrivalKnown);

    // Forgets the frame sent and any bytes held back: the line was cleared,
    // or the port closed.
    void drop();

    // Bytes held back as the start of an echo that has not come whole.
    bool holding() const { return !held_.isEmpty(); }
    // When the last of them arrived.
    qint32 heldTick() const { return heldTick_; }
    // Gives up on the echo: the bytes held back, to hand on as they came (a
    // line that fell quiet part way through the request's bytes).
    QByteArray release();

private:
    // Whether the module answers this frame with the same bytes: a
    // single-register write (or a coil write) answers with its request.
    static bool answersWithItself(const QByteArray& frame);
    // A whole copy of the frame came (held_ holds it): drop it, or hand it on.
    QByteArray wholeCopy();

    Echo echo_ = Echo::Unknown;
    QByteArray frame_; // what was sent; empty: no echo expected
    qint32 sentTick_ = 0;
    double wireMs_ = 0;
    QByteArray held_;     // bytes that match the start of frame_ so far
    qint32 copyTick_ = 0; // when the first of them arrived
    bool copyTimed_ = false;
    qint32 heldTick_ = 0;     // when the last of them arrived
    bool looked_ = false;     // whether the bytes after the request may be its echo was decided
    int strayPassed_ = 0;     // bytes before the copy handed on as they are
    bool secondCopy_ = false; // a copy was handed on as the reply; a second is the echo's proof
};
