// The bus scan in virtual time against modules that turn round more slowly
// than the scan allows: a reply that comes while a later station is asked
// is taken for the station it names, never called garbled, and says what
// turnaround would find the module in its own wait.
#include "busscan.h"
#include "ccomm.h"
#include "linemodel.h"
#include "modbusclient.h"
#include "moduleengine.h"
#include "virtualclock.h"

#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace {

// Modules on one line, each with its own turnaround.
struct Bus {
    explicit Bus(const std::map<int, int>& turnarounds) {
        for (const auto& [station, turnaround] : turnarounds) {
            ModuleSetup setup;
            setup.station = quint8(station);
            setup.seed = quint64(station);
            setup.drift = false;
            modules.emplace_back(setup);
        }
        line.module = [this, turnarounds](const QByteArray& request) {
            // The line takes the answering module's turnaround for the reply.
            const auto it = turnarounds.find(quint8(request[0]));
            if (it != turnarounds.end())
                line.adapter.turnaroundMs = it->second;
            QByteArray reply;
            for (ModuleEngine& m : modules) {
                if (const QByteArray r = m.answer(request, clock.now()).reply; !r.isEmpty())
                    reply = r;
            }
            return reply;
        };
        poll = clock.createTimer(&comm);
        client = std::make_unique<ModbusClient>(comm, *poll, clock);
        poll->setInterval(2);
        QCOMPARE(comm.OpenComm(1, 9600, 0, 0), 0);
    }

    VirtualClock clock;
    LineModel line{clock};
    std::vector<ModuleEngine> modules;
    cComm comm{line, clock};
    LentTimer* poll = nullptr;
    std::unique_ptr<ModbusClient> client;
};

struct Scanned {
    QList<FoundStation> found;
    int garbled = 0;
    bool done = false;
};

Scanned scan(Bus& bus, int first, int last, int turnaroundMs, int fixedWaitMs = 0) {
    BusScan scan(*bus.client);
    scan.setTurnaround(turnaroundMs);
    scan.setFixedWait(fixedWaitMs);
    QSignalSpy garbled(&scan, &BusScan::garbled);
    Scanned result;
    QObject::connect(&scan, &BusScan::finished, [&] { result.done = true; });
    scan.start(BusScan::range(first, last), 9600, 10);
    for (int ms = 0; !result.done && ms < 30'000; ++ms)
        bus.clock.advance(1);
    result.found = scan.found();
    result.garbled = int(garbled.count());
    return result;
}

QList<int> stationsOf(const QList<FoundStation>& found) {
    QList<int> list;
    for (const FoundStation& f : found)
        list << f.station;
    std::sort(list.begin(), list.end());
    return list;
}

} // namespace

class TestBusScan : public QObject {
    Q_OBJECT
private slots:
    void slowModulesAreFoundByTheirLateReplies_data();
    void slowModulesAreFoundByTheirLateReplies();
};

void TestBusScan::slowModulesAreFoundByTheirLateReplies_data() {
    QTest::addColumn<QList<int>>("stations");    // modules on the bus
    QTest::addColumn<QList<int>>("turnarounds"); // theirs, in the same order
    QTest::addColumn<int>("fixedWaitMs");        // --timeout; 0: the turnaround's wait
    QTest::addColumn<QList<int>>("slow");        // those found only by luck
    // The probe to 4 is under way when 3's reply comes.
    QTest::newRow("one slow") << QList<int>{3, 5} << QList<int>{40, 3} << 0 << QList<int>{3};
    // Each reply comes during the next station's exchange, the second
    // while the first is asked its details.
    QTest::newRow("two slow in a row")
        << QList<int>{3, 4} << QList<int>{40, 40} << 0 << QList<int>{3, 4};
    // Later still: the reply comes two probes on.
    QTest::newRow("very slow") << QList<int>{2, 6} << QList<int>{70, 3} << 0 << QList<int>{2};
    // The last station asked is waited for longer, and so is what came before it.
    QTest::newRow("slow and last")
        << QList<int>{5, 6} << QList<int>{60, 60} << 0 << QList<int>{5, 6};
    // A fixed wait shorter than the module's turnaround.
    QTest::newRow("fixed wait") << QList<int>{3} << QList<int>{40} << 30 << QList<int>{3};
}

void TestBusScan::slowModulesAreFoundByTheirLateReplies() {
    QFETCH(QList<int>, stations);
    QFETCH(QList<int>, turnarounds);
    QFETCH(int, fixedWaitMs);
    QFETCH(QList<int>, slow);
    std::map<int, int> modules;
    for (qsizetype i = 0; i < stations.size(); ++i)
        modules[stations[i]] = turnarounds[i];
    Bus bus(modules);

    const Scanned first = scan(bus, 1, 6, Probe::kTurnaroundMs, fixedWaitMs);
    QVERIFY(first.done);
    QCOMPARE(stationsOf(first.found), stations);
    QCOMPARE(first.garbled, 0);
    int needed = 0;
    QList<int> slowFound;
    for (const FoundStation& f : first.found) {
        const int turnaround = modules[f.station];
        // Its own registers and details, whichever way it was found.
        QVERIFY2(f.detailsRead && f.stationRegister == f.station && f.baudIndex != 0,
                 qPrintable(QString::number(f.station)));
        if (!f.slow)
            continue;
        slowFound << f.station;
        // The probe's 8.3 ms on the wire, the turnaround, a character, a tick.
        QVERIFY2(f.answeredAfterMs >= turnaround + 8 && f.answeredAfterMs <= turnaround + 14,
                 qPrintable(QString::number(f.answeredAfterMs)));
        QVERIFY2(f.turnaroundNeededMs > turnaround && f.turnaroundNeededMs <= turnaround + 20,
                 qPrintable(QString::number(f.turnaroundNeededMs)));
        needed = qMax(needed, f.turnaroundNeededMs);
    }
    std::sort(slowFound.begin(), slowFound.end());
    QCOMPARE(slowFound, slow);

    // The turnaround suggested finds every module in its own wait.
    const Scanned again = scan(bus, 1, 6, needed);
    QVERIFY(again.done);
    QCOMPARE(stationsOf(again.found), stations);
    QCOMPARE(again.garbled, 0);
    for (const FoundStation& f : again.found)
        QVERIFY2(!f.slow && f.detailsRead, qPrintable(QString::number(f.station)));
}

QTEST_GUILESS_MAIN(TestBusScan)
#include "test_busscan.moc"
