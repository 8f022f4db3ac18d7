#include "simserver.h"

#include "framecodec.h"
#include "simtransport.h"

#include <QStringList>
#include <QTime>

#include <algorithm>
#include <cstdio>

namespace {

// A flood can be far more than the pty takes at once: it is written in
// pieces, and a transport that stays full this long has nobody reading it.
constexpr qsizetype kWriteChunk = 4096;
constexpr int kRetryMs = 5;
constexpr qint64 kStallNs = 2'000'000'000;
// A burst longer than this is logged by the first half of it and its size.
constexpr qsizetype kLoggedBytes = 64;

QString loggable(const QByteArray& bytes) {
    if (bytes.size() <= kLoggedBytes)
        return FrameCodec::GetHEXString(bytes);
    return QStringLiteral("%1 ... (%2 bytes)")
        .arg(FrameCodec::GetHEXString(bytes.left(kLoggedBytes / 2)))
        .arg(bytes.size());
}

} // namespace

SimServer::SimServer(ModuleBus& bus, SimTransport& transport, const ServeOptions& options,
                     QObject* parent)
    : QObject(parent), bus_(bus), transport_(transport), options_(options), framer_(bus.gapMs()),
      gate_(qint64(options.usbLatencyMs) * 1'000'000),
      adapter_(options.echo, options.adapterGlitch) {
    clock_.start();
    pacer_.setSingleShot(true);
    pacer_.setTimerType(Qt::PreciseTimer);
    connect(&pacer_, &QTimer::timeout, this, &SimServer::sendDue);
    connect(&transport_, &SimTransport::readable, this, &SimServer::onReadable);
    connect(&transport_, &SimTransport::peerChanged, this, &SimServer::forgetPeer);
    connect(&transport_, &SimTransport::note, this, [this](const QString& text) { log(text); });
}

SimServer::~SimServer() = default;

