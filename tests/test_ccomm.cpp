/*
 * Checks a serial connection object, cComm, by running it on a fake port layer and a virtual
 * clock, so that results depend on recorded layer calls and exact ticks, not on hardware. Tests
 * that need a connection build a fresh Rig, prepare the fake (openable ports, failures, queued
 * reads), open a port and then advance the clock, which runs the 50 ms polls. Received bytes
 * gather in the object until GetData takes them, while OnComm reports that the line has gone
 * quiet. The fake's call log and stored writes then show what reached the layer and in which
 * order.
 */
#include "ccomm.h"
#include "fakeportlayer.h"
#include "global.h"
#include "virtualclock.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// A connection on the fake layer, its poll timer on a virtual clock.
struct Rig {
    // The clock's starting tick can be chosen so that a test can place the 32-bit wrap where it
    // wants it. The timer has to exist before InitObject, which is handed the pointer.
    explicit Rig(quint32 clockStart = 1000) : clock(clockStart) {
        sio.openable = {1, 2, 3, 5};
        timer = clock.createTimer(&owner);
        comm = std::make_unique<cComm>(sio, clock);
        comm->InitObject(timer);
    }
    // Member order matters: members are destroyed in reverse, so comm goes first, while the layer
    // it closes its port on and the timer it stops still exist.
    FakePortLayer sio;
    VirtualClock clock;
    QObject owner;
    // Created with owner as its parent argument and merely lent to comm, so tests may still query
    // it after comm is gone.
    LentTimer* timer = nullptr;
    std::unique_ptr<cComm> comm;
};

// fromHex skips characters that are not hex digits, so frames can be written with spaces between
// the bytes.
QByteArray bytes(const char* hex) {
    return QByteArray::fromHex(hex);
}

} // namespace

// Qt Test runs the private slots in the order declared here. A slot ending in _data fills the rows
// for the slot of the same name, which then runs once per row and reads them with QFETCH.
class TestCComm : public QObject {
    Q_OBJECT
private slots:
    void baudToCode_data();
    void baudToCode();
    void initObjectLeavesTimerOff();
    void openSucceeds();
    void openResultsAndState_data();
    void openResultsAndState();
    void openKeepsCodesForUnknownArguments();
    void directionPerPort();
    void writeTimeouts_data();
    void writeTimeouts();
    void unknownBitRateTakesFloors();
    void sendRaisesOnSendWhateverTheWrite();
    void quietTime_data();
    void quietTime();
    void quietTimeAcrossTickWrap();
    void burstsStayTogether();
    void getDataOnEmptyAccumulator();
    void onCommAfterClose();
    void portList();
    void accumulatorOverflow();
    void destructionStopsTimerAndCloses();
    void droppedParityToldOncePerPort();
};

// clang-format off
void TestCComm::baudToCode_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("code");
    // Code 0 is a real code, so an unsupported rate has to be recognised by -1 and not by a zero
    // or false result.
    QTest::newRow("50") << 50 << 0;
    QTest::newRow("7200") << 7200 << 11;
    QTest::newRow("9600") << 9600 << 12;
    QTest::newRow("921600") << 921600 << 19;
    QTest::newRow("0") << 0 << -1;
    QTest::newRow("43000") << 43000 << -1;
    QTest::newRow("56000") << 56000 << -1;
}
// clang-format on

void TestCComm::baudToCode() {
    QFETCH(int, rate);
    QFETCH(int, code);
    QCOMPARE(Global::BaudToCode(rate), code);
}

void TestCComm::initObjectLeavesTimerOff() {
    Rig rig;
    QVERIFY(!rig.timer->Enabled());
    // InitObject sets the interval but does not start the timer; a successful OpenComm does that.
    QCOMPARE(rig.timer->Interval(), 50);
    rig.clock.advance(1000);
    QVERIFY(rig.sio.calls.isEmpty()); // no poll before the first open
}

