// The bench jig of --hot-swap, for commissioning modules one after another:
// a bus that starts empty and holds one module at a time, plugged in and
// taken out on the operator's word (SIGUSR1 and SIGUSR2 in velkor-sim).
// Every module comes in as it leaves the factory and keeps what it is told
// until it is taken out, when its configuration is handed back as one line
// of the configuration file's JSON. No I/O and no clock.
#pragma once

#include "modulebus.h"
#include "moduleengine.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

struct JigOptions {
    // The modules locked (see ModuleSetup::locked) by the order they are
    // plugged in, 1 for the first, ascending. --locked locks every one instead.
    QList<int> lockedPlugs;
    // The first module's seed, the next ones' running on from it, so that a
    // session repeats; none: each drawn from the system's random source.
    std::optional<quint64> seed;
};

class ModuleJig {
public:
    // What a module is at the factory: station 1, 9600 bit/s 8N1, PT100 on
    // every channel (the engine's own start), offsets 0.
    static constexpr quint8 kFactoryStation = 1;
    static constexpr LineSettings kFactoryLine{9600, 0, 0};

    // setup gives what every module plugged in shares (temperatures, broken
    // channels, sensor errors, drift, --locked); station, line and seed are
    // the factory's and the jig's. bus is empty and stays the jig's.
    ModuleJig(ModuleBus& bus, const ModuleSetup& setup, const JigOptions& options);

    struct Change {
        bool changed = false; // a module went in or came out
        QString note;         // what happened, one line without its newline
        QByteArray dump;      // a module taken out: its configuration, compact JSON and '\n'
    };

    // A fresh factory module on the jig, unless one is there already.
    Change plug();
    // The module off the jig with its configuration, if there is one.
    Change takeOut();

    // What the jig does, for the banner: the factory line, the seeds, the
    // modules locked.
    QString describe() const;

private:
    quint64 drawSeed();

    ModuleBus& bus_;
    ModuleSetup setup_;
    JigOptions options_;
    int plugged_ = 0; // modules plugged in so far; the one on the jig is the last
    quint64 nextSeed_ = 0;
    // Every random ID the jig has seen, fresh or after a restart: a new
    // module gets none of them, so that two dumps of one session always
    // tell their modules apart.
    QSet<quint16> seenIds_;
};
