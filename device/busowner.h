// One owner of a bus: polls the temperatures of every listed station on a
// schedule, one request at a time, and carries out requests that others
// queue (Modbus TCP clients, programs sharing the line) between the polls.
//
// - Polls come first. Each cycle reads the eight temperatures of every
//   station that is up, in order; cycles start every interval (0: back to
//   back). A cycle whose polls take longer than the interval is said once
//   (overrun) and the next starts at once.
// - Queued requests: at most one goes between two polls, and only when it
//   leaves the cycle's remaining polls time to end within the interval,
//   counting the request's whole gateway time-out. A request that has
//   waited through a whole cycle without fitting gets its turn once that
//   cycle's polls are done, so that no requester starves. Requesters take turns: each turn carries
//   out the oldest request of the next requester that has one. Only when the cycle asks no station
//   at all (every station down and not yet due) do queued requests go back to back.
// - A queued request has the gateway's time-out and no retries; a request
//   to a station that is down is answered at once as unanswered (a gateway
//   answers exception 0x0B), without touching the bus.
// - Down: a station is down once it has missed kMissesForDown polls,
//   whatever made them miss: no reply, a damaged one, or no poll at all
//   (the bus busy, the line closed). That is, also once kMissesForDown
//   periods and a poll's time-out have passed since its last reply; the
//   period is the interval, or where the line cannot carry a cycle's polls
//   and one queued request in an interval, that time. A down station is
//   asked once every kDownRetryMs, so that a dead module costs at most one
//   time-out per kDownRetryMs.
// - Late replies: the owner's requests leave the master no wait after a
//   time-out (the next request usually goes to another station, whose reply
//   names it; the master drops a whole frame of another station as late and
//   goes on waiting). What the station's reply names cannot tell apart is a
//   request of the same station and function: such a request is held back
//   until the one given up on has had its time-out once more to answer, and
//   polls of other stations go first meanwhile.
//
// The schedule is one of the states of Phase, each waiting for one thing.
// No clock and no I/O of its own: it runs over a ModbusClient and a lent
// timer, so it is tested in virtual time.
#pragma once

#include "modbusclient.h"
#include "moduleregisters.h"

#include <QList>
#include <QObject>

#include <array>
#include <functional>
#include <optional>

class LentTimer;
class TimeBase;

struct StationState {
    quint8 station = 0;
    bool up = false;     // answered lately: its temperatures are current
    int misses = 0;      // polls missed in a row
    bool polled = false; // has answered a poll at least once
    // The last temperatures read, in tenths; kErrorValue for a broken sensor.
    std::array<qint16, ModuleRegisters::kChannels> tenths{};
    // When the last poll was answered: milliseconds since 1970 (UTC), 0 never.
    qint64 lastPollUnixMs = 0;
    // Requests to the station by result, the polls and the queued ones.
    quint64 ok = 0;
    quint64 timeout = 0;   // no reply
    quint64 crc = 0;       // a damaged reply
    quint64 exception = 0; // the module refused
    // The queued requests among them, and those answered without the bus
    // because the station was down.
    struct Queued {
        quint64 ok = 0;
        quint64 timeout = 0;
        quint64 crc = 0;
        quint64 exception = 0;
        quint64 down = 0;
    } queued;
};

class BusOwner : public QObject {
    Q_OBJECT
public:
    static constexpr int kMissesForDown = 2;
    static constexpr int kDownRetryMs = 10'000;
    static constexpr int kDefaultGatewayTimeoutMs = 300;

    struct Plan {
        QList<int> stations; // 1..247, in polling order
        int intervalMs = 1000;
        // How long a poll waits for its reply: the line's time for it and
        // the module's turnaround, with room to spare.
        int pollTimeoutMs = 200;
        // How long a queued request waits for its reply, tried once.
        int gatewayTimeoutMs = kDefaultGatewayTimeoutMs;
        // One character's time on the line (0: not known), for how long a
        // long reply takes on top of the time-out.
        double byteMs = 0;
    };

    // What the schedule waits for.
    enum class Phase {
        Stopped,         // start
        Polling,         // the reply to a poll
        ServingClient,   // the reply to a queued request
        WaitingForCycle, // the next cycle's start, or a queued request that fits before it
        Settling,        // every poll left in the cycle could be confused with a late reply
        Reopening,       // the next try at opening the closed line
        Stopping,        // the end of the exchange under way
    };
    enum class Source { Poll, Client };
    // How an exchange ended, as velkor_requests_total counts it.
    enum class Outcome { Ok, Timeout, Crc, Exception, Other };
    static Outcome outcomeOf(const ModbusResult& result);
    // Whether state is that of a station that is down: it has missed
    // kMissesForDown polls since it last answered (or since the start).
    static bool down(const StationState& state) {
        return !state.up && state.misses >= kMissesForDown;
    }

    // timer: lent for the schedule alone. Polls and queued requests carry
    // their own timing; the client's defaults apply to neither.
    BusOwner(ModbusClient& client, LentTimer& timer, TimeBase& time, QObject* parent = nullptr);

    // isOpen tells whether the line is open, reopen tries to open it again.
    // While it is closed nothing is polled and it is tried again at most
    // once a second. Without them the line is taken as open.
    void setLine(std::function<bool()> isOpen, std::function<bool()> reopen);

    // Called whenever the bus falls idle until the next cycle: the owner of
    // the client's poll timer may stop it meanwhile (a program polling every
    // second should not wake every 2 ms); the next exchange starts it again.
    void setRest(std::function<void()> rest) { rest_ = std::move(rest); }

    // The clock lastPollUnixMs is read from (tests); the system's by default.
    void setWallClock(std::function<qint64()> msSinceEpoch) {
        wallClock_ = std::move(msSinceEpoch);
    }