void SimServer::log(const QString& text) const {
    if (!options_.verbose)
        return;
    const QByteArray line =
        (QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz ")) + text + u'\n')
            .toLocal8Bit();
    fputs(line.constData(), stderr);
    fflush(stderr);
}

void SimServer::onReadable() {
    const QByteArray bytes = transport_.take();
    if (bytes.isEmpty())
        return;
    const qint64 nowNs = clock_.nsecsElapsed();
    const int glitches = adapter_.send(bytes, nowNs, adapterByteNs(), gate_);
    for (int i = 0; i < glitches; ++i)
        log(QStringLiteral("-- --adapter-glitch: 00 as the driver went off"));
    if (options_.echo)
        log(QStringLiteral("-- echo %1").arg(loggable(bytes)));
    const qint64 nowMs = nowNs / 1'000'000;
    const RequestFramer::Result result = framer_.feed(bytes, nowMs);
    if (!result.discarded.isEmpty())
        log(QStringLiteral("-- dropped fragment %1")
                .arg(FrameCodec::GetHEXString(result.discarded)));
    for (const QByteArray& request : result.requests)
        handle(request, nowMs);
    sendDue();
}

qint64 SimServer::adapterByteNs() const {
    if (!options_.pacing)
        return 0;
    // The port's own rate and stop bits; its parity is not to be read (see
    // ModuleBus::handle), and counts as none.
    const HeardLine heard = transport_.line();
    if (const auto* wire = std::get_if<WireLine>(&heard); wire && wire->rate > 0)
        return qint64(wire->twoStopBits ? 11 : 10) * 1'000'000'000 / wire->rate;
    const LineSettings line = bus_.size() > 0 ? bus_.module(0).line() : LineSettings{};
    return qint64(line.bitsPerByte()) * 1'000'000'000 / line.rate;
}

void SimServer::handle(const QByteArray& request, qint64 nowMs) {
    log(QStringLiteral("<- %1").arg(FrameCodec::GetHEXString(request)));
    const ModuleBus::Delivery delivery = bus_.handle(request, nowMs, transport_.line());
    for (const QString& note : delivery.notes)
        log(note);
    if (delivery.out.bursts.isEmpty()) {
        if (!delivery.out.note.isEmpty())
            log(QStringLiteral("-- silent: %1").arg(delivery.out.note));
    } else {
        queueReply(delivery, request.size());
    }
    for (const QString& restart : delivery.restarts)
        log(restart);
    if (!delivery.restarts.isEmpty())
        framer_.setGap(bus_.gapMs());
}

void SimServer::queueReply(const ModuleBus::Delivery& delivery, qsizetype requestBytes) {
    const ReplyFaults::Outgoing& out = delivery.out;
    const LineSettings& line = delivery.pace;
    const qint64 now = clock_.nsecsElapsed();
    const qint64 lineByteNs = qint64(line.bitsPerByte()) * 1'000'000'000 / line.rate;
    const qint64 byteNs = options_.pacing ? lineByteNs : 0;
    // The master writes a request into the pty all at once, but a module
    // hears it only once its last byte has crossed the line, at the rate the
    // module listens at: the turnaround counts from there.
    const qint64 crossingNs =
        requestBytes * (options_.pacing || options_.requestCrossesLine ? lineByteNs : 0);
    qint64 due = now + crossingNs + qint64(delivery.turnaroundMs + out.lateMs) * 1'000'000;
    // A reply queued behind another (requests sent back to back) waits for
    // it, and none starts while the master's adapter still sends: the line
    // has one driver at a time.
    due = std::max({due, lineFreeNs_, adapter_.sendingUntilNs()});
    QStringList shown;
    for (qsizetype i = 0; i < out.bursts.size(); ++i) {
        // The gap is what the console sees between the two bytes arriving;
        // never less than the pacing, so that a gap of 0 is no gap at all.
        if (i > 0) {
            due += std::max<qint64>(qint64(out.gapMs) * 1'000'000 - byteNs, 0);
            shown << QStringLiteral("| %1 ms |").arg(out.gapMs);
        }
        // A byte reaches the adapter when its last bit has left the line.
        gate_.put(out.bursts[i], due + byteNs, byteNs);
        due += out.bursts[i].size() * byteNs;
        shown << loggable(out.bursts[i]);
    }
    lineFreeNs_ = due;
    log(QStringLiteral("-> %1%2").arg(
        shown.join(u' '), out.note.isEmpty() ? QString() : QStringLiteral("  (%1)").arg(out.note)));
}

void SimServer::sendDue() {
    const qint64 now = clock_.nsecsElapsed();
    if (adapter_.settle(now, gate_))
        log(QStringLiteral("-- --adapter-glitch: 00 as the driver went off"));
    bool blocked = false;
    for (;;) {
        if (releasedAt_ == released_.size()) {
            LatencyGate::Burst burst = gate_.take(now);
            if (burst.bytes.isEmpty())
                break;
            if (options_.usbLatencyMs > 0 && burst.heldNs >= 1'000'000)
                log(QStringLiteral("-- --usb-latency: %1 bytes held %2 ms")
                        .arg(burst.bytes.size())
                        .arg(burst.heldNs / 1'000'000));
            released_ = std::move(burst.bytes);
            releasedAt_ = 0;
        }
        const QByteArray chunk = released_.mid(releasedAt_, kWriteChunk);
        const qsizetype written = transport_.put(chunk);
        releasedAt_ += written;
        if (written > 0)
            blockedSinceNs_ = -1;
        if (written < chunk.size()) {
            blocked = true;
            break;
        }
    }
    if (releasedAt_ == released_.size()) {
        released_.clear();
        releasedAt_ = 0;
    }
    if (blocked) {
        if (blockedSinceNs_ < 0)
            blockedSinceNs_ = now;
        if (now - blockedSinceNs_ < kStallNs) {
            pacer_.start(kRetryMs);
            return;
        }
        // As on a line nobody listens to, the bytes are lost.
        log(QStringLiteral("-- %1 bytes lost: nobody reads the port").arg(unsent()));
        dropUnsent();
        return;
    }
    qint64 next = gate_.nextBurstNs();
    if (const qint64 glitch = adapter_.glitchDueNs(); glitch >= 0 && (next < 0 || glitch < next))
        next = glitch;
    if (next >= 0) {
        const qint64 waitNs = next - clock_.nsecsElapsed();
        pacer_.start(int(std::max<qint64>(0, (waitNs + 999'999) / 1'000'000)));
    }
}

qsizetype SimServer::unsent() const {
    return released_.size() - releasedAt_ + gate_.size();
}

void SimServer::dropUnsent() {
    gate_.clear();
    released_.clear();
    releasedAt_ = 0;
    blockedSinceNs_ = -1;
}

void SimServer::busChanged() {
    // A module plugged in while a request was on its way heard only the end
    // of it, and takes the next one whole; the bus may listen with another
    // gap now. Replies already under way go out: they left before the change.
    framer_ = RequestFramer(bus_.gapMs());
}

void SimServer::forgetPeer() {
    // Replies owed to a client that left would reach the next one as
    // garbage, and what it left of a request is no start of the next one's.
    if (unsent() > 0)
        log(QStringLiteral("-- %1 bytes dropped: the client left").arg(unsent()));
    dropUnsent();
    adapter_.reset();
    pacer_.stop();
    lineFreeNs_ = 0;
    framer_ = RequestFramer(bus_.gapMs());
}
