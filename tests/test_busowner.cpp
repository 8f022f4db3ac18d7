// The bus owner's schedule in virtual time: polls every interval, dead
// stations asked again only every ten seconds, queued requests between the
// polls with requesters taking turns, and a cycle the line cannot carry.
// Under clients that keep the bus busy: every station still polled within
// two intervals, a silent one down as soon, requests to a down station
// answered at once, the gateway's time-out, late replies that neither stall
// the polls nor pass for their readings, and polling that goes on by itself.
#include "busowner.h"
#include "ccomm.h"
#include "fakeportlayer.h"
#include "modbus.h"
#include "moduleengine.h"
#include "virtualclock.h"

#include <QSignalSpy>
#include <QTest>

#include <map>
#include <memory>

namespace {

constexpr int kPort = 1;

struct Sent {
    qint64 at;
    quint8 station;
    quint8 function;
    quint16 address;
    quint16 count;

    bool isPoll() const {
        return function == 0x03 && address == ModuleRegisters::kTemperatureCH1 &&
               count == ModuleRegisters::kChannels;
    }
};

struct Answer {
    qint64 at;
    int requester;
    ModbusResult result;
};

// Modules at stations 1..n on a fake port; a station in silent answers nothing.
// A station in lateOnce answers the next request to it that much later.
struct Bus {
    explicit Bus(int stations) {
        for (int s = 1; s <= stations; ++s) {
            ModuleSetup setup;
            setup.station = quint8(s);
            engines.emplace(s, std::make_unique<ModuleEngine>(setup));
        }
        sio.openable = {kPort};
        sio.onWrite = [this](int port, int, const QByteArray& frame) {
            const quint8 station = quint8(frame[0]);
            const Sent s{clock.now(), station, quint8(frame[1]), Modbus::wordAt(frame, 2),
                         Modbus::wordAt(frame, 4)};
            sent.append(s);
            clock.advance(turnaroundMs);
            const auto it = engines.find(station);
            if (it == engines.end() || silent.contains(station))
                return;
            const QByteArray reply = it->second->answer(frame, clock.now()).reply;
            if (reply.isEmpty())
                return;
            if (!lateOnce.contains(station)) {
                sio.queueRead(port, reply);
                return;
            }
            LentTimer* later = clock.createTimer(&owner);
            later->setInterval(lateOnce.take(station));
            QObject::connect(later, &LentTimer::Timer, &owner, [this, port, reply, later] {
                later->setEnabled(false);
                sio.queueRead(port, reply);
            });
            later->setEnabled(true);
        };
        QObject::connect(&bus, &BusOwner::answered, &owner,
                         [this](quint64 ticket, const ModbusResult& r) { onAnswer(ticket, r); });
        if (comm.OpenComm(kPort, 9600, 0, 0) != 0)
            qFatal("the fake port does not open");
        poll->setInterval(2);
        client.setTimeout(200);
        client.setRetries(0);
    }

    BusOwner::Plan plan(int intervalMs) const {
        BusOwner::Plan p;
        for (const auto& [station, engine] : engines)
            p.stations << station;
        p.intervalMs = intervalMs;
        p.pollTimeoutMs = 100;
        return p;
    }
    // The polls (temperature reads) sent to station, by time.
    QList<qint64> pollsTo(int station) const {
        QList<qint64> times;
        for (const Sent& s : sent) {
            if (s.station == station && s.isPoll())
                times << s.at;
        }
        return times;
    }
    // The longest time between two polls of station, from start (time 0)
    // to now, the ends included.
    qint64 longestWithoutPoll(int station) const {
        qint64 last = 0;
        qint64 longest = 0;
        for (const qint64 at : pollsTo(station)) {
            longest = std::max(longest, at - last);
            last = at;
        }
        return std::max(longest, clock.now() - last);
    }

