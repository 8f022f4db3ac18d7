// The port and baud scanner on the fake port layer, in virtual time.
#include "autodetection.h"
#include "cautocomm.h"
#include "ccomm.h"
#include "fakeportlayer.h"
#include "framecodec.h"
#include "global.h"
#include "virtualclock.h"

#include <QCoreApplication>
#include <QTest>

#include <memory>

namespace {

const QByteArray kProbe = QByteArray::fromHex("0003000000058418");
const QByteArray kAnswer = QByteArray::fromHex("000300000a");

// A connection and a timer lent to a scanner, as a window lends them, and a
// log of the scanner's events with the virtual time at which they came.
struct Scan {
    Scan() {
        poll = clock.createTimer(&owner);
        timer1 = clock.createTimer(&owner);
        comm.InitObject(poll);
    }

    // Binds a fresh scanner (InitComm), ready to start.
    cAutoComm& bind(const QByteArray& probe = kProbe) {
        ac = std::make_unique<cAutoComm>(clock);
        QObject::connect(ac.get(), &cAutoComm::StartDetect, [this](qint32 port, qint32 rate) {
            log(QStringLiteral("start %1 %2").arg(port).arg(rate));
        });
        QObject::connect(
            ac.get(), &cAutoComm::EndDetect, [this](qint32 port, qint32 rate, bool ok) {
                log(QStringLiteral("end %1 %2 %3").arg(port).arg(rate).arg(ok ? "ok" : "timeout"));
            });
        QObject::connect(ac.get(), &cAutoComm::RecvData, [this](QByteArray& data, bool& more) {
            log(QStringLiteral("recv %1 %2 %3")
                    .arg(ac->ComPort())
                    .arg(ac->Baudrate())
                    .arg(FrameCodec::GetHEXString(data)));
            more = goOn;
        });
        QObject::connect(ac.get(), &cAutoComm::AllOK, [this] { log(QStringLiteral("all ok")); });
        ac->InitComm(comm, *timer1, probe);
        return *ac;
    }
    void start() {
        bind();
        ac->StartAutoDetect();
    }
    void log(const QString& what) {
        events.append(QStringLiteral("%1 %2").arg(clock.now()).arg(what));
    }

    // A module on port that answers probes written at rate with reply.
    void moduleAt(int port, int rate, const QByteArray& reply = kAnswer) {
        sio.openable.insert(port);
        sio.onWrite = [=, this](int p, int code, const QByteArray&) {
            if (p == port && (rate == 0 || code == Global::BaudToCode(rate)))
                sio.queueRead(p, reply);
        };
    }
    // Every write on port at rate draws chunks one-byte pieces, one per poll.
    void chatterAt(int port, int rate, int chunks) {
        sio.openable.insert(port);
        sio.onWrite = [=, this](int p, int code, const QByteArray&) {
            if (p == port && code == Global::BaudToCode(rate))
                for (int i = 0; i < chunks; ++i)
                    sio.queueRead(p, QByteArray(1, char(0x55)));
        };
    }

    FakePortLayer sio;
    VirtualClock clock;
    QObject owner;
    LentTimer* poll;
    LentTimer* timer1;
    cComm comm{sio, clock};
    std::unique_ptr<cAutoComm> ac;
    QStringList events;
    bool goOn = false;
};

int countOf(const QStringList& events, const QString& part) {
    int n = 0;
    for (const QString& e : events)
        n += e.contains(part) ? 1 : 0;
    return n;
}

} // namespace

class TestAutoComm : public QObject {
    Q_OBJECT
private slots:
    void rateListAndCodec();
    void waitFor_data();
    void waitFor();
    void initCommAndFirstAttempt();
    void walkOfPortsAndRates();
    void noModuleAnywhere();
    void oneAttemptWhereRatesDoNotApply();
    void answers_data();
    void answers();
    void lateCompletion();
    void completionRightAfterTheWait();
    void completionBeforeTheFirstAttempt();
    void completionWhileEventsRun();
    void continueAfterAnAnswer();
    void probeIsACopy();
    void ownerTickHandlerRunsFirst();
    void releaseInsideAllOK();
    void releaseWhileEventsRun();
};

