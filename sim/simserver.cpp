#include "simserver.h"

#include "framecodec.h"
#include "ptyport.h"

#include <QSocketNotifier>
#include <QStringList>
#include <QTime>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace {

// A flood can be far more than the pty takes at once: it is written in
// pieces, and a pty that stays full this long has nobody reading it.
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

SimServer::SimServer(ModuleBus& bus, PtyPort& pty, const ServeOptions& options, QObject* parent)
    : QObject(parent), bus_(bus), pty_(pty), options_(options), framer_(bus.gapMs()),
      notifier_(new QSocketNotifier(pty.masterFd(), QSocketNotifier::Read, this)) {
    clock_.start();
    pacer_.setSingleShot(true);
    pacer_.setTimerType(Qt::PreciseTimer);
    connect(&pacer_, &QTimer::timeout, this, &SimServer::sendDue);
    connect(notifier_, &QSocketNotifier::activated, this, &SimServer::onReadable);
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
    QByteArray bytes;
    char chunk[512];
    for (;;) {
        const ssize_t n = ::read(pty_.masterFd(), chunk, sizeof chunk);
        if (n > 0) {
            bytes.append(chunk, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break; // EAGAIN: all read
    }
    if (bytes.isEmpty())
        return;
    const qint64 nowMs = clock_.elapsed();
    const RequestFramer::Result result = framer_.feed(bytes, nowMs);
    if (!result.discarded.isEmpty())
        log(QStringLiteral("-- dropped fragment %1")
                .arg(FrameCodec::GetHEXString(result.discarded)));
    for (const QByteArray& request : result.requests)
        handle(request, nowMs);
}

void SimServer::handle(const QByteArray& request, qint64 nowMs) {
    log(QStringLiteral("<- %1").arg(FrameCodec::GetHEXString(request)));
    const ModuleBus::Delivery delivery = bus_.handle(request, nowMs, pty_.wireLine());
    for (const QString& note : delivery.notes)
        log(note);
    if (delivery.out.bursts.isEmpty()) {
        if (!delivery.out.note.isEmpty())
            log(QStringLiteral("-- silent: %1").arg(delivery.out.note));
    } else {
        queueReply(delivery.out, delivery.pace);
    }
    for (const QString& restart : delivery.restarts)
        log(restart);
    if (!delivery.restarts.isEmpty())
        framer_.setGap(bus_.gapMs());
}

void SimServer::queueReply(const ReplyFaults::Outgoing& out, const LineSettings& line) {
    const qint64 now = clock_.nsecsElapsed();
    qint64 due = now + qint64(options_.replyDelayMs) * 1'000'000;
    // A reply queued behind another (requests sent back to back) waits for it.
    if (!out_.empty())
        due = std::max(due, out_.back().dueNs);
    const qint64 byteNs =
        options_.pacing ? qint64(line.bitsPerByte()) * 1'000'000'000 / line.rate : 0;
    QStringList shown;
    for (qsizetype i = 0; i < out.bursts.size(); ++i) {
        // The gap is what the console sees between the two bytes arriving;
        // never less than the pacing, so that a gap of 0 is no gap at all.
        if (i > 0) {
            due += std::max<qint64>(qint64(out.gapMs) * 1'000'000 - byteNs, 0);
            shown << QStringLiteral("| %1 ms |").arg(out.gapMs);
        }
        for (const char byte : out.bursts[i]) {
            // A byte is handed to the pty when its last bit would have left the line.
            due += byteNs;
            out_.push_back({byte, due});
        }
        shown << loggable(out.bursts[i]);
    }
    log(QStringLiteral("-> %1%2").arg(
        shown.join(u' '), out.note.isEmpty() ? QString() : QStringLiteral("  (%1)").arg(out.note)));
    sendDue();
}

void SimServer::sendDue() {
    const qint64 now = clock_.nsecsElapsed();
    bool blocked = false;
    while (!out_.empty() && out_.front().dueNs <= now) {
        QByteArray batch;
        for (auto it = out_.begin();
             it != out_.end() && it->dueNs <= now && batch.size() < kWriteChunk; ++it)
            batch.append(it->byte);
        ssize_t n;
        do {
            n = ::write(pty_.masterFd(), batch.constData(), size_t(batch.size()));
        } while (n < 0 && errno == EINTR);
        const qsizetype written = std::max<qsizetype>(n, 0);
        out_.erase(out_.begin(), out_.begin() + written);
        if (written > 0)
            blockedSinceNs_ = -1;
        if (written < batch.size()) {
            blocked = true;
            break;
        }
    }
    if (blocked) {
        if (blockedSinceNs_ < 0)
            blockedSinceNs_ = now;
        if (now - blockedSinceNs_ < kStallNs) {
            pacer_.start(kRetryMs);
            return;
        }
        // As on a line nobody listens to, the bytes are lost.
        log(QStringLiteral("-- %1 reply bytes lost: nobody reads the port").arg(out_.size()));
        out_.clear();
        blockedSinceNs_ = -1;
        return;
    }
    if (!out_.empty()) {
        const qint64 waitNs = out_.front().dueNs - clock_.nsecsElapsed();
        pacer_.start(int(std::max<qint64>(0, (waitNs + 999'999) / 1'000'000)));
    }
}
