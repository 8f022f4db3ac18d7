// The bus owner's schedule in virtual time: polls every interval, dead
// stations asked again only every ten seconds, queued requests between the
// polls with requesters taking turns, and a cycle the line cannot carry.
#include "busowner.h"
#include "ccomm.h"
#include "fakeportlayer.h"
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
};

// Modules at stations 1..n on a fake port; a station in silent answers nothing.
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
            sent.append({clock.now(), station, quint8(frame[1])});
            clock.advance(turnaroundMs);
            const auto it = engines.find(station);
            if (it == engines.end() || silent.contains(station))
                return;
            const QByteArray reply = it->second->answer(frame, clock.now()).reply;
            if (!reply.isEmpty())
                sio.queueRead(port, reply);
        };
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
            if (s.station == station && s.function == 0x03)
                times << s.at;
        }
        return times;
    }

    std::map<int, std::unique_ptr<ModuleEngine>> engines;
    QSet<int> silent;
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
};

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

QTEST_GUILESS_MAIN(TestBusOwner)
#include "test_busowner.moc"