void TestAutoComm::rateListAndCodec() {
    Scan s;
    s.sio.openable = {1};
    s.start();
    s.clock.advance(20000); // one port that opens: every rate it tries, in order
    QStringList rates;
    for (const QString& e : s.events)
        if (e.contains(QStringLiteral(" start 1 ")))
            rates.append(e.section(u' ', 3));
    QCOMPARE(rates, QStringList(
                        {"300", "600", "1200", "2400", "4800", "9600", "19200", "38400", "56000"}));
    QCOMPARE(s.ac->Baudrate(), 0); // the ports ran out

    // The codec members are the frame codec's.
    quint8 lo = 0, hi = 0;
    s.ac->GetCRC(kProbe, 6, lo, hi);
    QCOMPARE(lo, quint8(0x84));
    QCOMPARE(hi, quint8(0x18));
    QVERIFY(s.ac->CheckCRC(kProbe, 8));
    QCOMPARE(s.ac->GetHEXString(kProbe), QStringLiteral("00 03 00 00 00 05 84 18"));
    QCOMPARE(s.ac->GetByteArrForHexString(u"00 03", u" ").value(), QByteArray::fromHex("0003"));
}

void TestAutoComm::waitFor_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<int>("wait");
    QTest::newRow("300") << 300 << 8 << 1200;
    QTest::newRow("600") << 600 << 8 << 600;
    QTest::newRow("1200") << 1200 << 8 << 300;
    QTest::newRow("2400") << 2400 << 8 << 150;
    QTest::newRow("4800, 75 takes the floor") << 4800 << 8 << 100;
    QTest::newRow("9600, 37.5 takes the floor") << 9600 << 8 << 100;
    QTest::newRow("115200") << 115200 << 8 << 100;
    QTest::newRow("562.5 rounds down to even") << 80 << 1 << 562;
    QTest::newRow("1687.5 rounds up to even") << 80 << 3 << 1688;
    QTest::newRow("in this order 337.5 comes out just under") << 400 << 3 << 337;
    QTest::newRow("long probe") << 9600 << 40 << 188;
}

void TestAutoComm::waitFor() {
    QFETCH(int, rate);
    QFETCH(int, bytes);
    QFETCH(int, wait);
    QCOMPARE(cAutoComm::WaitFor(rate, bytes), wait);
}

void TestAutoComm::initCommAndFirstAttempt() {
    Scan s;
    s.sio.openable = {1, 2};
    QCOMPARE(s.comm.OpenComm(2, 9600, 0, 0), 0);
    s.timer1->setInterval(50);
    s.timer1->setEnabled(true);

    cAutoComm& ac = s.bind();
    QVERIFY(!s.comm.PortOpen());
    QVERIFY(!s.timer1->Enabled());
    QCOMPARE(s.timer1->Interval(), 300);
    QCOMPARE(ac.ComPort(), 0);
    QCOMPARE(ac.Baudrate(), 0);
    s.clock.advance(1000);
    QVERIFY(s.events.isEmpty()); // bound, not started

    const qint64 t0 = s.clock.now();
    ac.StartAutoDetect();
    s.clock.advance(299);
    QVERIFY(s.events.isEmpty());
    s.clock.advance(1);
    QCOMPARE(s.events, QStringList{QStringLiteral("%1 start 1 300").arg(t0 + 300)});
    // Opened at 300 bit/s, one stop bit, no parity, 8 data bits; the probe written.
    QCOMPARE(s.sio.lastBaudCode(1), Global::BaudToCode(300));
    QCOMPARE(s.sio.lastMode(1), 0x03);
    QCOMPARE(s.sio.writes.last().bytes, kProbe);
    QCOMPARE(s.timer1->Interval(), 1200);
}