void TestCComm::openSucceeds() {
    Rig rig;
    QCOMPARE(rig.comm->OpenComm(3, 19200, 1, 2), 0);
    QVERIFY(rig.comm->PortOpen());
    QVERIFY(rig.timer->Enabled());
    // 19200 is code 13; the mode is even parity (24) | 8 data bits (3) | two stop bits (4).
    QCOMPARE(rig.sio.calls,
             QStringList({"sio_open(3)", "sio_ioctl(3,13,31)", "sio_flowctrl(3,0)", "sio_DTR(3,1)",
                          "sio_RTS(3,1)", "sio_getbaud(3)", "sio_SetWriteTimeouts(3,100)"}));
    // Odd parity, one stop bit, at 9600.
    rig.comm->CloseComm();
    // Without the CloseComm before it, this open would return 2 and leave the old settings in
    // place.
    QCOMPARE(rig.comm->OpenComm(3, 9600, 0, 1), 0);
    QCOMPARE(rig.sio.lastBaudCode(3), 12);
    QCOMPARE(rig.sio.lastMode(3), 8 | 3);
}

// clang-format off
void TestCComm::openResultsAndState_data() {
    QTest::addColumn<QString>("situation");
    QTest::addColumn<int>("result");
    // Names without arguments, compared with callNames(). A step that fails ends the sequence, and
    // sio_close follows even when sio_open itself failed.
    QTest::addColumn<QStringList>("calls"); // layer calls made by the failing OpenComm
    QTest::newRow("missing port") << "missing" << 1 << QStringList{"sio_open", "sio_close"};
    QTest::newRow("port in use") << "in use" << 1 << QStringList{"sio_open", "sio_close"};
    QTest::newRow("ioctl refused") << "sio_ioctl" << 1 << QStringList{"sio_open", "sio_ioctl", "sio_close"};
    QTest::newRow("flow control refused") << "sio_flowctrl" << 1 << QStringList{"sio_open", "sio_ioctl", "sio_flowctrl", "sio_close"};
    QTest::newRow("DTR refused") << "sio_DTR" << 1 << QStringList{"sio_open", "sio_ioctl", "sio_flowctrl", "sio_DTR",
                                                "sio_close"};
    QTest::newRow("RTS refused") << "sio_RTS" << 1 << QStringList{"sio_open", "sio_ioctl", "sio_flowctrl",
                                                "sio_DTR",  "sio_RTS",   "sio_close"};
    QTest::newRow("open hung") << "hung" << 1 << QStringList{"sio_open", "sio_close"};
    // The rate has no code, so OpenComm returns before it touches the layer.
    QTest::newRow("rate 43000") << "43000" << 3 << QStringList{};
    QTest::newRow("already open") << "open" << 2 << QStringList{};
}
// clang-format on

void TestCComm::openResultsAndState() {
    QFETCH(QString, situation);
    QFETCH(int, result);
    QFETCH(QStringList, calls);

    Rig rig;
    // An earlier open and close leave the poll timer running on port 1.
    QCOMPARE(rig.comm->OpenComm(1, 9600, 0, 0), 0);
    // The "already open" row keeps port 1 open, so the later request for port 2 meets an open
    // connection.
    if (situation != u"open")
        rig.comm->CloseComm();
    // Drops the calls of the preparing open and close, leaving just those of the OpenComm under
    // test.
    rig.sio.calls.clear();

    int port = 2;
    int rate = 9600;
    // Port 7 is not in the Rig's openable set, whereas "in use" takes the otherwise openable port
    // 2 out of it.
    if (situation == u"missing")
        port = 7;
    else if (situation == u"in use")
        rig.sio.openable.remove(2);
    else if (situation == u"43000")
        rate = 43000;
    else if (situation.startsWith(u"sio_"))
        rig.sio.failing[situation] = PortFailed;
    else if (situation == u"hung")
        rig.sio.failing[QStringLiteral("sio_open")] = PortHung;

    // Stop and parity arguments differ from the 0 and 0 of the first open, so the stored codes
    // reveal whether this call changed them: 4 and 24 after result 3, still 0 and 0 after result
    // 2.
    QCOMPARE(rig.comm->OpenComm(port, rate, 1, 2), result);
    // A hung open gives the same result and calls as a missing port; this flag is what tells them
    // apart.
    QCOMPARE(rig.comm->OpenHung(), situation == u"hung");
    QCOMPARE(rig.sio.callNames(), calls);
    switch (result) {
    case 1:
        QVERIFY(!rig.comm->PortOpen());
        QVERIFY(!rig.sio.isOpen(port));
        QVERIFY(rig.sio.calls.contains(QStringLiteral("sio_close(%1)").arg(port)));
        QVERIFY(!rig.timer->Enabled());
        break;
    case 2: // nothing changed
        QVERIFY(rig.comm->PortOpen());
        QCOMPARE(rig.comm->PortNo(), 1);
        QCOMPARE(rig.comm->StopBitsCode(), 0);
        QCOMPARE(rig.comm->ParityCode(), 0);
        QVERIFY(rig.timer->Enabled());
        break;
    case 3: // codes stored, nothing opened, timer untouched
        QVERIFY(!rig.comm->PortOpen());
        QCOMPARE(rig.comm->PortNo(), 2);
        QCOMPARE(rig.comm->BaudCode(), -1);
        QCOMPARE(rig.comm->StopBitsCode(), 4);
        QCOMPARE(rig.comm->ParityCode(), 24);
        QVERIFY(rig.timer->Enabled());
        break;
    }
}

