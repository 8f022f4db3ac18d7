// How the front ends show a station's temperatures: which readings count as
// current and how a channel reads as text. Prometheus and MQTT both go by
// these, so a reading is never current in one and stale in the other.
#pragma once

#include "busowner.h"
#include "modulecodes.h"
#include "moduleregisters.h"

#include <QByteArray>

namespace Readings {

// A station's temperatures are current while it answers its polls. A down
// station keeps the last values it read in its state, and one that never
// answered has none: neither is served as a reading.
inline bool current(const StationState& state) {
    return state.up && state.polled;
}

// Whether anything is known of a station: it answers (current), or it has
// missed enough polls to be down. Until then (at the start, before its
// first poll has ended) neither is said of it, so that a station that
// answers at once is never shown down first.
inline bool known(const StationState& state) {
    return current(state) || BusOwner::down(state);
}

// The module reads kErrorValue on a channel whose sensor is broken or missing.
inline bool fault(qint16 tenths) {
    return tenths == ModuleRegisters::kErrorValue;
}

// Degrees as velkor-cli prints them: 253 -> "25.3", 250 -> "25".
inline QByteArray celsius(qint16 tenths) {
    return ModuleCodes::tenthsText(tenths).toUtf8();
}

} // namespace Readings