void TestAutoComm::walkOfPortsAndRates() {
    // Port 1 does not open, port 2 opens with nothing on it, port 3 does not open.
    Scan s;
    s.sio.openable = {2};
    s.start();
    s.clock.advance(3060);
    const QStringList expected = {
        "300 start 1 300",          "300 end 1 300 timeout",    "310 start 2 300",
        "1510 end 2 300 timeout",   "1520 start 2 600",         "2120 end 2 600 timeout",
        "2130 start 2 1200",        "2430 end 2 1200 timeout",  "2440 start 2 2400",
        "2590 end 2 2400 timeout",  "2600 start 2 4800",        "2700 end 2 4800 timeout",
        "2710 start 2 9600",        "2810 end 2 9600 timeout",  "2820 start 2 19200",
        "2920 end 2 19200 timeout", "2930 start 2 38400",       "3030 end 2 38400 timeout",
        "3040 start 2 56000",       "3040 end 2 56000 timeout", "3050 start 3 300",
        "3050 end 3 300 timeout",   "3060 start 4 300",         "3060 end 4 300 timeout"};
    QCOMPARE(s.events, expected);
    // Eight probes on port 2, nothing at 56000, which has no line code.
    QCOMPARE(s.sio.writes.size(), 8);
    for (const auto& w : s.sio.writes) {
        QCOMPARE(w.port, 2);
        QCOMPARE(w.bytes, kProbe);
    }
    QVERIFY(!s.comm.PortOpen());
}

void TestAutoComm::noModuleAnywhere() {
    Scan s;
    s.sio.openable = {};
    s.start();
    s.clock.advance(100000);
    QCOMPARE(countOf(s.events, "start"), 16);
    QCOMPARE(s.events.last(), QStringLiteral("460 all ok")); // port 16 at 450, then 10 ms
    QCOMPARE(countOf(s.events, "all ok"), 1);
    QCOMPARE(s.ac->ComPort(), 17);
    QCOMPARE(s.ac->Baudrate(), 0);
    QVERIFY(!s.timer1->Enabled());
    QCOMPARE(s.timer1->Interval(), 10);
}

void TestAutoComm::oneAttemptWhereRatesDoNotApply() {
    // Ports 2 and 3 are gateways: one attempt each, reported at 9600 and
    // waiting as long as at the slowest rate; port 2 is silent, port 3 answers.
    Scan s;
    s.sio.rateless = {2, 3};
    s.sio.openable = {2};
    s.moduleAt(3, 0);
    s.start();
    s.clock.advance(20000);
    const QStringList expected = {"300 start 1 300",    "300 end 1 300 timeout",
                                  "310 start 2 9600",   "1510 end 2 9600 timeout",
                                  "1520 start 3 9600",  "2020 recv 3 9600 00 03 00 00 0A",
                                  "2020 end 3 9600 ok", "2020 all ok"};
    QCOMPARE(s.events, expected);
    QCOMPARE(s.sio.writes.size(), 2);
}

void TestAutoComm::answers_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("tail");
    // Port 1 does not open; port 3 answers. At 300 bit/s the answer completes
    // within the wait; from 1200 up it completes only after the wait ran out,
    // and is still credited to the rate whose probe drew it.
    QTest::newRow("300, in the wait")
        << 300 << kAnswer
        << QStringList{"320 start 3 300", "820 recv 3 300 00 03 00 00 0A", "820 end 3 300 ok",
                       "820 all ok"};
    QTest::newRow("9600, after the wait")
        << 9600 << kAnswer
        << QStringList{"2720 start 3 9600", "3220 recv 3 9600 00 03 00 00 0A", "3220 end 3 9600 ok",
                       "3220 all ok"};
    QTest::newRow("line noise is an answer")
        << 2400 << QByteArray::fromHex("ff00")
        << QStringList{"2450 start 3 2400", "2950 recv 3 2400 FF 00", "2950 end 3 2400 ok",
                       "2950 all ok"};
}