    // A client that asks again 1 ms after each answer, as long as load is on.
    void keepBusy(int requester, const ModbusRequest& request) {
        load[requester] = request;
        LentTimer* again = clock.createTimer(&owner);
        again->setInterval(1);
        QObject::connect(again, &LentTimer::Timer, &owner, [this, requester, again] {
            again->setEnabled(false);
            if (loadOn)
                ask(requester, load[requester]);
        });
        thinking[requester] = again;
        ask(requester, request);
    }
    quint64 ask(int requester, const ModbusRequest& request) {
        asking = requester;
        const quint64 ticket = bus.submit(requester, request);
        asking = -1;
        if (!answeredAtOnce.remove(ticket))
            tickets[ticket] = requester;
        return ticket;
    }
    void onAnswer(quint64 ticket, const ModbusResult& r) {
        int requester = -1;
        if (const auto it = tickets.find(ticket); it != tickets.end()) {
            requester = *it;
            tickets.erase(it);
        } else if (asking >= 0) {
            requester = asking; // answered before submit returned
            answeredAtOnce.insert(ticket);
        } else {
            return;
        }
        answers.append({clock.now(), requester, r});
        if (loadOn && thinking.contains(requester))
            thinking[requester]->setEnabled(true);
    }
    int answersTo(int requester) const {
        return int(std::count_if(answers.cbegin(), answers.cend(), [requester](const Answer& a) {
            return a.requester == requester;
        }));
    }

    std::map<int, std::unique_ptr<ModuleEngine>> engines;
    QSet<int> silent;
    QMap<int, int> lateOnce;
    QMap<int, ModbusRequest> load;
    QMap<int, LentTimer*> thinking;
    bool loadOn = true;
    QHash<quint64, int> tickets;
    QSet<quint64> answeredAtOnce;
    int asking = -1;
    QList<Answer> answers;
    int turnaroundMs = 5;
    QList<Sent> sent;
    FakePortLayer sio;
    VirtualClock clock;
    QObject owner;
    LentTimer* poll = clock.createTimer(&owner);
    LentTimer* schedule = clock.createTimer(&owner);
    cComm comm{sio, clock};
    ModbusClient client{comm, *poll, clock};
    BusOwner bus{client, *schedule, clock};
};

} // namespace

class TestBusOwner : public QObject {
    Q_OBJECT
private slots:
    void pollsEveryStationEveryInterval();
    void deadStationCostsOneTimeoutInTenSeconds();
    void queuedRequestsGoBetweenPollsInTurns();
    void cycleTheLineCannotCarry();
    void stopFinishesTheExchangeUnderWay();
    void closedLineTakesEveryStationDown();
    void busyClientsLeaveEveryStationPolled_data();
    void busyClientsLeaveEveryStationPolled();
    void oneClientRequestBetweenTwoPolls_data();
    void oneClientRequestBetweenTwoPolls();
    void requestToDownStationAnsweredAtOnce_data();
    void requestToDownStationAnsweredAtOnce();
    void clientTimeoutIsTheGateways_data();
    void clientTimeoutIsTheGateways();
    void lateClientReplyNeitherStallsNorPasses_data();
    void lateClientReplyNeitherStallsNorPasses();
    void silentStationDownWithinTwoIntervals_data();
    void silentStationDownWithinTwoIntervals();
    void pollingGoesOnAfterClientLoad_data();
    void pollingGoesOnAfterClientLoad();
};

namespace {

// What a row's clients ask: a register of a station on the bus, or of one
// that is not there (each such request waits out the gateway's time-out).
ModbusRequest clientRead(int station, int registers = 1) {
    return ModbusRequest::read(quint8(station), ModuleRegisters::kRandomId, quint16(registers));
}

QString times(const QList<qint64>& list) {
    QStringList t;
    for (const qint64 x : list)
        t << QString::number(x);
    return t.join(u' ');
}

} // namespace

void TestBusOwner::pollsEveryStationEveryInterval() {
    Bus b(3);
    QSignalSpy up(&b.bus, &BusOwner::stationUp);
    b.bus.start(b.plan(1000));
    b.clock.advance(4500);
    for (int station = 1; station <= 3; ++station) {
        const QList<qint64> polls = b.pollsTo(station);
        QCOMPARE(polls.size(), 5); // at 0, 1000 ... 4000
        for (int i = 1; i < polls.size(); ++i)
            QVERIFY2(polls[i] - polls[i - 1] >= 990 && polls[i] - polls[i - 1] <= 1010,
                     qPrintable(QString::number(polls[i] - polls[i - 1])));
    }
    QCOMPARE(up.count(), 3);
    for (const StationState& s : b.bus.stations()) {
        QVERIFY(s.up);
        QCOMPARE(s.ok, 5u);
        QVERIFY(s.tenths[0] != 0); // the module's temperatures, not zeros
    }
}

