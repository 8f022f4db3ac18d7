// Faults velkor-sim can put into its replies, so that the console can be
// tried end to end against a module that misbehaves on the wire. They touch
// only requests a module hears; one every module ignores stays unanswered.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <random>

class ModuleEngine;

struct FaultOptions {
    bool silent = false;    // hears requests, answers none, carries none out
    bool noise = false;     // 1 to kMaxNoiseBytes random bytes instead of each reply
    bool truncate = false;  // the first half of each reply only
    bool badCrc = false;    // each reply with its low CRC byte inverted
    int splitMs = -1;       // each reply in two bursts this far apart; < 0: in one
    int floodBytes = 0;     // the first reply replaced by this many random bytes; 0: none
    int exceptionCode = 0;  // every request refused with this exception code; 0: none
    bool lineNoise = false; // a stray 0x00 or 0xFF or two before about every other reply
    // Every lateEvery-th reply the bus sends, counted over all its modules
    // from the start, comes lateMs later than it would; 0: none does.
    int lateEvery = 0;
    int lateMs = 0;
    // One module answers for flapSeconds, then is silent for as long, and so
    // on from the start; 0: none does. It is the module that starts at
    // flapStation, and it keeps flapping if a write gives it another address.
    int flapStation = 0;
    int flapSeconds = 0;

    // Whether the module that flaps is in a silent spell ms after start.
    bool flappedOff(qint64 ms) const;

    bool any() const;
    // The options that set these faults, e.g. "--bad-crc --split 300".
    QString describe() const;
};

class ReplyFaults {
public:
    static constexpr int kMaxNoiseBytes = 32;

    // The random bytes come from a source of their own, drawn from seed, so
    // that a faulty run repeats and the modules' IDs and drift are those of
    // the same seed without faults.
    ReplyFaults(const FaultOptions& options, quint64 seed);

    // What one module makes of a request heard on a line with its own
    // settings: --silent and --exception decide whether it is carried out and
    // what the module answers, and --flap whether it does at ms (flaps: it is
    // the module --flap names); the faults that spoil the bytes come later,
    // once for the whole bus.
    struct Heard {
        QByteArray reply;       // empty: the module stays silent
        QString note;           // why it stays silent, or what a fault did
        bool restarted = false; // the request restarted the module
    };
    Heard hear(ModuleEngine& engine, const QByteArray& request, qint64 ms, bool flaps) const;

    struct Outgoing {
        QList<QByteArray> bursts; // sent in order; none: the line stays quiet
        int gapMs = 0;            // from a burst's last byte to the next one's first
        int lateMs = 0;           // how much later than its time the first burst starts
        QString note;             // spoil()'s note, then what the faults did
    };

    // reply, which is not empty, as it goes out on the line, spoilt by
    // --flood, --noise, --bad-crc, --truncate and --split, preceded by
    // --line-noise's stray bytes, and held back by --late-every; note leads
    // the outgoing note. Each call is one more reply the bus sends.
    Outgoing spoil(QByteArray reply, const QString& note);

    const FaultOptions& options() const { return options_; }

private:
    QByteArray randomBytes(qsizetype count);
    QByteArray strayBytes();

    FaultOptions options_;
    std::mt19937_64 source_;
    // The stray bytes draw from a source of their own, so that --line-noise
    // leaves the other faults' random bytes as they are without it.
    std::mt19937_64 lineSource_;
    bool flooded_ = false;
    qint64 replies_ = 0; // sent so far, for --late-every
};
