#include "busowner.h"

#include "timebase.h"

#include <algorithm>

using namespace ModuleRegisters;

namespace {
// A closed line is tried again at most this often.
constexpr int kReopenMs = 1000;
} // namespace

BusOwner::BusOwner(ModbusClient& client, LentTimer& timer, TimeBase& time, QObject* parent)
    : QObject(parent), client_(client), timer_(timer), time_(time) {
    timer_.setEnabled(false);
    connect(&timer_, &LentTimer::Timer, this, &BusOwner::next);
}

BusOwner::Outcome BusOwner::outcomeOf(const ModbusResult& r) {
    switch (r.status) {
    case ModbusResult::Status::Ok:
        return Outcome::Ok;
    case ModbusResult::Status::NoReply:
        return Outcome::Timeout;
    case ModbusResult::Status::BadReply:
        return Outcome::Crc;
    case ModbusResult::Status::Exception:
        return Outcome::Exception;
    default:
        return Outcome::Other;
    }
}

void BusOwner::setLine(std::function<bool()> isOpen, std::function<bool()> reopen) {
    isOpen_ = std::move(isOpen);
    reopen_ = std::move(reopen);
}

void BusOwner::start(const Plan& plan) {
    if (running_)
        return;
    plan_ = plan;
    states_.clear();
    for (const int station : plan.stations) {
        StationState state;
        state.station = quint8(station);
        states_.append(state);
    }
    lastTry_.clear();
    running_ = true;
    stopping_ = false;
    overran_ = false;
    cursor_ = 0;
    cycleTick_ = time_.GetTickCount();
    polledInCycle_ = false;
    cycleOver_ = false;
    reopenTried_ = false;
    next();
}

void BusOwner::stop() {
    if (!running_)
        return;
    stopping_ = true;
    if (!busy())
        finishStop();
}

void BusOwner::finishStop() {
    timer_.setEnabled(false);
    running_ = false;
    stopping_ = false;
    // Nothing more goes on the bus: what waits is told so.
    const QList<Queued> left = std::exchange(queue_, {});
    for (const Queued& q : left) {
        ModbusResult r;
        r.status = ModbusResult::Status::NotOpen;
        r.message = QStringLiteral("the bus owner has stopped");
        emit answered(q.ticket, r);
    }
    emit stopped();
}

bool BusOwner::busy() const {
    return polling_ >= 0 || serving_.has_value();
}

quint64 BusOwner::submit(int requester, const ModbusRequest& request) {
    const quint64 ticket = nextTicket_++;
    queue_.append({ticket, requester, request});
    if (running_ && !busy() && !stopping_)
        next(); // between polls now: it goes at once
    return ticket;
}

void BusOwner::forget(int requester) {
    queue_.removeIf([requester](const Queued& q) { return q.requester == requester; });
}

int BusOwner::queued() const {
    return int(queue_.size());
}

qint64 BusOwner::since(qint32 tick) const {
    return qint64(quint32(time_.GetTickCount()) - quint32(tick));
}

void BusOwner::wake(qint64 inMs) {
    if (rest_)
        rest_();
    timer_.setInterval(int(std::clamp<qint64>(inMs, 1, 24 * 3600 * 1000)));
    timer_.setEnabled(true);
}

bool BusOwner::lineOpen() {
    if (!isOpen_ || isOpen_())
        return true;
    if (reopen_ && (!reopenTried_ || since(lastReopenTick_) >= kReopenMs)) {
        reopenTried_ = true;
        lastReopenTick_ = time_.GetTickCount();
        if (!reopen_())
            return false;
        // The stations went down with the line, not on their own: each is
        // asked again at once.
        lastTry_.clear();
        return true;
    }
    return false;
}

bool BusOwner::dueWhileDown(int index) const {
    const auto it = lastTry_.constFind(index);
    return it == lastTry_.cend() || since(*it) >= kDownRetryMs;
}

int BusOwner::nextStation() {
    while (cursor_ < states_.size()) {
        const int index = cursor_++;
        if (states_[index].misses < kMissesForDown || dueWhileDown(index))
            return index;
    }
    return -1;
}

std::optional<BusOwner::Queued> BusOwner::takeQueued() {
    if (queue_.isEmpty())
        return std::nullopt;
    // Requesters take turns: the next one after the last served, in order
    // of their numbers, that has something queued.
    int chosen = -1;
    int lowest = -1;
    for (const Queued& q : std::as_const(queue_)) {
        if (lowest < 0 || q.requester < lowest)
            lowest = q.requester;
        if (q.requester > lastRequester_ && (chosen < 0 || q.requester < chosen))
            chosen = q.requester;
    }
    if (chosen < 0)
        chosen = lowest;
    for (qsizetype i = 0; i < queue_.size(); ++i) {
        if (queue_[i].requester == chosen) {
            lastRequester_ = chosen;
            return queue_.takeAt(i);
        }
    }
    return std::nullopt;
}