void TestCComm::directionPerPort() {
    // A port whose direction is not the adapter's has it set up where RTS
    // would be raised; a device that refuses it stays closed.
    Rig rig;
    // The direction is set while the port is closed and kept per port number until OpenComm
    // applies it.
    rig.comm->SetDirection(3, {LineDirection::Mode::Rts, 2, 1});
    rig.comm->SetDirection(5, {LineDirection::Mode::Kernel, 0, 0});
    rig.sio.directions[5].refusal = DirectionReport::Refusal::NoRs485Mode;
    // The calls common to the three cases. The fifth call is where they part: sio_direction for a
    // port with its own direction, sio_RTS for one without.
    const QStringList head{"sio_open", "sio_ioctl", "sio_flowctrl", "sio_DTR"};
    struct Case {
        int port;
        int result;
        QStringList calls;
    };
    const Case cases[] = {
        {3, 0, head + QStringList{"sio_direction", "sio_getbaud", "sio_SetWriteTimeouts"}},
        {2, 0, head + QStringList{"sio_RTS", "sio_getbaud", "sio_SetWriteTimeouts"}},
        {5, 1, head + QStringList{"sio_direction", "sio_close"}},
    };
    for (const Case& c : cases) {
        rig.sio.calls.clear();
        QCOMPARE(rig.comm->OpenComm(c.port, 9600, 0, 0), c.result);
        QCOMPARE(rig.sio.callNames(), c.calls);
        QCOMPARE(rig.comm->OpenNoDirection(), c.result == 1);
        // Port 3 must be closed before port 2 is tried, or that open would return 2. Closing after
        // the refused open of port 5 is harmless here.
        rig.comm->CloseComm();
    }
    QCOMPARE(rig.sio.directions[3].asked, (LineDirection{LineDirection::Mode::Rts, 2, 1}));
    // Back to the adapter: RTS on as before.
    rig.comm->SetDirection(3, {});
    rig.sio.calls.clear();
    QCOMPARE(rig.comm->OpenComm(3, 9600, 0, 0), 0);
    QVERIFY(rig.sio.calls.contains(QStringLiteral("sio_RTS(3,1)")));
}

void TestCComm::openKeepsCodesForUnknownArguments() {
    Rig rig;
    // Stores stop code 4 and parity code 8. The unknown arguments below must leave both standing,
    // so the mode stays 8 + 3 + 4 = 15 across close and reopen.
    QCOMPARE(rig.comm->OpenComm(1, 9600, 1, 1), 0);
    rig.comm->CloseComm();
    for (int stop : {2, -1}) {
        for (int parity : {3, -1}) {
            QCOMPARE(rig.comm->OpenComm(1, 9600, stop, parity), 0);
            QCOMPARE(rig.comm->StopBitsCode(), 4);
            QCOMPARE(rig.comm->ParityCode(), 8);
            QCOMPARE(rig.sio.lastMode(1), 8 | 3 | 4);
            rig.comm->CloseComm();
        }
    }
}

