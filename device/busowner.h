// One owner of a bus: polls the temperatures of every listed station on a
// schedule, one request at a time, and carries out requests that others
// queue (Modbus TCP clients, programs sharing the line) between the polls.
//
// - Polls: each cycle reads the eight temperatures of every station that is
//   up, in order; cycles start every interval (0: back to back). A cycle
//   that takes longer than the interval is said once (overrun) and the next
//   starts at once: the bus is polled as fast as the line allows.
// - Dead stations: a station that misses kMissesForDown polls in a row is
//   down. A down station is asked once every kDownRetryMs, so that a dead
//   module costs at most one time-out per kDownRetryMs and never holds up
//   the others' polls longer than that.
// - Queued requests: after each exchange, one queued request goes before the
//   next poll, so neither side starves. Requesters take turns: each turn
//   carries out the oldest request of the next requester that has one.
//
// No clock and no I/O of its own: it runs over a ModbusClient and a lent
// timer, so it is tested in virtual time.
#pragma once

#include "modbusclient.h"
#include "moduleregisters.h"

#include <QHash>
#include <QList>
#include <QMap>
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
    // Requests to the station by result, the polls and the queued ones.
    quint64 ok = 0;
    quint64 timeout = 0;   // no reply
    quint64 crc = 0;       // a damaged reply
    quint64 exception = 0; // the module refused
};

class BusOwner : public QObject {
    Q_OBJECT
public:
    static constexpr int kMissesForDown = 2;
    static constexpr int kDownRetryMs = 10'000;

    struct Plan {
        QList<int> stations; // 1..247, in polling order
        int intervalMs = 1000;
        // How long a poll waits for its reply: the line's time for it and
        // the module's turnaround, with room to spare.
        int pollTimeoutMs = 200;
    };
    // How an exchange ended, as velkor_requests_total counts it.
    enum class Outcome { Ok, Timeout, Crc, Exception, Other };
    static Outcome outcomeOf(const ModbusResult& result);

    // timer: lent for the schedule alone. The client's own time-out and
    // retries apply to queued requests; polls carry their own.
    BusOwner(ModbusClient& client, LentTimer& timer, TimeBase& time, QObject* parent = nullptr);

    // isOpen tells whether the line is open, reopen tries to open it again.
    // While it is closed no cycle polls; each cycle tries to reopen it
    // first, at most once a second. Without them the line is taken as open.
    void setLine(std::function<bool()> isOpen, std::function<bool()> reopen);

    // Called whenever the bus falls idle until the next cycle: the owner of
    // the client's poll timer may stop it meanwhile (a program polling every
    // second should not wake every 2 ms); the next exchange starts it again.
    void setRest(std::function<void()> rest) { rest_ = std::move(rest); }

    void start(const Plan& plan);
    // Sends nothing more; stopped follows once the exchange under way has
    // ended (at once when none runs). Queued requests are answered with a
    // NotOpen result.
    void stop();
    bool running() const { return running_; }
    bool busy() const;

    // Queues request for requester (any number that tells requesters
    // apart); answered(ticket, result) follows once it has been carried out.
    quint64 submit(int requester, const ModbusRequest& request);
    // The requester went away: its queued requests are dropped unanswered.
    void forget(int requester);
    int queued() const;

    const QList<StationState>& stations() const { return states_; }

signals:
    // After each poll of a station, whatever its outcome.
    void polled(const StationState& state);
    void stationUp(int station);
    void stationDown(int station);
    // Every exchange on the bus, polls and queued requests alike.
    void exchanged(int station, BusOwner::Outcome outcome, int roundTripMs);
    void answered(quint64 ticket, const ModbusResult& result);
    // A cycle took cycleMs, longer than the interval: said once until a
    // cycle fits again.
    void overrun(int cycleMs);
    void stopped();

private:
    struct Queued {
        quint64 ticket = 0;
        int requester = 0;
        ModbusRequest request;
    };
    void next();
    // Starts an exchange; false when none could start.
    void poll(int index);
    void serve(const Queued& queued);
    // The cycle is over: the next one starts when it is due.
    void endCycle();
    void finishStop();
    void onFinished(const ModbusResult& result);
    void onPollResult(StationState& state, const ModbusResult& result);
    std::optional<Queued> takeQueued();
    // The index in states_ of the next station to poll in this cycle, or -1.
    int nextStation();
    bool dueWhileDown(int index) const;
    bool lineOpen();
    // Milliseconds since tick, right across a wrap of the tick count.
    qint64 since(qint32 tick) const;
    void wake(qint64 inMs);

    ModbusClient& client_;
    LentTimer& timer_;
    TimeBase& time_;
    Plan plan_;
    QList<StationState> states_;
    QHash<int, qint32> lastTry_; // station index -> tick of its last poll while down
    bool running_ = false;
    bool stopping_ = false;
    // The exchange under way: a poll of states_[polling_] or a queued request.
    int polling_ = -1;
    std::optional<Queued> serving_;
    qint32 sentTick_ = 0;
    // The cycle: where it is, when it started, and whether it ran over.
    int cursor_ = 0;
    qint32 cycleTick_ = 0;
    bool polledInCycle_ = false; // the cycle asked at least one station
    bool cycleOver_ = false;     // waiting for the next cycle
    bool overran_ = false;
    bool lastWasQueued_ = false;
    std::function<void()> rest_;
    std::function<bool()> isOpen_;
    std::function<bool()> reopen_;
    qint32 lastReopenTick_ = 0;
    bool reopenTried_ = false;
    QList<Queued> queue_;
    int lastRequester_ = -1;
    quint64 nextTicket_ = 1;
};