void TestAutoComm::answers() {
    QFETCH(int, rate);
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, tail);
    Scan s;
    s.moduleAt(3, rate, reply);
    s.start();
    s.clock.advance(20000);
    QCOMPARE(s.events.mid(s.events.size() - tail.size()), tail);
    QCOMPARE(countOf(s.events, "end 3 " + QString::number(rate)), 1);
    QCOMPARE(s.ac->ComPort(), 3);
    QCOMPARE(s.ac->Baudrate(), rate);
    QVERIFY(!s.comm.PortOpen());
    QVERIFY(!s.timer1->Enabled());
    QCOMPARE(s.timer1->Interval(), 300);
    QCOMPARE(s.comm.DataLen(), 0); // the answer was taken
}

void TestAutoComm::lateCompletion() {
    // Bytes keep coming through the wait and its one extension (100 + 300 ms
    // at 9600); the port closes, the line goes quiet, and the completion comes
    // in the next attempt, which it answers.
    Scan s;
    s.chatterAt(3, 9600, 7);
    s.start();
    s.clock.advance(20000);
    const QStringList expected = {"2720 start 3 9600",   "3120 end 3 9600 timeout",
                                  "3130 start 3 19200",  "3480 recv 3 19200 55 55 55 55 55 55 55",
                                  "3480 end 3 19200 ok", "3480 all ok"};
    QCOMPARE(s.events.mid(s.events.size() - expected.size()), expected);
}

void TestAutoComm::completionRightAfterTheWait() {
    // A completion within the 10 ms after the wait: the attempt that just
    // ended is answered after all, with a second EndDetect.
    Scan s;
    s.sio.openable = {1};
    s.start();
    s.clock.advance(1500); // the wait at 300 ran out at 1500
    QCOMPARE(s.events.last(), QStringLiteral("1500 end 1 300 timeout"));
    s.clock.advance(5);
    emit s.comm.OnComm();
    s.clock.advance(400);
    const QStringList tail = s.events.mid(s.events.size() - 3);
    QCOMPARE(tail[0].section(u' ', 0, 3), QStringLiteral("1805 recv 1 300"));
    QCOMPARE(tail[1], QStringLiteral("1805 end 1 300 ok"));
    QCOMPARE(tail[2], QStringLiteral("1805 all ok"));
    QCOMPARE(countOf(s.events, "start 1 600"), 0);
}

void TestAutoComm::completionBeforeTheFirstAttempt() {
    // The console's last reply completing just as a scan starts belongs to no
    // attempt: the scan starts as usual.
    Scan s;
    s.sio.openable = {};
    s.start();
    s.clock.advance(100);
    emit s.comm.OnComm();
    s.clock.advance(200);
    QCOMPARE(s.events, QStringList({"300 start 1 300", "300 end 1 300 timeout"}));
}

void TestAutoComm::completionWhileEventsRun() {
    // Completions handled while the tick lets events run are overridden by
    // the rest of the tick: the attempt still waits its wait.
    Scan s;
    s.sio.openable = {1};
    s.start();
    s.clock.onPendingEvents = [&s] { emit s.comm.OnComm(); };
    s.clock.advance(300);
    QCOMPARE(s.clock.pendingEventRuns, 2); // before the open and after the probe
    s.clock.onPendingEvents = nullptr;
    QVERIFY(s.timer1->Enabled());
    QCOMPARE(s.timer1->Interval(), 1200);
    s.clock.advance(1200);
    QCOMPARE(s.events.last(), QStringLiteral("1500 end 1 300 timeout"));
    QCOMPARE(countOf(s.events, "recv"), 0);
}

void TestAutoComm::continueAfterAnAnswer() {
    Scan s;
    s.moduleAt(3, 0); // answers at every rate
    s.goOn = true;
    s.start();
    s.clock.advance(100000);
    QStringList answered;
    for (const QString& e : s.events)
        if (e.contains("recv"))
            answered.append(e.section(u' ', 2, 3));
    QCOMPARE(answered, QStringList({"3 300", "3 600", "3 1200", "3 2400", "3 4800", "3 9600",
                                    "3 19200", "3 38400"}));
    QCOMPARE(countOf(s.events, "all ok"), 1);
    QVERIFY(s.events.last().endsWith("all ok"));
    QCOMPARE(countOf(s.events, "start 16 300"), 1);
    QCOMPARE(s.ac->ComPort(), 17);
}