// clang-format off
void TestCComm::writeTimeouts_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("whileWriting");
    // The expected values fit 512000 divided by the rate, rounded, and never below 512: 110 gives
    // 4654.5, so 4655, while 1200 gives 427 and is raised to 512.
    QTest::newRow("50") << 50 << 10240;
    QTest::newRow("110") << 110 << 4655;
    QTest::newRow("150") << 150 << 3413;
    QTest::newRow("300") << 300 << 1707;
    QTest::newRow("600") << 600 << 853;
    QTest::newRow("1200") << 1200 << 512;
    QTest::newRow("7200") << 7200 << 512;
    QTest::newRow("921600") << 921600 << 512;
}
// clang-format on

void TestCComm::writeTimeouts() {
    QFETCH(int, rate);
    QFETCH(int, whileWriting);
    Rig rig;
    QCOMPARE(rig.comm->OpenComm(1, rate, 0, 0), 0);
    QCOMPARE(rig.sio.writeTimeout(1), 100);
    // 777 matches neither the 100 set on opening nor a value in the rows, so finding it again
    // after the write proves a restore.
    rig.sio.sio_SetWriteTimeouts(1, 777); // whatever the port had is restored
    rig.comm->SendData(bytes("01 03 00 28 00 01 04 02"));
    QCOMPARE(rig.sio.writes.size(), 1);
    // The fake notes the timeout in force at the moment of the write, which is the raised one.
    QCOMPARE(rig.sio.writes[0].timeout, whileWriting);
    QCOMPARE(rig.sio.writes[0].bytes, bytes("01 03 00 28 00 01 04 02"));
    QCOMPARE(rig.sio.writeTimeout(1), 777);
}

void TestCComm::unknownBitRateTakesFloors() {
    for (qint32 reported : {0, -5}) {
        Rig rig;
        // Must be set before OpenComm, which asks the layer for the rate. A rate of zero or less
        // cannot be divided by: the write gets 512 here, although 300 baud would otherwise give
        // 1707.
        rig.sio.reportedBaud = reported;
        QCOMPARE(rig.comm->OpenComm(1, 300, 0, 0), 0);
        QCOMPARE(rig.sio.writeTimeout(1), 100);
        rig.comm->SendData(bytes("01"));
        QCOMPARE(rig.sio.writes[0].timeout, 512);
    }
}

void TestCComm::sendRaisesOnSendWhateverTheWrite() {
    Rig rig;
    QCOMPARE(rig.comm->OpenComm(1, 9600, 0, 0), 0);
    // The write fails, yet OnSend must still be raised once with the full frame, so the signal is
    // no proof that the bytes went out.
    rig.sio.failing["sio_write"] = PortWriteTimeout;
    QSignalSpy sent(rig.comm.get(), &cComm::OnSend);
    rig.comm->SendData(bytes("00 03 00 28 00 08 C5 D5"));
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0][0].toByteArray(), bytes("00 03 00 28 00 08 C5 D5"));
}

// clang-format off
void TestCComm::quietTime_data() {
    // One character per poll slot, polls exactly 50 ms apart: '.' reads
    // nothing, 'x' reads a byte. onCommAt lists the polls (1-based) that raise OnComm.
    QTest::addColumn<QString>("polls");
    QTest::addColumn<QList<int>>("onCommAt");
    // The byte arrives at poll 1; polls 2 and 3 see 50 and 100 ms of silence, and poll 4 sees 150
    // ms and raises OnComm. A new byte restarts the count, so "x..x..." ends at 4 + 3 = 7.
    QTest::newRow("three empty polls end a burst") << "x..." << QList<int>{4};
    QTest::newRow("two empty polls do not") << "x.." << QList<int>{};
    QTest::newRow("bytes after one empty poll continue") << "x.x..." << QList<int>{6};
    QTest::newRow("bytes after two empty polls continue") << "x..x..." << QList<int>{7};
    // The last byte comes at poll 4, so OnComm falls at poll 7. The empty poll 8 must not raise it
    // again.
    QTest::newRow("a long burst") << "xxxx...." << QList<int>{7};
    QTest::newRow("two frames") << "x...x..." << QList<int>{4, 8};
    QTest::newRow("nothing received") << "......" << QList<int>{};
}
// clang-format on

