/*
 * Restarts a module and tells by its random ID whether it came back. restart() submits the first
 * request; onFinished() takes each reply and, going by step_, submits the next request or hands an
 * outcome to end(). idRequest() and judge() keep no state, so they can be used without the
 * follower.
 */
#include "restartfollow.h"

#include "moduleregisters.h"

using namespace ModuleRegisters;

namespace RestartFollow {

ModbusRequest idRequest(quint8 station) {
    ModbusRequest request = ModbusRequest::read(station, kRandomId, 1);
    request.timeoutMs = kAnswerMs;
    // The first try is not a retry: three attempts are two retries.
    request.retries = kAttempts - 1;
    return request;
}

Outcome judge(const ModbusResult& idRead, quint16 idBefore) {
    if (!idRead.ok() || idRead.registers.isEmpty())
        return Outcome::NoAnswer;
    return idRead.registers[0] == idBefore ? Outcome::NotRestarted : Outcome::Back;
}

} // namespace RestartFollow

RestartFollower::RestartFollower(ModbusClient& client, QObject* parent)
    : QObject(parent), client_(client) {}

void RestartFollower::restart(quint8 station, const LineSettings& line, quint16 baudIndex,
                              quint16 stopCode, quint16 parityCode, quint16 idBefore) {
    // A call during a follow is dropped, with no finished of its own.
    if (busy())
        return;
    station_ = station;
    line_ = line;
    idBefore_ = idBefore;
    result_ = {};
    result_.next = line.afterRestart(baudIndex, stopCode, parityCode);
    step_ = Step::Restart;
    client_.submit(ModbusRequest::writeOne(station, kRestart, kRestartCode), this,
                   &RestartFollower::onFinished);
}

void RestartFollower::onFinished(const ModbusResult& result) {
    switch (step_) {
    case Step::Idle:
        return;
    case Step::Restart:
        if (!result.ok()) {
            end(RestartFollow::Outcome::RestartFailed, result);
            return;
        }
        if (!result_.next.samePortAs(line_) && reopen_ && !reopen_(result_.next)) {
            end(RestartFollow::Outcome::LineLost);
            return;
        }
        step_ = Step::ReadId;
        client_.submit(RestartFollow::idRequest(station_), this, &RestartFollower::onFinished);
        return;
    case Step::ReadId: {
        const RestartFollow::Outcome outcome = RestartFollow::judge(result, idBefore_);
        // A reply without registers is judged NoAnswer too, so registers[0] exists here.
        if (outcome != RestartFollow::Outcome::NoAnswer)
            result_.randomId = result.registers[0];
        end(outcome, result);
        return;
    }
    }
}

void RestartFollower::end(RestartFollow::Outcome outcome, const ModbusResult& reply) {
    // Idle before the signal, and a copy in it: a slot may call restart() at once, which clears
    // result_, while later slots still read this outcome.
    step_ = Step::Idle;
    result_.outcome = outcome;
    result_.reply = reply;
    const Result result = result_;
    emit finished(result);
}