void BusOwner::next() {
    timer_.setEnabled(false);
    if (!running_ || busy())
        return;
    if (stopping_) {
        finishStop();
        return;
    }
    if (!lineOpen()) {
        // Nothing can go out: what is queued is told at once, and the line
        // is tried again at the next cycle.
        while (const auto q = takeQueued()) {
            ModbusResult r;
            r.status = ModbusResult::Status::NotOpen;
            r.message = QStringLiteral("the port is not open");
            emit answered(q->ticket, r);
        }
        if (!running_)
            return;
        // No station can answer over a closed line: each misses this
        // cycle's poll, and goes down as if silent.
        for (StationState& state : states_) {
            if (state.misses >= kMissesForDown)
                continue;
            if (++state.misses == kMissesForDown) {
                state.up = false;
                lastTry_[int(&state - states_.data())] = time_.GetTickCount();
                emit polled(state);
                emit stationDown(state.station);
            }
        }
        cursor_ = int(states_.size());
        cycleOver_ = false;
        polledInCycle_ = false;
        endCycle();
        return;
    }
    if (cycleOver_) {
        // Waiting for the next cycle: queued requests meanwhile.
        if (const auto q = takeQueued()) {
            serve(*q);
            return;
        }
        const qint64 wait = qint64(plan_.intervalMs) - since(cycleTick_);
        if (wait > 0) {
            wake(wait);
            return;
        }
        cycleOver_ = false;
        cursor_ = 0;
        polledInCycle_ = false;
        cycleTick_ = time_.GetTickCount();
    }
    // One queued request after each poll, so that neither side starves.
    if (!lastWasQueued_) {
        if (const auto q = takeQueued()) {
            serve(*q);
            return;
        }
    }
    const int index = nextStation();
    if (index >= 0) {
        poll(index);
        return;
    }
    endCycle();
}

void BusOwner::endCycle() {
    const qint64 took = since(cycleTick_);
    if (plan_.intervalMs > 0 && took > plan_.intervalMs && polledInCycle_) {
        if (!overran_)
            emit overrun(int(took));
        overran_ = true;
    } else if (polledInCycle_) {
        overran_ = false;
    }
    cycleOver_ = true;
    lastWasQueued_ = false;
    // A cycle that asked no one (every station down and not yet due, or the
    // line closed) waits a while, so that an interval of 0 is no busy loop.
    if (!polledInCycle_ && plan_.intervalMs < kReopenMs)
        cycleTick_ = qint32(quint32(time_.GetTickCount()) - quint32(std::max(0, plan_.intervalMs)) +
                            quint32(kReopenMs));
    if (!queue_.isEmpty()) {
        next();
        return;
    }
    const qint64 wait = qint64(plan_.intervalMs) - since(cycleTick_);
    if (wait > 0 || !polledInCycle_) {
        wake(std::max<qint64>(wait, 1));
        return;
    }
    next();
}

void BusOwner::poll(int index) {
    polling_ = index;
    polledInCycle_ = true;
    lastWasQueued_ = false;
    StationState& state = states_[index];
    if (state.misses >= kMissesForDown)
        lastTry_[index] = time_.GetTickCount();
    ModbusRequest request = ModbusRequest::read(state.station, kTemperatureCH1, kChannels);
    // The reply is noticed within a millisecond of its end: at 9600 bit/s a
    // poll is 30 ms on the wire, and every millisecond more is 3 % fewer polls.
    request.pollMs = 1;
    request.timeoutMs = plan_.pollTimeoutMs;
    request.retries = 0;
    // The next poll goes to another station, whose reply names it: a late
    // reply to this one is refused as another station's and need not be
    // waited out, or one dead module would hold up every poll after it.
    request.lateReplyWaitMs = 0;
    sentTick_ = time_.GetTickCount();
    client_.submit(request, this, &BusOwner::onFinished);
}

void BusOwner::serve(const Queued& queued) {
    serving_ = queued;
    lastWasQueued_ = true;
    sentTick_ = time_.GetTickCount();
    client_.submit(queued.request, this, &BusOwner::onFinished);
}

void BusOwner::onFinished(const ModbusResult& r) {
    if (!busy())
        return; // another user of the client
    const int roundTrip = int(since(sentTick_));
    const Outcome outcome = outcomeOf(r);
    int station = 0;
    StationState* state = nullptr;
    if (polling_ >= 0) {
        state = &states_[polling_];
        station = state->station;
    } else {
        station = serving_->request.station;
        for (StationState& s : states_) {
            if (s.station == station)
                state = &s;
        }
    }
    if (state) {
        switch (outcome) {
        case Outcome::Ok:
            ++state->ok;
            break;
        case Outcome::Timeout:
            ++state->timeout;
            break;
        case Outcome::Crc:
            ++state->crc;
            break;
        case Outcome::Exception:
            ++state->exception;
            break;
        case Outcome::Other:
            break;
        }
    }
    if (outcome != Outcome::Other)
        emit exchanged(station, outcome, roundTrip);
    if (polling_ >= 0) {
        const int index = std::exchange(polling_, -1);
        onPollResult(states_[index], r);
    } else {
        const Queued q = *std::exchange(serving_, std::nullopt);
        emit answered(q.ticket, r);
    }
    next();
}

void BusOwner::onPollResult(StationState& state, const ModbusResult& r) {
    if (r.ok() && r.registers.size() == kChannels) {
        for (int i = 0; i < kChannels; ++i)
            state.tenths[size_t(i)] = qint16(r.registers[i]);
        state.misses = 0;
        state.polled = true;
        const bool wasUp = std::exchange(state.up, true);
        lastTry_.remove(int(&state - states_.data()));
        emit polled(state);
        if (!wasUp)
            emit stationUp(state.station);
        return;
    }
    ++state.misses;
    const bool wentDown = state.misses == kMissesForDown;
    if (wentDown) {
        state.up = false;
        lastTry_[int(&state - states_.data())] = sentTick_;
    }
    emit polled(state);
    if (wentDown)
        emit stationDown(state.station);
}