void TestCComm::quietTime() {
    QFETCH(QString, polls);
    QFETCH(QList<int>, onCommAt);
    Rig rig;
    QCOMPARE(rig.comm->OpenComm(1, 9600, 0, 0), 0);
    QList<int> raised;
    int poll = 0;
    // The lambda reads poll by reference, so the counter has to be raised before the clock
    // advances for the recorded number to be that of the current poll.
    connect(rig.comm.get(), &cComm::OnComm, this, [&] { raised.append(poll); });
    for (QChar slot : polls) {
        ++poll;
        if (slot == u'x')
            rig.sio.queueRead(1, "\x01");
        rig.clock.advance(50);
    }
    QCOMPARE(raised, onCommAt);
    // OnComm does not empty the accumulator; with no GetData the bytes of separate bursts add up.
    QCOMPARE(rig.comm->DataLen(), int(polls.count(u'x')));
}

void TestCComm::quietTimeAcrossTickWrap() {
    // The tick count passes 2^32 between the last bytes and the quiet-time test.
    Rig rig(0xFFFFFFFFu - 60);
    QCOMPARE(rig.comm->OpenComm(1, 9600, 0, 0), 0);
    QSignalSpy completed(rig.comm.get(), &cComm::OnComm);
    rig.sio.queueRead(1, "\x01");
    rig.clock.advance(50); // bytes at tick 2^32 - 11
    // The tick count is now 89. Taken modulo 2^32, 89 minus (2^32 - 11) is 100, still too short;
    // the next poll makes it 150. A signed or wider subtraction would go wrong here.
    rig.clock.advance(100);
    QCOMPARE(completed.size(), 0);
    rig.clock.advance(50);
    QCOMPARE(completed.size(), 1);
}

void TestCComm::burstsStayTogether() {
    Rig rig;
    QCOMPARE(rig.comm->OpenComm(1, 9600, 0, 0), 0);
    QSignalSpy completed(rig.comm.get(), &cComm::OnComm);
    rig.sio.queueRead(1, bytes("01 03"));
    // Five polls: the bytes are read at the first, OnComm comes at the fourth and the fifth adds
    // nothing. The frame is left untaken so that its second half joins it.
    rig.clock.advance(250);
    rig.sio.queueRead(1, bytes("02 00 FD"));
    rig.clock.advance(250);
    QCOMPARE(completed.size(), 2);
    QCOMPARE(rig.comm->GetData(), bytes("01 03 02 00 FD"));
    QCOMPARE(rig.comm->DataLen(), 0);
}

void TestCComm::getDataOnEmptyAccumulator() {
    Rig rig;
    // An empty take still returns one byte, so the size of the result cannot show that nothing was
    // there; DataLen can.
    QCOMPARE(rig.comm->GetData(), bytes("00")); // nothing ever received
    QCOMPARE(rig.comm->OpenComm(1, 9600, 0, 0), 0);
    rig.sio.queueRead(1, bytes("AB CD"));
    rig.clock.advance(50);
    QCOMPARE(rig.comm->GetData(), bytes("AB CD"));
    // The cells are not cleared: an empty take shows the old first byte.
    QCOMPARE(rig.comm->GetData(), bytes("AB"));
    QCOMPARE(rig.comm->GetData(), bytes("AB"));
}

void TestCComm::onCommAfterClose() {
    Rig rig;
    QCOMPARE(rig.comm->OpenComm(1, 9600, 0, 0), 0);
    QSignalSpy completed(rig.comm.get(), &cComm::OnComm);
    rig.sio.queueRead(1, bytes("01 02"));
    rig.clock.advance(50);
    rig.comm->CloseComm();
    QVERIFY(rig.timer->Enabled()); // closing leaves the poll running
    // Three more polls complete the 150 ms of silence, so bytes read before the close are still
    // announced and stay available.
    rig.clock.advance(150);
    QCOMPARE(completed.size(), 1);
    QCOMPARE(rig.comm->DataLen(), 2);
}

