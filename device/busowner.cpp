#include "busowner.h"

#include "timebase.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

using namespace ModuleRegisters;

namespace {
// A closed line is tried again at most this often, and a cycle that asked
// no station waits at least this long for the next.
constexpr int kReopenMs = 1000;
// What an exchange takes beyond its time-out and its reply's time on the
// line: the frame gap that ends the reply, and the tick that notices it.
constexpr int kExchangeMarginMs = 5;

ModbusResult unanswered(ModbusResult::Status status, quint8 station, const QString& why) {
    ModbusResult r;
    r.status = status;
    r.station = station;
    r.message = why;
    return r;
}
} // namespace

BusOwner::BusOwner(ModbusClient& client, LentTimer& timer, TimeBase& time, QObject* parent)
    : QObject(parent), client_(client), timer_(timer), time_(time),
      wallClock_([] { return QDateTime::currentMSecsSinceEpoch(); }) {
    timer_.setEnabled(false);
    connect(&timer_, &LentTimer::Timer, this, &BusOwner::onTimer);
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

qint32 BusOwner::now() const {
    return time_.GetTickCount();
}

qint64 BusOwner::since(qint32 tick) const {
    // Signed: a tick still to come is a negative time since.
    return qint32(quint32(now()) - quint32(tick));
}

void BusOwner::start(const Plan& plan) {
    if (running())
        return;
    plan_ = plan;
    states_.clear();
    tracks_.clear();
    for (const int station : plan.stations) {
        StationState state;
        state.station = quint8(station);
        states_.append(state);
        tracks_.append(Track{});
    }
    current_.reset();
    owed_.reset();
    inCycle_ = false;
    askedAny_ = false;
    clientsSincePoll_ = 0;
    clientsInCycle_ = 0;
    pollsMs_ = 0;
    lastPollsMs_ = 0;
    lastCycleMs_ = -1;
    overran_ = false;
    reopenTried_ = false;
    nextCycleTick_ = now();
    phase_ = Phase::WaitingForCycle;
    advance();
}

void BusOwner::stop() {
    if (!running())
        return;
    if (current_)
        phase_ = Phase::Stopping; // the exchange under way ends first
    else
        finishStop();
}

void BusOwner::finishStop() {
    timer_.setEnabled(false);
    phase_ = Phase::Stopped;
    inCycle_ = false;
    remaining_.clear();
    // Nothing more goes on the bus: what waits is told so.
    answerAll(ModbusResult::Status::NotOpen, QStringLiteral("the bus owner has stopped"));
    emit stopped();
}

quint64 BusOwner::submit(int requester, const ModbusRequest& request) {
    const quint64 ticket = nextTicket_++;
    if (phase_ == Phase::Reopening) {
        emit answered(ticket, unanswered(ModbusResult::Status::NotOpen, request.station,
                                         QStringLiteral("the port is not open")));
        return ticket;
    }
    if (running() && phase_ != Phase::Stopping && isDown(request.station)) {
        ++states_[indexOf(request.station)].queued.down;
        emit answered(ticket, unanswered(ModbusResult::Status::NoReply, request.station,
                                         QStringLiteral("station %1 is down: it missed its "
                                                        "polls, and is not asked")
                                             .arg(request.station)));
        return ticket;
    }
    queue_.append({ticket, requester, request, now()});
    if (phase_ == Phase::WaitingForCycle || phase_ == Phase::Settling)
        advance(); // it may go now
    return ticket;
}

void BusOwner::forget(int requester) {
    queue_.removeIf([requester](const Queued& q) { return q.requester == requester; });
}

int BusOwner::indexOf(int station) const {
    for (qsizetype i = 0; i < states_.size(); ++i) {
        if (states_[i].station == station)
            return int(i);
    }
    return -1;
}

bool BusOwner::isDown(int station) const {
    const int i = indexOf(station);
    return i >= 0 && down(states_[i]);
}

bool BusOwner::dueWhileDown(int index) const {
    const std::optional<qint32>& last = tracks_[index].lastTry;
    return !last || since(*last) >= kDownRetryMs;
}

void BusOwner::answerAll(ModbusResult::Status status, const QString& why) {
    // Taken out first: an answer may queue another request.
    const QList<Queued> left = std::exchange(queue_, {});
    for (const Queued& q : left)
        emit answered(q.ticket, unanswered(status, q.request.station, why));
}

void BusOwner::answerDown() {
    for (qsizetype i = 0; i < queue_.size();) {
        const int station = queue_[i].request.station;
        if (!isDown(station)) {
            ++i;
            continue;
        }
        const Queued q = queue_.takeAt(i);
        ++states_[indexOf(station)].queued.down;
        emit answered(q.ticket,
                      unanswered(ModbusResult::Status::NoReply, quint8(station),
                                 QStringLiteral("station %1 went down: not asked").arg(station)));
        i = 0; // the answer may have changed the queue
    }
}

// --- timing -----------------------------------------------------------------

int BusOwner::clientWorstMs(const ModbusRequest& request) const {
    // The time-out counts from the write; a reply that starts just before it
    // still comes whole.
    return plan_.gatewayTimeoutMs + int(std::ceil(plan_.byteMs * request.replyLength())) +
           kExchangeMarginMs;
}

int BusOwner::pollEstimateMs(int index) const {
    const Track& t = tracks_[index];
    if (t.pollMs >= 0 && states_[index].misses == 0)
        return t.pollMs;
    return plan_.pollTimeoutMs + kExchangeMarginMs; // it may well time out
}

int BusOwner::periodMs() const {
    // The interval, unless the line cannot carry a cycle's polls and one
    // queued request within it.
    const int clientTurn = clientWorstMs(ModbusRequest::read(1, kTemperatureCH1, kChannels));
    return int(std::max<qint64>(plan_.intervalMs, lastPollsMs_ + clientTurn));
}

int BusOwner::staleAfterMs() const {
    // Two periods without a reply: the poll due then has missed as well,
    // once its time-out has passed.
    return kMissesForDown * periodMs() + plan_.pollTimeoutMs;
}

std::optional<qint64> BusOwner::staleIn() const {
    std::optional<qint64> soonest;
    const int limit = staleAfterMs();
    for (qsizetype i = 0; i < states_.size(); ++i) {
        if (!states_[i].up || !tracks_[i].lastReply)
            continue;
        const qint64 in = limit - since(*tracks_[i].lastReply);
        if (!soonest || in < *soonest)
            soonest = in;
    }
    return soonest;
}

void BusOwner::markStale() {
    const int limit = staleAfterMs();
    for (qsizetype i = 0; i < states_.size(); ++i) {
        const Track& t = tracks_[i];
        if (states_[i].up && t.lastReply && since(*t.lastReply) >= limit)
            goDown(int(i));
    }
}

void BusOwner::goDown(int index) {
    StationState& s = states_[index];
    s.up = false;
    s.misses = std::max(s.misses, kMissesForDown);
    emit polled(s);
    emit stationDown(s.station);
}

void BusOwner::arm(std::optional<qint64> stateDeadlineIn) {
    std::optional<qint64> soonest = stateDeadlineIn;
    if (const std::optional<qint64> stale = staleIn(); stale && (!soonest || *stale < *soonest))
        soonest = stale;
    timer_.setEnabled(false);
    if (!soonest)
        return;
    timer_.setInterval(int(std::clamp<qint64>(*soonest, 1, 24 * 3600 * 1000)));
    timer_.setEnabled(true);
}

void BusOwner::onTimer() {
    timer_.setEnabled(false);
    if (current_) {
        // A station may go stale while the exchange under way runs.
        markStale();
        arm(std::nullopt);
        return;
    }
    advance();
}

bool BusOwner::lineOpen() {
    if (!isOpen_ || isOpen_())
        return true;
    if (!reopen_ || (reopenTried_ && since(lastReopenTick_) < kReopenMs))
        return false;
    reopenTried_ = true;
    lastReopenTick_ = now();
    if (!reopen_())
        return false;
    // The stations went down with the line, not on their own: each is asked
    // again at once, in a cycle that starts now. The new line owes nothing.
    for (Track& t : tracks_)
        t.lastTry.reset();
    owed_.reset();
    inCycle_ = false;
    nextCycleTick_ = now();
    return true;
}

// --- choosing the next exchange -----------------------------------------------

bool BusOwner::confusable(const ModbusRequest& request) const {
    if (!owed_ || since(owed_->until) >= 0)
        return false;
    const ModbusRequest& given = owed_->request;
    // A reply names its station and function: another station's, or another
    // function's, is told apart (at station 0 the module names its own).
    const bool station =
        given.station == request.station || given.station == 0 || request.station == 0;
    if (!station || given.function != request.function)
        return false;
    // The same request again would take the same answer.
    return given.frame() != request.frame();
}

qsizetype BusOwner::nextQueued() const {
    // Requesters take turns: the next one after the last served, in order
    // of their numbers, whose oldest request can go now.
    qsizetype chosen = -1;
    qsizetype lowest = -1;
    QList<int> seen;
    for (qsizetype i = 0; i < queue_.size(); ++i) {
        const Queued& q = queue_[i];
        if (seen.contains(q.requester))
            continue; // only a requester's oldest may go
        seen.append(q.requester);
        if (confusable(q.request))
            continue;
        if (lowest < 0 || q.requester < queue_[lowest].requester)
            lowest = i;
        if (q.requester > lastRequester_ && (chosen < 0 || q.requester < queue_[chosen].requester))
            chosen = i;
    }
    return chosen >= 0 ? chosen : lowest;
}

BusOwner::Queued BusOwner::takeQueued(qsizetype at) {
    lastRequester_ = queue_[at].requester;
    return queue_.takeAt(at);
}

qsizetype BusOwner::nextPoll() const {
    for (qsizetype i = 0; i < remaining_.size(); ++i) {
        const int station = states_[remaining_[i]].station;
        if (!confusable(ModbusRequest::read(quint8(station), kTemperatureCH1, kChannels)))
            return i;
    }
    return -1;
}

bool BusOwner::clientFits(const Queued& queued) const {
    const int worst = clientWorstMs(queued.request);
    if (inCycle_) {
        // Between two polls: the polls left must still end within the
        // interval after the request's whole time-out.
        qint64 rest = worst;
        for (const int index : remaining_)
            rest += pollEstimateMs(index);
        return since(cycleTick_) + rest <= plan_.intervalMs;
    }
    // Between cycles: one request after the last poll (any number when the
    // cycle asked no station), ending before the next cycle is due; or one
    // that has waited since the cycle began, when none went in it.
    if (askedAny_ && clientsSincePoll_ > 0)
        return false;
    if (worst <= -since(nextCycleTick_))
        return true;
    return clientsInCycle_ == 0 && since(queued.queuedTick) >= since(cycleTick_);
}

// --- the schedule ---------------------------------------------------------------

void BusOwner::advance() {
    if (advancing_) {
        advanceAgain_ = true;
        return;
    }
    advancing_ = true;
    do {
        advanceAgain_ = false;
        step();
    } while (advanceAgain_);
    advancing_ = false;
}

void BusOwner::step() {
    for (;;) {
        if (!running() || current_)
            return;
        markStale();
        if (!lineOpen()) {
            enterReopening();
            return;
        }
        answerDown();
        if (!running())
            return; // an answer stopped the owner
        if (phase_ == Phase::Reopening)
            phase_ = Phase::WaitingForCycle;
        if (inCycle_) {
            // Polls come first: a queued request only between two of them,
            // and none while a poll is held back for a late reply (or
            // requests that time out in turn would keep it back).
            const qsizetype p = nextPoll();
            if (askedAny_ && clientsSincePoll_ == 0 && p == 0) {
                const qsizetype q = nextQueued();
                if (q >= 0 && clientFits(queue_[q])) {
                    serve(takeQueued(q));
                    return;
                }
            }
            if (p >= 0) {
                poll(remaining_.takeAt(p));
                return;
            }
            if (!remaining_.isEmpty()) {
                // Each poll left could be taken for a late reply still owed.
                phase_ = Phase::Settling;
                arm(std::max<qint64>(1, -since(owed_->until)));
                return;
            }
            endCycle();
        }
        if (const qsizetype q = nextQueued(); q >= 0 && clientFits(queue_[q])) {
            serve(takeQueued(q));
            return;
        }
        if (since(nextCycleTick_) >= 0) {
            beginCycle();
            continue;
        }
        enterWaiting();
        return;
    }
}

void BusOwner::beginCycle() {
    cycleTick_ = now();
    nextCycleTick_ = qint32(quint32(cycleTick_) + quint32(std::max(0, plan_.intervalMs)));
    remaining_.clear();
    for (qsizetype i = 0; i < states_.size(); ++i) {
        if (states_[i].misses < kMissesForDown || dueWhileDown(int(i)))
            remaining_.append(int(i));
    }
    inCycle_ = true;
    askedAny_ = false;
    clientsInCycle_ = 0;
    pollsMs_ = 0;
}

void BusOwner::endCycle() {
    inCycle_ = false;
    if (!askedAny_) {
        // Every station down and not yet due: the next cycle waits a while,
        // so that an interval of 0 is no busy loop.
        if (plan_.intervalMs < kReopenMs)
            nextCycleTick_ = qint32(quint32(now()) + quint32(kReopenMs));
        return;
    }
    const int took = int(since(cycleTick_));
    lastCycleMs_ = took;
    lastPollsMs_ = pollsMs_;
    emit cycleEnded(took);
    if (plan_.intervalMs > 0 && took > plan_.intervalMs) {
        if (!overran_)
            emit overrun(took);
        overran_ = true;
    } else {
        overran_ = false;
    }
}

void BusOwner::enterWaiting() {
    phase_ = Phase::WaitingForCycle;
    qint64 in = std::max<qint64>(1, -since(nextCycleTick_));
    // A request held back for a late reply may go once that is no longer owed.
    if (owed_ && since(owed_->until) < 0 && !queue_.isEmpty())
        in = std::min<qint64>(in, std::max<qint64>(1, -since(owed_->until)));
    if (rest_)
        rest_();
    arm(in);
}

void BusOwner::enterReopening() {
    // Nothing can go out: what is queued is told at once. The stations go
    // down as they go without replies.
    answerAll(ModbusResult::Status::NotOpen, QStringLiteral("the port is not open"));
    if (!running())
        return;
    phase_ = Phase::Reopening;
    inCycle_ = false;
    remaining_.clear();
    arm(std::max<qint64>(1, kReopenMs - since(lastReopenTick_)));
}

void BusOwner::poll(int index) {
    Track& t = tracks_[index];
    if (states_[index].misses >= kMissesForDown)
        t.lastTry = now();
    askedAny_ = true;
    clientsSincePoll_ = 0;
    Exchange e;
    e.source = Source::Poll;
    e.index = index;
    e.request = ModbusRequest::read(states_[index].station, kTemperatureCH1, kChannels);
    // The reply is noticed within a millisecond of its end: at 9600 bit/s a
    // poll is 30 ms on the wire, and every millisecond more is 3 % fewer polls.
    e.request.pollMs = 1;
    e.request.timeoutMs = plan_.pollTimeoutMs;
    e.request.retries = 0;
    e.request.lateReplyWaitMs = 0; // the owner holds back what a late reply could answer
    phase_ = Phase::Polling;
    send(std::move(e));
}

void BusOwner::serve(const Queued& queued) {
    ++clientsSincePoll_;
    ++clientsInCycle_;
    Exchange e;
    e.source = Source::Client;
    e.index = indexOf(queued.request.station);
    e.queued = queued;
    e.request = queued.request;
    // The gateway's timing, whatever the requester asked: tried once, given
    // up on at the gateway's time-out.
    e.request.pollMs = 1;
    e.request.timeoutMs = plan_.gatewayTimeoutMs;
    e.request.retries = 0;
    e.request.lateReplyWaitMs = 0;
    e.request.replyStartMs = -1;
    phase_ = Phase::ServingClient;
    send(std::move(e));
}

void BusOwner::send(Exchange exchange) {
    exchange.serial = nextSerial_++;
    exchange.sentTick = now();
    const quint64 serial = exchange.serial;
    const ModbusRequest request = exchange.request;
    current_ = std::move(exchange);
    arm(std::nullopt);
    // The result may come before submit returns (a port found closed).
    client_.submit(request, this,
                   [this, serial](const ModbusResult& result) { onFinished(serial, result); });
}

void BusOwner::count(StationState& s, Source source, Outcome outcome) {
    const bool queued = source == Source::Client;
    switch (outcome) {
    case Outcome::Ok:
        ++s.ok;
        s.queued.ok += queued;
        break;
    case Outcome::Timeout:
        ++s.timeout;
        s.queued.timeout += queued;
        break;
    case Outcome::Crc:
        ++s.crc;
        s.queued.crc += queued;
        break;
    case Outcome::Exception:
        ++s.exception;
        s.queued.exception += queued;
        break;
    case Outcome::Other:
        break;
    }
}

void BusOwner::onFinished(quint64 serial, const ModbusResult& r) {
    if (!current_ || current_->serial != serial)
        return;
    const Exchange e = *std::exchange(current_, std::nullopt);
    const int roundTrip = int(since(e.sentTick));
    const Outcome outcome = outcomeOf(r);
    if (e.index >= 0)
        count(states_[e.index], e.source, outcome);
    if (outcome == Outcome::Timeout || outcome == Outcome::Crc) {
        // Its reply may still come: given its time-out once more, a request
        // it could be taken for waits (BusOwner::confusable).
        owed_ = Owed{e.request, qint32(quint32(now()) + quint32(*e.request.timeoutMs))};
    }
    if (outcome != Outcome::Other)
        emit exchanged(e.request.station, e.source, outcome, roundTrip);
    if (e.source == Source::Poll) {
        pollsMs_ += roundTrip;
        onPollResult(e.index, e.sentTick, roundTrip, r);
    } else {
        emit answered(e.queued->ticket, r);
    }
    if (phase_ == Phase::Stopped)
        return; // stopped by whoever heard it
    if (phase_ == Phase::Stopping) {
        finishStop();
        return;
    }
    advance();
}

void BusOwner::onPollResult(int index, qint32 sentTick, int roundTripMs, const ModbusResult& r) {
    StationState& state = states_[index];
    Track& t = tracks_[index];
    if (r.ok() && r.registers.size() == kChannels) {
        for (int i = 0; i < kChannels; ++i)
            state.tenths[size_t(i)] = qint16(r.registers[i]);
        state.misses = 0;
        state.polled = true;
        state.lastPollUnixMs = wallClock_();
        t.lastReply = now();
        t.lastTry.reset();
        t.pollMs = roundTripMs;
        const bool wasUp = std::exchange(state.up, true);
        emit polled(state);
        if (!wasUp)
            emit stationUp(state.station);
        return;
    }
    ++state.misses;
    t.pollMs = -1;
    const bool wentDown = state.misses == kMissesForDown;
    if (state.misses >= kMissesForDown)
        t.lastTry = sentTick; // asked again kDownRetryMs after this try
    if (wentDown)
        state.up = false;
    emit polled(state);
    if (wentDown)
        emit stationDown(state.station);
}
