/*
 * Pairs each ticket the bus owner gives out with the callback waiting for its result; answered is
 * the one place callbacks run, whether the answer comes during submit or later.
 */
#include "busgate.h"

#include <utility>

BusGate::BusGate(BusAccess access, QObject* parent) : QObject(parent), access_(std::move(access)) {}

void BusGate::submit(int requester, const ModbusRequest& request, Done done) {
    submitting_ = true;
    const quint64 ticket = access_.submit(requester, request);
    submitting_ = false;
    waiting_.insert(ticket, {requester, std::move(done)});
    // Emptied before the replay, since a callback may submit again; held answers of other gates
    // match no ticket here and drop out.
    for (const auto& [early, result] : std::exchange(early_, {}))
        answered(early, result);
}

void BusGate::forget(int requester) {
    // Dropped first, so answers sent during access_.forget find no callback.
    waiting_.removeIf([requester](const auto& it) { return it.value().requester == requester; });
    access_.forget(requester);
}

void BusGate::answered(quint64 ticket, const ModbusResult& result) {
    const auto it = waiting_.find(ticket);
    if (it == waiting_.end()) {
        if (submitting_)
            early_.append({ticket, result});
        return; // another gate's, or a forgotten requester's
    }
    // Taken out first: done may submit again or forget its requester.
    const Done done = std::move(it->done);
    waiting_.erase(it);
    done(result);
}
