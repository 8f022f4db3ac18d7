// Several simulated modules on one RS-485 bus: each request goes to every
// module whose line settings match the line, and what they answer goes out
// as one reply, spoilt by the faults asked for. No I/O and no clock, so the
// bus can be driven straight from byte arrays like a single engine.
#pragma once

#include "moduleengine.h"
#include "replyfaults.h"
#include "wireline.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QStringList>

#include <variant>
#include <vector>

// A line whose settings match whoever listens on it: a raw network port,
// whose serial side a device server sets from its own configuration, never
// from the client.
struct AnyLine {};

// The line a request came in on, as the modules compare it with their own:
// nothing when its settings cannot be read, the rate and stop bits the other
// end set, or any line.
using HeardLine = std::variant<std::monostate, WireLine, AnyLine>;

class ModuleBus {
public:
    // A real RS-485 segment carries 32 unit loads.
    static constexpr int kMaxModules = 32;

    // One module at each of stations (up to kMaxModules of them), each set up
    // as setup but for its station and its seed: setup.seed plus its place in
    // stations, so the first module is the one a lone --station run gives.
    // No stations: a jig's bus, empty until a module is plugged in.
    // turnaroundsMs gives the modules at some of stations a turnaround of
    // their own instead of setup's; a module keeps it when a write gives it
    // another address.
    ModuleBus(const ModuleSetup& setup, const QList<quint8>& stations, const FaultOptions& faults,
              const QMap<quint8, int>& turnaroundsMs = {});

    // A jig's modules come and go (--hot-swap): plug puts module on the bus
    // after the others, takeOut removes the one at index and hands it back
    // with what it was told. The place --flap names stays as it is.
    void plug(ModuleEngine module);
    ModuleEngine takeOut(qsizetype index);

    struct Delivery {
        ReplyFaults::Outgoing out; // no bursts: the line stays quiet, out.note tells why
        LineSettings pace;         // the settings the reply goes out with
        // The answering module's turnaround; with several answering at once
        // the shortest of theirs: the collision starts with the quickest.
        int turnaroundMs = 0;
        bool collision = false; // several modules answered at once
        QStringList notes;      // for the log, before the reply: modules that did not hear
        QStringList restarts;   // for the log, after the reply
    };

    // Carries request, heard ms after start on line, to every module that
    // hears it. On a line that cannot be read nobody hears anything.
    Delivery handle(const QByteArray& request, qint64 ms, const HeardLine& line);

    // What the line carries when several replies start together: each bit is
    // low if any module drives it low (an idle RS-485 line is high), as long
    // as the longest reply.
    static QByteArray collide(const QList<QByteArray>& replies);

    // The inter-frame gap the bus listens with, that of the slowest module:
    // one framer stands in for every module's, and a shorter gap would cut a
    // request the slowest module still takes whole. An empty bus listens
    // with the framer's floor.
    qint64 gapMs() const;

    qsizetype size() const { return qsizetype(modules_.size()); }
    ModuleEngine& module(qsizetype index) { return modules_[size_t(index)]; }
    const ModuleEngine& module(qsizetype index) const { return modules_[size_t(index)]; }
    quint64 seed() const { return seed_; }

private:
    // "-- silent:" for a lone module, "-- station 7 silent:" on a shared bus.
    QString logged(const ModuleEngine& module, const QString& what) const;

    std::vector<ModuleEngine> modules_;
    qsizetype flapping_ = -1; // the module --flap names, by its place; -1: none
    quint64 seed_;
    ReplyFaults faults_;
};
