/*
 * Runs one request past the modules in turn and folds the outcomes into a single delivery. A
 * module that matches the line goes through the fault layer's hear, which hands back a reply and a
 * note, either of which may be empty; several replies are merged by collide, and the one result
 * goes through spoil. Modules are told apart by their place in the vector, since a write can
 * change a station.
 */
#include "modulebus.h"

#include "framecodec.h"
#include "requestframer.h"

#include <algorithm>
#include <utility>

// The flapping module's place is looked up once, here, so a later change of its station does not
// move the fault. A station that is not in the list gives -1, which no index in handle equals.
ModuleBus::ModuleBus(const ModuleSetup& setup, const QList<quint8>& stations,
                     const FaultOptions& faults, const QMap<quint8, int>& turnaroundsMs)
    : flapping_(faults.flapSeconds > 0 ? stations.indexOf(quint8(faults.flapStation)) : -1),
      seed_(setup.seed), faults_(faults, setup.seed) {
    modules_.reserve(size_t(stations.size()));
    for (qsizetype i = 0; i < stations.size(); ++i) {
        ModuleSetup own = setup;
        own.station = stations[i];
        own.seed = setup.seed + quint64(i); // wraps round at the top, harmlessly
        // Looked up by the starting station: with 5 ms in setup and 20 ms mapped to station 9,
        // stations 7 and 9 get 5 and 20.
        own.turnaroundMs = turnaroundsMs.value(own.station, setup.turnaroundMs);
        modules_.emplace_back(own);
    }
}

void ModuleBus::plug(ModuleEngine module) {
    modules_.push_back(std::move(module));
}

ModuleEngine ModuleBus::takeOut(qsizetype index) {
    const auto at = modules_.begin() + index;
    // Moved out before the erase, which shifts the later modules down over this slot. index must
    // name a module on the bus.
    ModuleEngine module = std::move(*at);
    modules_.erase(at);
    return module;
}

QString ModuleBus::logged(const ModuleEngine& module, const QString& what) const {
    return modules_.size() == 1
               ? QStringLiteral("-- %1:").arg(what)
               : QStringLiteral("-- station %1 %2:").arg(module.station()).arg(what);
}

QByteArray ModuleBus::collide(const QList<QByteArray>& replies) {
    qsizetype longest = 0;
    for (const QByteArray& reply : replies)
        longest = std::max(longest, reply.size());
    // 0xFF leaves an AND unchanged, so past the end of a short reply the longer one shows through:
    // 05 03 with 06 03 02 gives 04 03 02.
    QByteArray line(longest, char(0xFF));
    for (const QByteArray& reply : replies) {
        for (qsizetype i = 0; i < reply.size(); ++i)
            line[i] = char(line[i] & reply[i]);
    }
    return line;
}

qint64 ModuleBus::gapMs() const {
    qint64 gap = RequestFramer::kGapFloorMs;
    // Worked out afresh on each call, since a restart can change a module's line.
    for (const ModuleEngine& module : modules_)
        gap = std::max(gap, RequestFramer::gapFor(module.line().rate, module.line().bitsPerByte()));
    return gap;
}

ModuleBus::Delivery ModuleBus::handle(const QByteArray& request, qint64 ms,
                                      const HeardLine& heardLine) {
    Delivery delivery;
    if (std::holds_alternative<std::monostate>(heardLine))
        return delivery;
    if (modules_.empty()) {
        delivery.out.note = QStringLiteral("no module on the bus");
        return delivery;
    }
    const WireLine* wire = std::get_if<WireLine>(&heardLine); // none: any line
    QList<QByteArray> replies;
    QStringList answering; // the stations the replies carry
    QStringList heardNotes;
    QStringList silences;
    for (qsizetype i = 0; i < size(); ++i) {
        ModuleEngine& module = modules_[size_t(i)];
        // What the console set on its end of the pty is what this end hears: a
        // module at another rate or with other stop bits would get garbage and
        // stay silent. Parity is not there to compare (Linux forces 8N on ptys).
        const LineSettings line = module.line();
        if (wire && (wire->rate != line.rate || wire->twoStopBits != line.twoStopBits())) {
            delivery.notes << QStringLiteral("%1 line at %2 bit/s, %3 stop bits; module at %4, %5")
                                  .arg(logged(module, QStringLiteral("silent")))
                                  .arg(wire->rate)
                                  .arg(wire->twoStopBits ? 2 : 1)
                                  .arg(line.rate)
                                  .arg(line.twoStopBits() ? 2 : 1);
            continue;
        }
        // Station and line are copied before the module handles the request: a write may change
        // both, but the reply still goes out with the old ones.
        const quint8 station = module.station();
        const ReplyFaults::Heard heard = faults_.hear(module, request, ms, i == flapping_);
        // Every module that stays silent says so for the same reason (the
        // frame's CRC, length or station): one mention is enough.
        QStringList& notes = heard.reply.isEmpty() ? silences : heardNotes;
        if (!heard.note.isEmpty() && !notes.contains(heard.note))
            notes << heard.note;
        if (heard.reply.isEmpty())
            continue;
        // Modules that differ in parity send bytes of different lengths; the
        // collision lasts as long as the slowest.
        if (replies.isEmpty() || line.bitsPerByte() > delivery.pace.bitsPerByte())
            delivery.pace = line;
        // An empty replies marks the first answer, whose turnaround must replace the default 0, or
        // no later one could be shorter. The append therefore comes after both tests.
        if (replies.isEmpty() || module.turnaroundMs() < delivery.turnaroundMs)
            delivery.turnaroundMs = module.turnaroundMs();
        replies << heard.reply;
        answering << QString::number(station);
        if (heard.restarted) {
            const LineSettings& now = module.line();
            delivery.restarts << QStringLiteral(
                                     "%1 %2 bit/s, stop index %3, parity index %4, ID %5")
                                     .arg(logged(module, QStringLiteral("restarted")))
                                     .arg(now.rate)
                                     .arg(now.stopIndex)
                                     .arg(now.parityIndex)
                                     .arg(module.randomId());
        }
    }
    // Reasons for silence are reported only when nobody answers; one reply is enough to drop them.
    // Line mismatches stay in delivery.notes either way.
    if (replies.isEmpty()) {
        delivery.out.note = silences.join(QStringLiteral("; "));
        return delivery;
    }
    QByteArray reply = replies.first();
    if (replies.size() > 1) {
        delivery.collision = true;
        QStringList each;
        for (const QByteArray& one : replies)
            each << FrameCodec::GetHEXString(one);
        heardNotes.prepend(
            QStringLiteral("collision of stations %1: %2")
                .arg(answering.join(QStringLiteral(", ")), each.join(QStringLiteral(" & "))));
        reply = collide(replies);
    }
    // Spoilt once, after the merge, so the faults act on what the line carries and not on each
    // module's reply.
    delivery.out = faults_.spoil(reply, heardNotes.join(QStringLiteral("; ")));
    return delivery;
}