void TestBusOwner::deadStationCostsOneTimeoutInTenSeconds() {
    Bus b(3);
    QSignalSpy down(&b.bus, &BusOwner::stationDown);
    QSignalSpy up(&b.bus, &BusOwner::stationUp);
    b.bus.start(b.plan(1000));
    b.clock.advance(2500);
    b.silent << 2;
    b.clock.advance(60'000);
    QCOMPARE(down.count(), 1);
    QCOMPARE(down[0][0].toInt(), 2);
    QVERIFY(!b.bus.stations()[1].up);
    // Two misses mark it down; then one try every ten seconds.
    const QList<qint64> dead = b.pollsTo(2);
    int late = 0;
    for (qsizetype i = 1; i < dead.size(); ++i)
        late += dead[i] > 5000 && dead[i] - dead[i - 1] < 10'000 ? 1 : 0;
    QVERIFY2(late == 0, qPrintable([&] {
                 QStringList t;
                 for (qint64 x : dead)
                     t << QString::number(x);
                 return t.join(u' ');
             }()));
    QVERIFY(dead.size() <= 3 + 2 + 6);
    // The others keep to their second, a time-out later at most.
    for (const int station : {1, 3}) {
        const QList<qint64> polls = b.pollsTo(station);
        QVERIFY(polls.size() >= 60);
        for (qsizetype i = 1; i < polls.size(); ++i)
            QVERIFY2(
                polls[i] - polls[i - 1] <= 1000 + 2 * 100 + 20,
                qPrintable(
                    QStringLiteral("station %1: %2 ms").arg(station).arg(polls[i] - polls[i - 1])));
    }
    // Back: up again within the retry, and polled every second after.
    b.silent.clear();
    b.clock.advance(11'000);
    QCOMPARE(up.count(), 4);
    QVERIFY(b.bus.stations()[1].up);
}

void TestBusOwner::queuedRequestsGoBetweenPollsInTurns() {
    Bus b(2);
    b.bus.start(b.plan(1000));
    b.clock.advance(1500); // idle between cycles
    QList<quint64> order;
    QList<int> results;
    connect(&b.bus, &BusOwner::answered, this, [&](quint64 ticket, const ModbusResult& r) {
        order << ticket;
        results << int(r.status);
    });
    // Requester 7 queues three, requester 3 two, all at once.
    QList<quint64> a, c;
    for (int i = 0; i < 3; ++i)
        a << b.bus.submit(7, ModbusRequest::read(1, 0x0021, 1));
    for (int i = 0; i < 2; ++i)
        c << b.bus.submit(3, ModbusRequest::read(2, 0x0021, 1));
    b.clock.advance(3000);
    // The first went at once; then turns: 3, 7, 3, 7.
    QCOMPARE(order, (QList<quint64>{a[0], c[0], a[1], c[1], a[2]}));
    QVERIFY(std::all_of(results.cbegin(), results.cend(),
                        [](int s) { return s == int(ModbusResult::Status::Ok); }));
    // A gone requester's queue is dropped unanswered.
    b.silent << 1;
    b.bus.submit(9, ModbusRequest::read(1, 0x0021, 1));
    const quint64 dropped = b.bus.submit(9, ModbusRequest::read(1, 0x0021, 1));
    b.bus.forget(9);
    b.clock.advance(2000);
    QVERIFY(!order.contains(dropped));
}

void TestBusOwner::cycleTheLineCannotCarry() {
    Bus b(4);
    b.turnaroundMs = 40; // each poll takes longer than a quarter of the interval
    QSignalSpy overrun(&b.bus, &BusOwner::overrun);
    b.bus.start(b.plan(100));
    b.clock.advance(2000);
    QCOMPARE(overrun.count(), 1); // said once
    QVERIFY(overrun[0][0].toInt() > 100);
    // Polls go back to back: about one per turnaround.
    QVERIFY2(b.sent.size() >= 2000 / 45 - 2, qPrintable(QString::number(b.sent.size())));
}

void TestBusOwner::stopFinishesTheExchangeUnderWay() {
    Bus b(2);
    b.silent << 1; // its poll waits for the time-out
    b.bus.start(b.plan(1000));
    QVERIFY(b.bus.busy());
    const quint64 ticket = b.bus.submit(4, ModbusRequest::read(2, 0, 1));
    QSignalSpy answered(&b.bus, &BusOwner::answered);
    QSignalSpy stopped(&b.bus, &BusOwner::stopped);
    b.bus.stop();
    QCOMPARE(stopped.count(), 0); // the poll under way ends first
    b.clock.advance(500);
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(answered.count(), 1);
    QCOMPARE(answered[0][0].toULongLong(), ticket);
    QCOMPARE(answered[0][1].value<ModbusResult>().status, ModbusResult::Status::NotOpen);
    const qsizetype sent = b.sent.size();
    b.clock.advance(5000);
    QCOMPARE(b.sent.size(), sent); // nothing more on the bus
}

void TestBusOwner::closedLineTakesEveryStationDown() {
    Bus b(2);
    bool open = true;
    bool deviceBack = false;
    int reopens = 0;
    b.bus.setLine([&] { return open; },
                  [&] {
                      ++reopens;
                      open = deviceBack;
                      return open;
                  });
    QSignalSpy down(&b.bus, &BusOwner::stationDown);
    QSignalSpy answered(&b.bus, &BusOwner::answered);
    b.bus.start(b.plan(200));
    b.clock.advance(500);
    open = false; // the adapter is unplugged
    const qsizetype sent = b.sent.size();
    b.clock.advance(5000);
    QCOMPARE(b.sent.size(), sent); // nothing goes out
    QCOMPARE(down.count(), 2);     // both down: their temperatures are no longer current
    QVERIFY(!b.bus.stations()[0].up && !b.bus.stations()[1].up);
    QVERIFY2(reopens >= 4 && reopens <= 6, qPrintable(QString::number(reopens))); // once a second
    // A queued request is told at once that the port is not open.
    b.bus.submit(5, ModbusRequest::read(1, 0, 1));
    b.clock.advance(1100);
    QCOMPARE(answered.count(), 1);
    QCOMPARE(answered[0][1].value<ModbusResult>().status, ModbusResult::Status::NotOpen);
    // Plugged in again: polled and up at the next try.
    deviceBack = true;
    b.clock.advance(1500);
    QVERIFY(b.bus.stations()[0].up && b.bus.stations()[1].up);
}

void TestBusOwner::busyClientsLeaveEveryStationPolled_data() {
    QTest::addColumn<int>("interval");
    QTest::addColumn<QList<int>>("asked"); // a busy client for each, the station it reads
    QTest::addColumn<int>("longestMs");    // the longest a station may go without a poll

    // Eight stations, polls of about 7 ms, the gateway's 300 ms time-out.
    QTest::newRow("stations on the bus") << 1000 << QList{1, 5, 8} << 2000;
    QTest::newRow("a station not on the bus") << 1000 << QList{20, 20, 20} << 2000;
    QTest::newRow("both") << 1000 << QList{20, 8, 21} << 2000;
    QTest::newRow("short interval") << 400 << QList{20, 20, 20} << 800;
    // Back to back: each cycle is its polls and one client's turn.
    QTest::newRow("back to back") << 0 << QList{20, 20, 20} << 2 * (8 * 10 + 320);
}

void TestBusOwner::busyClientsLeaveEveryStationPolled() {
    QFETCH(int, interval);
    QFETCH(QList<int>, asked);
    QFETCH(int, longestMs);
    Bus b(8);
    QSignalSpy down(&b.bus, &BusOwner::stationDown);
    b.bus.start(b.plan(interval));
    for (qsizetype i = 0; i < asked.size(); ++i)
        b.keepBusy(int(i) + 1, clientRead(asked[i]));
    b.clock.advance(20'000);
    for (int station = 1; station <= 8; ++station) {
        QVERIFY2(b.longestWithoutPoll(station) <= longestMs,
                 qPrintable(
                     QStringLiteral("station %1: %2").arg(station).arg(times(b.pollsTo(station)))));
    }
    QCOMPARE(down.count(), 0);
    // The clients are served all the same, each in its turn: a turn a cycle
    // at the least.
    const int cycles = 20'000 / std::max(interval, longestMs / 2);
    for (qsizetype i = 0; i < asked.size(); ++i)
        QVERIFY2(b.answersTo(int(i) + 1) >= cycles / int(asked.size()),
                 qPrintable(QString::number(b.answersTo(int(i) + 1))));
}

void TestBusOwner::oneClientRequestBetweenTwoPolls_data() {
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("stations");
    QTest::newRow("1 s, 8 stations") << 1000 << 8;
    QTest::newRow("1 s, 2 stations") << 1000 << 2;
    QTest::newRow("back to back") << 0 << 4;
}

void TestBusOwner::oneClientRequestBetweenTwoPolls() {
    QFETCH(int, interval);
    QFETCH(int, stations);
    Bus b(stations);
    b.bus.start(b.plan(interval));
    // Three requesters with deep queues, each its own register to tell them
    // apart on the wire.
    for (int requester = 1; requester <= 3; ++requester) {
        for (int i = 0; i < 40; ++i)
            b.bus.submit(requester, ModbusRequest::read(1, quint16(0x0100 + requester), 1));
    }
    b.clock.advance(10'000);
    int clients = 0;
    QList<int> order;
    for (const Sent& s : std::as_const(b.sent)) {
        if (s.isPoll()) {
            clients = 0;
            continue;
        }
        QVERIFY2(++clients <= 1, qPrintable(QStringLiteral("two requests at %1").arg(s.at)));
        order << s.address - 0x0100;
    }
    QVERIFY(order.size() >= 10);
    // Turns: 1, 2, 3, 1, 2, 3 ...
    for (qsizetype i = 1; i < order.size(); ++i)
        QCOMPARE(order[i], order[i - 1] % 3 + 1);
}

void TestBusOwner::requestToDownStationAnsweredAtOnce_data() {
    QTest::addColumn<int>("station");
    QTest::addColumn<bool>("atOnce");
    QTest::newRow("down") << 2 << true;
    QTest::newRow("up") << 1 << false;
    QTest::newRow("not polled: not known to be down") << 30 << false;
}

void TestBusOwner::requestToDownStationAnsweredAtOnce() {
    QFETCH(int, station);
    QFETCH(bool, atOnce);
    Bus b(3);
    b.silent << 2 << 30;
    b.bus.start(b.plan(1000));
    b.clock.advance(2500); // station 2 has missed two polls
    QVERIFY(!b.bus.stations()[1].up);
    QSignalSpy answered(&b.bus, &BusOwner::answered);
    const qsizetype sent = b.sent.size();
    const quint64 ticket = b.bus.submit(7, clientRead(station));
    if (!atOnce) {
        QCOMPARE(answered.count(), 0);
        b.clock.advance(1000);
        QVERIFY(std::any_of(b.sent.cbegin() + sent, b.sent.cend(),
                            [station](const Sent& s) { return s.station == station; }));
        QCOMPARE(answered.count(), 1);
        return;
    }
    QCOMPARE(answered.count(), 1); // before submit returned
    QCOMPARE(answered[0][0].toULongLong(), ticket);
    const auto r = answered[0][1].value<ModbusResult>();
    // No reply, as a gateway says with exception 0B, and nothing went out.
    QCOMPARE(r.status, ModbusResult::Status::NoReply);
    QCOMPARE(r.attempts, 0);
    QCOMPARE(b.sent.size(), sent);
    QCOMPARE(b.bus.stations()[1].queued.down, 1u);
}

void TestBusOwner::clientTimeoutIsTheGateways_data() {
    QTest::addColumn<int>("gatewayMs");
    QTest::newRow("default") << BusOwner::kDefaultGatewayTimeoutMs;
    QTest::newRow("shorter than the master's") << 120;
    QTest::newRow("longer than the master's") << 700;
}

void TestBusOwner::clientTimeoutIsTheGateways() {
    QFETCH(int, gatewayMs);
    Bus b(2);
    // The master's own defaults would wait 200 ms three times, and its late
    // reply window a second after.
    b.client.setTimeout(200);
    b.client.setRetries(2);
    b.client.setLateReplyWait(-1);
    BusOwner::Plan plan = b.plan(1000);
    if (gatewayMs != BusOwner::kDefaultGatewayTimeoutMs)
        plan.gatewayTimeoutMs = gatewayMs;
    b.bus.start(plan);
    b.clock.advance(900);
    // Queued just before the cycle at 1000: it goes after the first poll.
    b.keepBusy(7, clientRead(30)); // not on the bus: no reply
    b.loadOn = false;
    b.clock.advance(3000);
    QCOMPARE(b.answers.size(), 1);
    QCOMPARE(b.answers[0].result.status, ModbusResult::Status::NoReply);
    QCOMPARE(b.answers[0].result.attempts, 1); // no retries
    QList<qint64> asked;
    for (const Sent& s : std::as_const(b.sent)) {
        if (s.station == 30)
            asked << s.at;
    }
    QCOMPARE(asked.size(), 1);
    QVERIFY2(asked[0] > 1000 && asked[0] < 1020, qPrintable(QString::number(asked[0])));
    const qint64 waited = b.answers[0].at - asked[0];
    QVERIFY2(waited >= gatewayMs && waited <= gatewayMs + 10, qPrintable(QString::number(waited)));
    // The next poll goes at once: its station's reply names it.
    const auto next = std::find_if(b.sent.cbegin(), b.sent.cend(), [&](const Sent& s) {
        return s.isPoll() && s.at >= b.answers[0].at;
    });
    QVERIFY(next != b.sent.cend());
    QVERIFY2(next->at - b.answers[0].at <= 2, qPrintable(QString::number(next->at)));
}

void TestBusOwner::lateClientReplyNeitherStallsNorPasses_data() {
    QTest::addColumn<quint16>("address");
    QTest::addColumn<bool>("held"); // station 3's poll waits for the late reply
    // Eight registers of another address: its reply reads like a poll's.
    QTest::newRow("sensor types, as long as the temperatures")
        << ModuleRegisters::kSensorTypeCH1 << true;
    // The temperatures themselves: the late reply says what the poll would.
    QTest::newRow("the temperatures") << ModuleRegisters::kTemperatureCH1 << false;
}

void TestBusOwner::lateClientReplyNeitherStallsNorPasses() {
    QFETCH(quint16, address);
    QFETCH(bool, held);
    Bus b(3);
    b.bus.start(b.plan(1000));
    b.clock.advance(900);
    // Goes after the first poll of the cycle at 1000, and is answered 400 ms
    // later: past the gateway's 300 ms, within the 100 ms of a poll sent
    // right after it. Station 3's poll comes later in the cycle.
    b.lateOnce[3] = 400;
    b.bus.submit(7, ModbusRequest::read(3, address, ModuleRegisters::kChannels));
    b.clock.advance(1050);
    const QList<qint64> polls2 = b.pollsTo(2);
    const QList<qint64> polls3 = b.pollsTo(3);
    QVERIFY(polls2.size() == 2 && polls3.size() >= 2);
    // Station 2 goes without waiting for the late reply; station 3 in the
    // same cycle, once the reply can no longer be taken for its own.
    QVERIFY2(polls2[1] <= 1000 + 20 + 300 + 10, qPrintable(times(polls2)));
    const qint64 poll3 = polls3.constLast();
    if (held)
        QVERIFY2(poll3 >= 1000 + 300 + 300 && poll3 < 2000, qPrintable(times(polls3)));
    else
        QVERIFY2(poll3 <= 1000 + 20 + 300 + 20, qPrintable(times(polls3)));
    // Station 3's readings are its temperatures, not the late reply's registers.
    const StationState& s = b.bus.stations()[2];
    QVERIFY(s.up);
    QCOMPARE(s.misses, 0);
    const ModbusRequest temps =
        ModbusRequest::read(3, ModuleRegisters::kTemperatureCH1, ModuleRegisters::kChannels);
    const QByteArray reply = b.engines[3]->answer(temps.frame(), b.clock.now()).reply;
    for (int ch = 0; ch < ModuleRegisters::kChannels; ++ch)
        QVERIFY2(std::abs(s.tenths[size_t(ch)] - qint16(Modbus::wordAt(reply, 3 + 2 * ch))) <= 5,
                 qPrintable(QString::number(s.tenths[size_t(ch)]))); // it drifts a little
}

void TestBusOwner::silentStationDownWithinTwoIntervals_data() {
    QTest::addColumn<QList<int>>("asked"); // busy clients, the station each reads
    QTest::addColumn<bool>("lineCloses");  // no poll at all rather than no reply
    QTest::newRow("no clients") << QList<int>{} << false;
    QTest::newRow("busy clients elsewhere") << QList{20, 20, 1} << false;
    QTest::newRow("busy clients on the station") << QList{3, 3, 3} << false;
    QTest::newRow("the line closed: not polled") << QList{20} << true;
}

void TestBusOwner::silentStationDownWithinTwoIntervals() {
    QFETCH(QList<int>, asked);
    QFETCH(bool, lineCloses);
    Bus b(8);
    bool open = true;
    b.bus.setLine([&] { return open; }, [&] { return open; });
    qint64 lastReply = -1;
    connect(&b.bus, &BusOwner::polled, this, [&](const StationState& s) {
        if (s.station == 3 && s.misses == 0)
            lastReply = b.clock.now();
    });
    b.bus.start(b.plan(1000));
    for (qsizetype i = 0; i < asked.size(); ++i)
        b.keepBusy(int(i) + 1, clientRead(asked[i]));
    b.clock.advance(3300);
    // Station 3 falls silent after its last reply.
    QVERIFY(lastReply > 2000);
    qint64 downAt = -1;
    bool servedAsCurrent = false;
    connect(&b.bus, &BusOwner::stationDown, this, [&](int station) {
        if (station == 3 && downAt < 0)
            downAt = b.clock.now();
    });
    connect(&b.bus, &BusOwner::polled, this, [&](const StationState& s) {
        if (s.station == 3 && s.up && downAt >= 0)
            servedAsCurrent = true;
    });
    if (lineCloses)
        open = false;
    else
        b.silent << 3;
    b.clock.advance(5000);
    QVERIFY(downAt >= 0);
    // Two intervals, and the time-out of the poll due then.
    QVERIFY2(downAt - lastReply <= 2 * 1000 + 100 + 1,
             qPrintable(QStringLiteral("down %1 ms after its last reply (%2; at %3)")
                            .arg(downAt - lastReply)
                            .arg(times(b.pollsTo(3)))
                            .arg(downAt)));
    QVERIFY(!b.bus.stations()[2].up);
    QVERIFY(!servedAsCurrent);
    if (!lineCloses) {
        // The others stay up.
        for (const StationState& s : b.bus.stations())
            QVERIFY(s.up || s.station == 3);
    }
}

void TestBusOwner::pollingGoesOnAfterClientLoad_data() {
    QTest::addColumn<int>("interval");
    QTest::addColumn<QList<int>>("asked");
    QTest::newRow("stations on the bus") << 1000 << QList{1, 2, 3};
    QTest::newRow("a station not on the bus") << 1000 << QList{20, 20, 20};
    QTest::newRow("back to back") << 0 << QList{20, 4};
}

void TestBusOwner::pollingGoesOnAfterClientLoad() {
    QFETCH(int, interval);
    QFETCH(QList<int>, asked);
    Bus b(4);
    b.bus.start(b.plan(interval));
    for (qsizetype i = 0; i < asked.size(); ++i)
        b.keepBusy(int(i) + 1, clientRead(asked[i]));
    b.clock.advance(5000);
    b.loadOn = false; // the clients go quiet; no request comes to wake the owner
    b.clock.advance(1000);
    const qsizetype answered = b.answers.size();
    const qint64 quietFrom = b.clock.now();
    b.clock.advance(5000);
    QCOMPARE(b.answers.size(), answered);
    for (int station = 1; station <= 4; ++station) {
        const QList<qint64> polls = b.pollsTo(station);
        const auto after = std::count_if(polls.cbegin(), polls.cend(),
                                         [quietFrom](qint64 at) { return at > quietFrom; });
        QVERIFY2(after >= 4,
                 qPrintable(QStringLiteral("station %1: %2").arg(station).arg(times(polls))));
    }
}

QTEST_GUILESS_MAIN(TestBusOwner)
#include "test_busowner.moc"
