#include "simserver.h"

#include "framecodec.h"
#include "ptyport.h"

#include <QSocketNotifier>
#include <QTime>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

SimServer::SimServer(ModuleEngine& engine, PtyPort& pty, const ServeOptions& options,
                     QObject* parent)
    : QObject(parent), engine_(engine), pty_(pty), options_(options),
      framer_(RequestFramer::gapFor(engine.line().rate, engine.line().bitsPerByte())),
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
    // What the console set on its end of the pty is what this end hears: a
    // module at another rate or with other stop bits would get garbage and
    // stay silent. Parity is not there to compare (Linux forces 8N on ptys).
    const LineSettings line = engine_.line();
    const std::optional<WireLine> wire = pty_.wireLine();
    if (!wire || wire->rate != line.rate || wire->twoStopBits != line.twoStopBits()) {
        if (wire) {
            log(QStringLiteral("-- silent: line at %1 bit/s, %2 stop bits; module at %3, %4")
                    .arg(wire->rate)
                    .arg(wire->twoStopBits ? 2 : 1)
                    .arg(line.rate)
                    .arg(line.twoStopBits() ? 2 : 1));
        }
        return;
    }
    const ModuleEngine::Answer answer = engine_.answer(request, nowMs);
    if (answer.reply.isEmpty()) {
        log(QStringLiteral("-- silent: %1").arg(answer.silence));
        return;
    }
    queueReply(answer.reply, line);
    if (answer.restarted) {
        const LineSettings& now = engine_.line();
        framer_.setGap(RequestFramer::gapFor(now.rate, now.bitsPerByte()));
        log(QStringLiteral("-- restarted: %1 bit/s, stop index %2, parity index %3, ID %4")
                .arg(now.rate)
                .arg(now.stopIndex)
                .arg(now.parityIndex)
                .arg(engine_.randomId()));
    }
}

void SimServer::queueReply(const QByteArray& reply, const LineSettings& line) {
    const qint64 now = clock_.nsecsElapsed();
    qint64 due = now + qint64(options_.replyDelayMs) * 1'000'000;
    // A reply queued behind another (requests sent back to back) waits for it.
    if (!out_.empty())
        due = std::max(due, out_.back().dueNs);
    const qint64 byteNs =
        options_.pacing ? qint64(line.bitsPerByte()) * 1'000'000'000 / line.rate : 0;
    for (const char byte : reply) {
        // A byte is handed to the pty when its last bit would have left the line.
        due += byteNs;
        out_.push_back({byte, due});
    }
    log(QStringLiteral("-> %1").arg(FrameCodec::GetHEXString(reply)));
    sendDue();
}

void SimServer::sendDue() {
    const qint64 now = clock_.nsecsElapsed();
    QByteArray batch;
    while (!out_.empty() && out_.front().dueNs <= now) {
        batch.append(out_.front().byte);
        out_.pop_front();
    }
    if (!batch.isEmpty()) {
        ssize_t n;
        do {
            n = ::write(pty_.masterFd(), batch.constData(), size_t(batch.size()));
        } while (n < 0 && errno == EINTR);
        // A full pty buffer means nobody reads the port: the bytes are lost,
        // as on a line nobody listens to.
        if (n < batch.size())
            log(QStringLiteral("-- %1 reply bytes lost: nobody reads the port")
                    .arg(batch.size() - std::max<qsizetype>(n, 0)));
    }
    if (!out_.empty()) {
        const qint64 waitNs = out_.front().dueNs - clock_.nsecsElapsed();
        pacer_.start(int(std::max<qint64>(0, (waitNs + 999'999) / 1'000'000)));
    }
}