void TestCComm::portList() {
    Rig rig;
    rig.sio.openable = {1, 3};
    // The old entry shows that the list is replaced, not appended to.
    QList<qint32> list{42};
    QCOMPARE(rig.comm->GetComPortList(list), 2);
    // The list has 100 entries whatever is found: the ports that opened come first, and zeros fill
    // the rest.
    QList<qint32> expected(100, 0);
    expected[0] = 1;
    expected[1] = 3;
    QCOMPARE(list, expected);
    // Each port tried is closed again, including the 98 that did not open.
    QCOMPARE(rig.sio.callNames().count(QStringLiteral("sio_close")), 100);
    QCOMPARE(rig.sio.callNames().count(QStringLiteral("sio_open")), 100);
    QCOMPARE(rig.sio.calls.first(), QStringLiteral("sio_open(1)"));
    QCOMPARE(rig.sio.calls.last(), QStringLiteral("sio_close(100)"));
    QVERIFY(!rig.sio.isOpen(1) && !rig.sio.isOpen(3));
    QVERIFY(!rig.comm->PortOpen());
    // The scan must not leave its last port, 100, behind as the connection's own number.
    QCOMPARE(rig.comm->PortNo(), 1);

    rig.sio.openable.clear();
    QCOMPARE(rig.comm->GetComPortList(list), 0);
    QCOMPARE(list, QList<qint32>(100, 0));
}

void TestCComm::accumulatorOverflow() {
    Rig rig;
    QCOMPARE(rig.comm->OpenComm(1, 9600, 0, 0), 0);
    QSignalSpy completed(rig.comm.get(), &cComm::OnComm);
    // 21 full reads of 1024 bytes, numbered so that the kept ones can be checked.
    QByteArray sent;
    // The sent bytes total 21504 against a capacity of 20480, so the last block of 1024 is
    // dropped. The period of 251 does not divide 1024, so a shifted or swapped block would show in
    // the comparison.
    for (int i = 0; i < 21 * 1024; ++i)
        sent.append(char(i % 251));
    for (int i = 0; i < 21; ++i)
        rig.sio.queueRead(1, sent.mid(i * 1024, 1024));
    rig.clock.advance(21 * 50);
    QCOMPARE(rig.comm->DataLen(), 20480);
    QCOMPARE(completed.size(), 0); // the dropped bytes still kept the burst going
    rig.clock.advance(150);
    QCOMPARE(completed.size(), 1);
    QCOMPARE(rig.comm->GetData(), sent.left(20480));
    // Taking the data frees the full accumulator, and new bytes start again at its front.
    rig.sio.queueRead(1, bytes("77"));
    rig.clock.advance(50);
    QCOMPARE(rig.comm->GetData(), bytes("77"));
}

void TestCComm::destructionStopsTimerAndCloses() {
    Rig rig;
    QCOMPARE(rig.comm->OpenComm(5, 9600, 0, 0), 0);
    rig.comm.reset();
    QVERIFY(!rig.timer->Enabled());
    QVERIFY(!rig.sio.isOpen(5));
    rig.clock.advance(500); // the timer outlives the object; no stray poll
}

void TestCComm::droppedParityToldOncePerPort() {
    Rig rig;
    rig.sio.withoutParity = {1, 2};
    QSignalSpy told(rig.comm.get(), &cComm::OnParityDropped);
    struct Open {
        int port;
        int parity;
        // Running total, since the spy is never cleared: a row that repeats the number before it
        // expects no new signal.
        qsizetype toldSoFar;
    };
    const Open opens[] = {
        {1, 0, 0}, // no parity asked: nothing dropped
        {1, 2, 1}, // even, dropped: told
        {1, 1, 1}, // odd on the same port: told already
        {3, 2, 1}, // a port that carries parity
        {2, 1, 2}, // another port without
    };
    for (const Open& o : opens) {
        QCOMPARE(rig.comm->OpenComm(o.port, 9600, 0, o.parity), 0);
        QCOMPARE(told.size(), o.toldSoFar);
        // What was asked stays, as the module's line: a restart compares it.
        QCOMPARE(rig.comm->ParityCode(), qint16(o.parity == 0 ? 0 : o.parity == 1 ? 8 : 24));
        // Needed for the next row, as OpenComm on an open connection returns 2. What has been told
        // per port survives the close, as the third row shows.
        rig.comm->CloseComm();
    }
}

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestCComm)
#include "test_ccomm.moc"
