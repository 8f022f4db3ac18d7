// The poller's schedule, missed samples and line in virtual time.
#include "poller.h"
#include "virtualclock.h"

#include <QSignalSpy>
#include <QTest>

class TestPoller : public QObject {
    Q_OBJECT
private slots:
    void samplesKeepToTheirSchedule_data();
    void samplesKeepToTheirSchedule();
    void missedSamples();
    void closedLineIsReopenedBeforeASample();
};

void TestPoller::samplesKeepToTheirSchedule_data() {
    QTest::addColumn<QList<qint64>>("exchangeMs"); // how long each sample's exchange takes
    QTest::addColumn<QList<qint64>>("dueAt");      // when each sample is due
    QTest::newRow("quick replies") << QList<qint64>{10, 10, 10} << QList<qint64>{0, 1000, 2000};
    // A slow exchange does not shift the samples after it.
    QTest::newRow("one slow") << QList<qint64>{300, 900, 10} << QList<qint64>{0, 1000, 2000};
    // One longer than the interval: the time it overran is skipped, and the
    // samples after it keep to the schedule.
    QTest::newRow("one overlong") << QList<qint64>{10, 1500, 10, 10}
                                  << QList<qint64>{0, 1000, 3000, 4000};
    // A late reply waited out over several intervals: no burst after it.
    QTest::newRow("several intervals")
        << QList<qint64>{10, 3700, 10, 10, 10} << QList<qint64>{0, 1000, 5000, 6000, 7000};
    // Just overrun, each time: every other time is skipped, never sent late.
    QTest::newRow("always a little long")
        << QList<qint64>{1010, 1010, 1010} << QList<qint64>{0, 2000, 4000};
}

void TestPoller::samplesKeepToTheirSchedule() {
    QFETCH(QList<qint64>, exchangeMs);
    QFETCH(QList<qint64>, dueAt);
    VirtualClock clock;
    Poller poller(*clock.createTimer(nullptr), clock);
    QList<qint64> seen;
    connect(&poller, &Poller::due, this, [&](qint64 n) {
        seen << clock.now();
        clock.advance(exchangeMs.value(n)); // the exchange, as a blocking call takes it
    });
    QSignalSpy finished(&poller, &Poller::finished);
    poller.setInterval(1000);
    poller.start(dueAt.size());
    clock.advance(10'000);
    QCOMPARE(seen, dueAt);
    QCOMPARE(finished.count(), 1);
    QVERIFY(!poller.running());
}

void TestPoller::missedSamples() {
    VirtualClock clock;
    Poller poller(*clock.createTimer(nullptr), clock);
    QSignalSpy missed(&poller, &Poller::missed);
    // Sample 0 is answered, 1 gets nothing by the next, 2 fails at once,
    // 3 is refused before it goes out (no miss).
    connect(&poller, &Poller::due, this, [&](qint64 n) {
        if (n == 3)
            return;
        poller.sent();
        if (n == 0)
            poller.answered();
        if (n == 2)
            poller.failed();
    });
    poller.setInterval(100);
    poller.start();
    clock.advance(350);
    QCOMPARE(missed.count(), 2);
    QCOMPARE(missed[0][0].toLongLong(), 1);
    QCOMPARE(missed[1][0].toLongLong(), 2);
    // Sample 4 (at 400) goes out unanswered; a pause and a new start count it missed.
    clock.advance(50);
    poller.stop();
    clock.advance(1000);
    missed.clear();
    poller.start();
    QCOMPARE(missed.count(), 1);
    QCOMPARE(missed[0][0].toLongLong(), 4);
    QCOMPARE(poller.missedCount(), 3);
}

void TestPoller::closedLineIsReopenedBeforeASample() {
    VirtualClock clock;
    Poller poller(*clock.createTimer(nullptr), clock);
    bool open = true;
    int reopenTries = 0;
    bool deviceBack = false;
    poller.setLine([&] { return open; },
                   [&] {
                       ++reopenTries;
                       open = deviceBack;
                       return open;
                   });
    QSignalSpy back(&poller, &Poller::lineBack);
    QList<bool> openAtSample;
    connect(&poller, &Poller::due, this, [&] { openAtSample << open; });
    poller.setInterval(100);
    poller.start();     // 0: open
    open = false;       // the device goes away
    clock.advance(200); // 1, 2: tried, still gone
    deviceBack = true;
    clock.advance(100); // 3: back before the sample
    QCOMPARE(openAtSample, (QList<bool>{true, false, false, true}));
    QCOMPARE(reopenTries, 3);
    QCOMPARE(back.count(), 1);
}

QTEST_GUILESS_MAIN(TestPoller)
#include "test_poller.moc"
