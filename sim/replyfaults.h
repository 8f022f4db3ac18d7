// Faults velkor-sim can put into its replies, so that the console can be
// tried end to end against a module that misbehaves on the wire. They touch
// only requests the module hears; one it would ignore stays unanswered.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <random>

class ModuleEngine;

struct FaultOptions {
    bool silent = false;   // hears requests, answers none, carries none out
    bool noise = false;    // 1 to kMaxNoiseBytes random bytes instead of each reply
    bool truncate = false; // the first half of each reply only
    bool badCrc = false;   // each reply with its low CRC byte inverted
    int splitMs = -1;      // each reply in two bursts this far apart; < 0: in one
    int floodBytes = 0;    // the first reply replaced by this many random bytes; 0: none
    int exceptionCode = 0; // every request refused with this exception code; 0: none

    bool any() const;
    // The options that set these faults, e.g. "--bad-crc --split 300".
    QString describe() const;
};

class ReplyFaults {
public:
    static constexpr int kMaxNoiseBytes = 32;

    // The random bytes come from a source of their own, drawn from seed, so
    // that a faulty run repeats and the module's IDs and drift are those of
    // the same seed without faults.
    ReplyFaults(const FaultOptions& options, quint64 seed);

    struct Outgoing {
        QList<QByteArray> bursts; // sent in order; none: the module stays silent
        int gapMs = 0;            // from a burst's last byte to the next one's first
        QString note;             // what a fault did, or why the module stays silent
        bool restarted = false;   // the request restarted the module
    };

    // What the module sends for one complete request heard ms after start on
    // a line with its own settings. The request is carried out, as without
    // faults, unless the module is --silent or answers with --exception.
    Outgoing respond(ModuleEngine& engine, const QByteArray& request, qint64 ms);

    const FaultOptions& options() const { return options_; }

private:
    QByteArray randomBytes(qsizetype count);

    FaultOptions options_;
    std::mt19937_64 source_;
    bool flooded_ = false;
};