    void start(const Plan& plan);
    // Sends nothing more; stopped follows once the exchange under way has
    // ended (at once when none runs). Queued requests are answered with a
    // NotOpen result.
    void stop();
    bool running() const { return phase_ != Phase::Stopped; }
    bool busy() const { return current_.has_value(); }
    Phase phase() const { return phase_; }

    // Queues request for requester (any number that tells requesters
    // apart); answered(ticket, result) follows once it has been carried out,
    // possibly before submit returns (the station is down, the line closed).
    quint64 submit(int requester, const ModbusRequest& request);
    // The requester went away: its queued requests are dropped unanswered.
    void forget(int requester);
    int queued() const { return int(queue_.size()); }

    const QList<StationState>& stations() const { return states_; }
    // How long the last cycle took from its first poll to its last reply;
    // -1 before the first has ended.
    int lastCycleMs() const { return lastCycleMs_; }

signals:
    // After each poll of a station, whatever its outcome, and when it goes
    // down for want of polls.
    void polled(const StationState& state);
    void stationUp(int station);
    void stationDown(int station);
    // Every exchange on the bus, polls and queued requests alike.
    void exchanged(int station, BusOwner::Source source, BusOwner::Outcome outcome,
                   int roundTripMs);
    void answered(quint64 ticket, const ModbusResult& result);
    // A cycle's polls ended, cycleMs after its first went out.
    void cycleEnded(int cycleMs);
    // A cycle took cycleMs, longer than the interval: said once until a
    // cycle fits again.
    void overrun(int cycleMs);
    void stopped();

private:
    struct Queued {
        quint64 ticket = 0;
        int requester = 0;
        ModbusRequest request;
        qint32 queuedTick = 0;
    };
    // The exchange under way: a poll of states_[index], or a queued request.
    struct Exchange {
        Source source = Source::Poll;
        int index = -1; // the station's in states_, -1 for one not polled
        std::optional<Queued> queued;
        ModbusRequest request;
        qint32 sentTick = 0;
        quint64 serial = 0;
    };
    // What the schedule keeps of each station besides its state.
    struct Track {
        std::optional<qint32> lastReply; // tick of its last answered poll
        std::optional<qint32> lastTry;   // tick of its last poll while down
        int pollMs = -1;                 // how long its last answered poll took
    };
    // A request given up on whose reply may still come, until the tick.
    struct Owed {
        ModbusRequest request;
        qint32 until = 0;
    };

    // Decides what comes next, in a state between exchanges; re-entered
    // calls (an answer that queues a request) are run after the current one.
    void advance();
    void step();
    void beginCycle();
    void endCycle();
    void enterWaiting();
    void enterReopening();
    void finishStop();
    void poll(int index);
    void serve(const Queued& queued);
    void send(Exchange exchange);
    void onFinished(quint64 serial, const ModbusResult& result);
    void count(StationState& state, Source source, Outcome outcome);
    void onPollResult(int index, qint32 sentTick, int roundTripMs, const ModbusResult& result);
    // Takes stations down that have gone too long without a reply.
    void markStale();
    void goDown(int index);
    // Answers at once what waits for a station that is down.
    void answerDown();
    void answerAll(ModbusResult::Status status, const QString& why);
    bool isDown(int station) const;
    int indexOf(int station) const;

    // The request a turn would take: the oldest of the next requester that
    // has one which can go now; -1 when none.
    qsizetype nextQueued() const;
    Queued takeQueued(qsizetype at);
    // Whether a queued request may go now, mid-cycle or between cycles.
    bool clientFits(const Queued& queued) const;
    // The index in remaining_ of the next poll that can go now, or -1.
    qsizetype nextPoll() const;
    bool confusable(const ModbusRequest& request) const;
    bool dueWhileDown(int index) const;

    int clientWorstMs(const ModbusRequest& request) const;
    int pollEstimateMs(int index) const;
    int periodMs() const;
    int staleAfterMs() const;
    // Milliseconds until the soonest station goes stale, if any is up.
    std::optional<qint64> staleIn() const;
    bool lineOpen();
    // Milliseconds since tick, right across a wrap of the tick count.
    qint64 since(qint32 tick) const;
    qint32 now() const;
    // Sets the timer for the state's own deadline (if it has one) and the
    // soonest station going stale.
    void arm(std::optional<qint64> stateDeadlineIn);
    void onTimer();

    ModbusClient& client_;
    LentTimer& timer_;
    TimeBase& time_;
    Plan plan_;
    Phase phase_ = Phase::Stopped;
    QList<StationState> states_;
    QList<Track> tracks_;
    std::optional<Exchange> current_;
    quint64 nextSerial_ = 1;
    std::optional<Owed> owed_;

    // The cycle: when it started (and so when the next is due), the polls
    // it has left, and what has gone on the bus since its last poll.
    qint32 cycleTick_ = 0;
    qint32 nextCycleTick_ = 0;
    QList<int> remaining_;  // indices in states_, in polling order
    bool inCycle_ = false;  // its polls are not all done
    bool askedAny_ = false; // it polled at least one station
    int clientsSincePoll_ = 0;
    int clientsInCycle_ = 0;
    qint64 pollsMs_ = 0;     // the bus time its polls took
    qint64 lastPollsMs_ = 0; // the same of the last cycle
    int lastCycleMs_ = -1;
    bool overran_ = false;

    qint32 lastReopenTick_ = 0;
    bool reopenTried_ = false;
    bool advancing_ = false;
    bool advanceAgain_ = false;

    std::function<void()> rest_;
    std::function<bool()> isOpen_;
    std::function<bool()> reopen_;
    std::function<qint64()> wallClock_;
    QList<Queued> queue_;
    int lastRequester_ = -1;
    quint64 nextTicket_ = 1;
};
