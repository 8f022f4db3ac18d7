#include "replyfaults.h"

#include "framecodec.h"
#include "moduleengine.h"

#include <QStringList>

#include <algorithm>

bool FaultOptions::any() const {
    return silent || flapSeconds > 0 || noise || truncate || badCrc || splitMs >= 0 ||
           floodBytes > 0 || exceptionCode > 0 || lineNoise || lateEvery > 0;
}

QString FaultOptions::describe() const {
    QStringList parts;
    if (silent)
        parts << QStringLiteral("--silent");
    if (flapSeconds > 0)
        parts << QStringLiteral("--flap %1:%2").arg(flapStation).arg(flapSeconds);
    if (noise)
        parts << QStringLiteral("--noise");
    if (truncate)
        parts << QStringLiteral("--truncate");
    if (badCrc)
        parts << QStringLiteral("--bad-crc");
    if (splitMs >= 0)
        parts << QStringLiteral("--split %1").arg(splitMs);
    if (floodBytes > 0)
        parts << QStringLiteral("--flood %1").arg(floodBytes);
    if (exceptionCode > 0)
        parts << QStringLiteral("--exception %1").arg(exceptionCode);
    if (lineNoise)
        parts << QStringLiteral("--line-noise");
    if (lateEvery > 0)
        parts << QStringLiteral("--late-every %1 --late-ms %2").arg(lateEvery).arg(lateMs);
    return parts.join(u' ');
}

bool FaultOptions::flappedOff(qint64 ms) const {
    // Spells of answering and of silence take turns, answering first.
    return flapSeconds > 0 && ms / (qint64(flapSeconds) * 1000) % 2 == 1;
}

ReplyFaults::ReplyFaults(const FaultOptions& options, quint64 seed)
    : options_(options), source_(seed ^ 0xD1B54A32D192ED03ULL),
      lineSource_(seed ^ 0x9E3779B97F4A7C15ULL) {}

QByteArray ReplyFaults::randomBytes(qsizetype count) {
    QByteArray bytes(count, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = char(source_() >> 56);
    return bytes;
}

QByteArray ReplyFaults::strayBytes() {
    // Half the replies go out clean. Before the others the receiver makes a
    // byte or two of what happens when a driver is switched on, or of a bus
    // nobody drives and no bias resistors hold high: 0x00 when the line sits
    // low for a whole character, 0xFF when a glitch passes for a start bit
    // and the idle line after it reads as ones.
    const auto coin = [this] { return (lineSource_() >> 63) != 0; };
    if (!coin())
        return {};
    QByteArray stray(coin() ? 2 : 1, Qt::Uninitialized);
    for (char& byte : stray)
        byte = coin() ? char(0xFF) : char(0x00);
    return stray;
}

ReplyFaults::Heard ReplyFaults::hear(ModuleEngine& engine, const QByteArray& request, qint64 ms,
                                     bool flaps) const {
    Heard heard;
    const bool flappedOff = flaps && options_.flappedOff(ms);
    if (options_.silent || flappedOff || options_.exceptionCode > 0) {
        heard.note = engine.ignores(request);
        if (!heard.note.isEmpty())
            return heard;
        if (options_.silent) {
            heard.note = QStringLiteral("--silent, nothing carried out");
            return heard;
        }
        if (flappedOff) {
            // When it is back, for whoever reads the log wondering.
            const qint64 spellMs = qint64(options_.flapSeconds) * 1000;
            heard.note = QStringLiteral("--flap, station %1 silent until %2 s, nothing carried out")
                             .arg(engine.station())
                             .arg((ms / spellMs + 1) * spellMs / 1000);
            return heard;
        }
        heard.reply = engine.refuse(request, quint8(options_.exceptionCode));
        heard.note =
            QStringLiteral("--exception %1, nothing carried out").arg(options_.exceptionCode);
        return heard;
    }
    const ModuleEngine::Answer answer = engine.answer(request, ms);
    heard.reply = answer.reply;
    heard.note = answer.silence;
    heard.restarted = answer.restarted;
    return heard;
}

ReplyFaults::Outgoing ReplyFaults::spoil(QByteArray reply, const QString& note) {
    Outgoing out;
    QStringList notes;
    if (!note.isEmpty())
        notes << note;
    if (options_.floodBytes > 0 && !flooded_) {
        flooded_ = true;
        notes << QStringLiteral("--flood: %1 random bytes instead of %2")
                     .arg(options_.floodBytes)
                     .arg(FrameCodec::GetHEXString(reply));
        reply = randomBytes(options_.floodBytes);
    } else if (options_.noise) {
        QByteArray noise = randomBytes(1 + qsizetype(source_() >> 59));
        // One draw in 65536 ends in the CRC of the bytes before it; spoiled,
        // so that noise is never taken for a frame.
        if (noise.size() >= 3 && FrameCodec::CheckCRC(noise, qint16(noise.size())))
            noise.back() = char(noise.back() ^ 0xFF);
        notes << QStringLiteral("--noise instead of %1").arg(FrameCodec::GetHEXString(reply));
        reply = noise;
    } else {
        // The CRC goes out low byte first: the low byte is the last but one.
        if (options_.badCrc) {
            notes << QStringLiteral("--bad-crc, right CRC %1")
                         .arg(FrameCodec::GetHEXString(reply.right(2)));
            reply[reply.size() - 2] = char(reply[reply.size() - 2] ^ 0xFF);
        }
        if (options_.truncate) {
            const qsizetype whole = reply.size();
            reply.truncate(std::max<qsizetype>(1, whole / 2));
            notes << QStringLiteral("--truncate, %1 of %2 bytes").arg(reply.size()).arg(whole);
        }
    }
    const QByteArray stray = options_.lineNoise ? strayBytes() : QByteArray();
    if (!stray.isEmpty())
        notes << QStringLiteral("--line-noise, %1 before the reply")
                     .arg(FrameCodec::GetHEXString(stray));
    ++replies_;
    if (options_.lateEvery > 0 && replies_ % options_.lateEvery == 0) {
        out.lateMs = options_.lateMs;
        notes << QStringLiteral("--late-every %1: reply %2, %3 ms late")
                     .arg(options_.lateEvery)
                     .arg(replies_)
                     .arg(options_.lateMs);
    }
    out.note = notes.join(QStringLiteral("; "));

    // A single byte has no halves: it goes out as it is.
    if (options_.splitMs >= 0 && reply.size() > 1) {
        const qsizetype half = reply.size() / 2;
        out.bursts = {reply.left(half), reply.mid(half)};
        out.gapMs = options_.splitMs;
    } else {
        out.bursts = {reply};
    }
    // The stray bytes run straight into the reply, whatever --split does to it.
    out.bursts.first().prepend(stray);
    return out;
}