void TestAutoComm::probeIsACopy() {
    Scan s;
    s.sio.openable = {1};
    QByteArray probe = kProbe;
    s.bind(probe);
    probe[0] = char(0x11);
    probe.append(char(0x22));
    s.ac->StartAutoDetect();
    s.clock.advance(300);
    QCOMPARE(s.sio.writes.last().bytes, kProbe);
}

void TestAutoComm::ownerTickHandlerRunsFirst() {
    // The owner's own Timer1 handler switches the timer off on every tick.
    // Bound before the scanner, it runs first, and the scanner's re-arming
    // stands: the scan runs exactly as without it.
    auto run = [](bool ownerFirst, bool ownerLast) {
        Scan s;
        s.moduleAt(3, 9600);
        auto off = [&s] { s.timer1->setEnabled(false); };
        if (ownerFirst)
            QObject::connect(s.timer1, &LentTimer::Timer, off);
        s.bind();
        if (ownerLast)
            QObject::connect(s.timer1, &LentTimer::Timer, off);
        s.ac->StartAutoDetect();
        s.clock.advance(20000);
        return s.events;
    };
    const QStringList alone = run(false, false);
    QVERIFY(alone.last().endsWith("all ok"));
    QCOMPARE(run(true, false), alone);
    // Bound after the scanner it would stop the scan at its first tick.
    QCOMPARE(run(false, true), QStringList({"300 start 1 300", "300 end 1 300 timeout"}));
}

void TestAutoComm::releaseInsideAllOK() {
    Scan s;
    s.sio.openable = {};
    AutoDetection detection(s.clock);
    QPointer<cAutoComm> idle = detection.oAC();
    QVERIFY(idle);
    QPointer<cAutoComm> scanner;
    bool validInAllOK = false;
    connect(&detection, &AutoDetection::finished,
            [&] { validInAllOK = scanner && !detection.oAC(); });
    detection.StartScan(s.comm, *s.timer1);
    scanner = detection.oAC();
    QVERIFY(scanner && scanner != idle);
    s.clock.advance(10000);
    QVERIFY(validInAllOK);
    QVERIFY(!detection.oAC());
    QVERIFY(scanner); // deleted once control is back in the event loop

    // Nothing reaches the released scanner: a completion and a tick leave
    // the timer as they find it.
    s.timer1->setInterval(50);
    s.timer1->setEnabled(true);
    emit s.comm.OnComm();
    QCOMPARE(s.timer1->Interval(), 50);
    s.clock.advance(50);
    QVERIFY(s.timer1->Enabled());
    QCOMPARE(s.timer1->Interval(), 50);

    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!scanner);
    QVERIFY(!idle); // the idle scanner was released when the scan began
}

void TestAutoComm::releaseWhileEventsRun() {
    // The window closes while the scanner lets events run: the scanner stops
    // inside its tick, opens nothing more and writes nothing.
    Scan s;
    s.sio.openable = {1};
    AutoDetection detection(s.clock);
    QStringList log;
    connect(&detection, &AutoDetection::monitor, [&log](const QString& e) { log.append(e); });
    detection.StartScan(s.comm, *s.timer1);
    s.clock.onPendingEvents = [&] { detection.ReleaseScanner(); };
    s.sio.calls.clear();
    s.clock.advance(5000);
    QCOMPARE(log, QStringList{QStringLiteral("开始检测: COM-1, 波特率 = 300")});
    QVERIFY(!s.sio.callNames().contains("sio_open"));
    QVERIFY(s.sio.writes.isEmpty());
    QVERIFY(!detection.oAC());
}

QTEST_MAIN(TestAutoComm)
#include "test_autocomm.moc"
