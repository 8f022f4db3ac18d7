// Who may write through the front ends, and how clients are let go: the
// writers' subnets, refusals on both the Modbus TCP gateway and the shared
// RTU line (a client from 127.0.0.2 is another host to them), idle clients
// closed in virtual time, and clients beyond the most taken.
#include "fakebus.h"
#include "frontend.h"
#include "modbustcpserver.h"
#include "shareserver.h"
#include "virtualclock.h"
#include "writerule.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using Status = ModbusResult::Status;

namespace {

const QHostAddress kElsewhere(QStringLiteral("127.0.0.2"));

// Any kind other than modbus-tcp gives a ShareServer, so a mistyped kind in a row would test the
// shared line without a word. The server is built on references to gate and time: callers declare
// the bus and the clock before it, so that they are destroyed after it.
std::unique_ptr<FrontEnd> makeServer(const QString& kind, BusGate& gate, TimeBase& time) {
    if (kind == QLatin1String("modbus-tcp"))
        return std::make_unique<ModbusTcpServer>(gate, time);
    return std::make_unique<ShareServer>(gate, time);
}

} // namespace

// Qt Test runs the private slots as tests and calls a slot ending in _data first, to fill the rows
// for the slot it is named after. The names must therefore stay in pairs.
class TestServeClients : public QObject {
    Q_OBJECT

private slots:
    void writeRule_data();
    void writeRule();
    void writersListRefused();
    void writesRefused_data();
    void writesRefused();
    void idleClientsAreClosed_data();
    void idleClientsAreClosed();
    void clientsBeyondTheMostAreClosed();
};

void TestServeClients::writeRule_data() {
    QTest::addColumn<QString>("writers"); // empty: the default
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("peer");
    QTest::addColumn<bool>("allowed");

    QTest::newRow("default: loopback") << "" << false << "127.0.0.1" << true;
    QTest::newRow("default: all of 127/8") << "" << false << "127.0.0.2" << true;
    QTest::newRow("default: IPv6 loopback") << "" << false << "::1" << true;
    QTest::newRow("default: LAN refused") << "" << false << "192.168.1.20" << false;
    QTest::newRow("default, read-only") << "" << true << "127.0.0.1" << false;
    QTest::newRow("one host") << "127.0.0.1/32" << false << "127.0.0.2" << false;
    QTest::newRow("one host, itself") << "127.0.0.1/32" << false << "127.0.0.1" << true;
    QTest::newRow("address alone is a host") << "10.0.0.5" << false << "10.0.0.5" << true;
    QTest::newRow("address alone, its neighbour") << "10.0.0.5" << false << "10.0.0.6" << false;
    // The space after the comma is accepted here; the next row has the same list without it.
    QTest::newRow("second of a list")
        << "10.0.0.0/8, 192.168.1.0/24" << false << "192.168.1.77" << true;
    QTest::newRow("outside every subnet")
        << "10.0.0.0/8,192.168.1.0/24" << false << "192.168.2.1" << false;
    // A server on every address sees IPv4 clients as IPv4-mapped IPv6.
    QTest::newRow("mapped IPv4") << "192.168.1.0/24" << false << "::ffff:192.168.1.9" << true;
    // Only the first 8 bits count: fd12::7 begins with fd, so it matches.
    QTest::newRow("IPv6 subnet") << "fd00::/8" << false << "fd12::7" << true;
    QTest::newRow("listed, but read-only") << "0.0.0.0/0" << true << "10.1.1.1" << false;
}

void TestServeClients::writeRule() {
    QFETCH(QString, writers);
    QFETCH(bool, readOnly);
    QFETCH(QString, peer);
    QFETCH(bool, allowed);

    WriteRule rule;
    // An empty cell leaves the rule untouched, which is how the rows reach its default.
    if (!writers.isEmpty()) {
        const auto subnets = WriteRule::parse(writers);
        QVERIFY(subnets);
        rule.setWriters(*subnets);
    }
    rule.setReadOnly(readOnly);
    QCOMPARE(rule.allows(QHostAddress(peer)), allowed);
}

void TestServeClients::writersListRefused() {
    for (const auto& [text, bad] : {std::pair{"10.0.0.0/33", "10.0.0.0/33"},
                                    {"10.0.0.0/8,", ""},
                                    {"10.0.0.0/8,lan", "lan"},
                                    {"192.168.1.300", "192.168.1.300"}}) {
        QString why;
        QVERIFY2(!WriteRule::parse(QLatin1String(text), &why), text);
        QCOMPARE(why, QLatin1String(bad));
    }
}

void TestServeClients::writesRefused_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("writers"); // empty: the default
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<bool>("fromElsewhere");
    QTest::addColumn<QByteArray>("request"); // what the client sends
    QTest::addColumn<QByteArray>("refusal"); // answered at once; empty: goes to the bus

    // Transaction 0007, protocol 0, then length 0006, which counts the unit and the five bytes
    // after it. Function 06 writes FFEC to register 01F4.
    const QByteArray tcpWrite = hex("0007 0000 0006 07 06 01F4 FFEC");
    const QByteArray tcpWriteMany = hex("0008 0000 0009 07 10 0258 0001 02 0001");
    const QByteArray tcpRead = hex("0009 0000 0006 07 03 0028 0008");
    const QByteArray tcpBroadcast = hex("000A 0000 0006 00 06 0025 A55A");
    // An exception repeats the transaction number and sets the top bit of the function, so 06
    // becomes 86; code 01 is illegal function. The length falls to 3: unit, function, code.
    const QByteArray tcpRefused = hex("0007 0000 0003 07 86 01");
    const QByteArray rtuWrite = withCrc("07 06 01F4 FFEC");
    const QByteArray rtuRead = withCrc("07 03 0028 0008");
    const QByteArray rtuBroadcast = withCrc("00 10 0258 0001 02 0001");

    const auto row = [](const char* name, const char* kind, const char* writers, bool readOnly,
                        bool elsewhere, const QByteArray& request, const QByteArray& refusal) {
        QTest::newRow(name) << QString::fromLatin1(kind) << QString::fromLatin1(writers) << readOnly
                            << elsewhere << request << refusal;
    };
    row("tcp: write from a writer", "modbus-tcp", "127.0.0.1/32", false, false, tcpWrite, {});
    row("tcp: write from elsewhere", "modbus-tcp", "127.0.0.1/32", false, true, tcpWrite,
        tcpRefused);
    row("tcp: write many from elsewhere", "modbus-tcp", "127.0.0.1/32", false, true, tcpWriteMany,
        hex("0008 0000 0003 07 90 01"));
    // Writers limit writes only: the same outside client may still read.
    row("tcp: read from elsewhere", "modbus-tcp", "127.0.0.1/32", false, true, tcpRead, {});
    row("tcp: write, read-only", "modbus-tcp", "", true, false, tcpWrite, tcpRefused);
    // Loopback may write by default, so this refusal is due to unit 0, the broadcast address, and
    // not to the client.
    row("tcp: write to unit 0", "modbus-tcp", "", false, false, tcpBroadcast,
        hex("000A 0000 0003 00 86 01"));
    row("share: write from a writer", "share", "127.0.0.1/32", false, false, rtuWrite, {});
    row("share: write from elsewhere", "share", "127.0.0.1/32", false, true, rtuWrite,
        withCrc("07 86 01"));
    row("share: read from elsewhere", "share", "127.0.0.1/32", false, true, rtuRead, {});
    row("share: write, read-only", "share", "", true, false, rtuWrite, withCrc("07 86 01"));
    row("share: write to station 0", "share", "", false, false, rtuBroadcast, withCrc("00 90 01"));
}

void TestServeClients::writesRefused() {
    QFETCH(QString, kind);
    QFETCH(QString, writers);
    QFETCH(bool, readOnly);
    QFETCH(bool, fromElsewhere);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, refusal);

    FakeBus bus;
    SystemTimeBase time;
    const auto server = makeServer(kind, bus.gate, time);
    WriteRule rule;
    if (!writers.isEmpty())
        rule.setWriters(*WriteRule::parse(writers));
    rule.setReadOnly(readOnly);
    server->setWriteRule(rule);
    // Port 0 lets the system pick a free port, which serverPort() then tells the client. The rule
    // is set before this, so it holds from the first connection.
    QVERIFY(server->listen(QHostAddress::LocalHost, 0));
    LoopbackClient client(server->serverPort(),
                          fromElsewhere ? kElsewhere : QHostAddress(QHostAddress::LocalHost));
    client.send(request);
    if (refusal.isEmpty()) {
        // This bus has neither answerAtOnce nor module set, so a request passed on stays
        // unanswered and the client must have received nothing.
        QTRY_COMPARE(bus.submitted.size(), 1);
        QCOMPARE(client.got, QByteArray());
    } else {
        QTRY_COMPARE(client.got.toHex(' '), refusal.toHex(' '));
        // Looked at once the refusal has arrived: the write must not have reached the bus as well.
        QCOMPARE(bus.submitted.size(), 0);
    }
}

void TestServeClients::idleClientsAreClosed_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("modbus-tcp") << "modbus-tcp";
    QTest::newRow("share") << "share";
}

void TestServeClients::idleClientsAreClosed() {
    QFETCH(QString, kind);
    const QByteArray read = kind == QLatin1String("share") ? withCrc("01 03 0028 0008")
                                                           : hex("0001 0000 0006 01 03 0028 0008");
    VirtualClock clock;
    FakeBus bus;
    const auto server = makeServer(kind, bus.gate, clock);
    server->setIdleMs(60'000);
    QVERIFY(server->listen(QHostAddress::LocalHost, 0));
    LoopbackClient quiet(server->serverPort());
    LoopbackClient asking(server->serverPort());
    // Both must be accepted while the virtual clock still stands at 0, or their idle time would
    // start later than the sums below assume.
    QTRY_COMPARE(server->clientCount(), 2);
    // The server closes a client inside the clock's tick: its count tells
    // at once, the client's socket a moment later.

    clock.advance(30'000);
    asking.send(read); // silent from 30 s
    // The wait runs in real time with the clock at 30 s, so the request is counted as arriving
    // then.
    QTRY_COMPARE(bus.submitted.size(), 1);
    // 30,000 + 29,999 = 59,999 ms, one short of the limit for the quiet client.
    clock.advance(29'999);
    QCOMPARE(server->clientCount(), 2);
    clock.advance(1); // 60 s without a byte
    QCOMPARE(server->clientCount(), 1);
    QTRY_COMPARE(quiet.socket.state(), QAbstractSocket::UnconnectedState);

    // Its request waits at the bus for a whole minute: it is waiting, not idle.
    clock.advance(60'000);
    // The clock is at 120 s, 90 s after this client's last byte and well past the 60 s limit.
    QCOMPARE(server->clientCount(), 1);
    // Answered at 120 s: idle from then.
    bus.answer(0, moduleReply(bus.submitted[0].request, QList<quint16>(8, 250)));
    QTRY_VERIFY(!asking.got.isEmpty());
    // 179,999 ms in all, 59,999 since the answer; one more millisecond closes it.
    clock.advance(59'999);
    QCOMPARE(server->clientCount(), 1);
    clock.advance(1);
    QCOMPARE(server->clientCount(), 0);
    QTRY_COMPARE(asking.socket.state(), QAbstractSocket::UnconnectedState);
}

void TestServeClients::clientsBeyondTheMostAreClosed() {
    FakeBus bus;
    bus.module = [](const ModbusRequest& r) { return moduleReply(r, {253}); };
    ModbusTcpServer server(bus.gate);
    server.setMaxClients(2);
    QSignalSpy rejected(&server, &FrontEnd::rejected);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    // Held by pointer so that it can be dropped halfway through the test.
    auto first = std::make_unique<LoopbackClient>(server.serverPort());
    LoopbackClient second(server.serverPort());
    // Both places must be taken before the third connects, so that it is surely the one too many.
    QTRY_COMPARE(server.clientCount(), 2);
    LoopbackClient third(server.serverPort(), kElsewhere);
    QTRY_COMPARE(third.socket.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(rejected.count(), 1);
    // The system chooses the client's port, so only the address and the colon can be compared.
    QVERIFY(rejected[0][0].toString().startsWith(QLatin1String("127.0.0.2:")));
    QCOMPARE(server.clientCount(), 2);

    // One goes: another is taken, and served.
    first.reset();
    // The server must have noticed the departure before the fourth connects, or that one would be
    // turned away too.
    QTRY_COMPARE(server.clientCount(), 1);
    LoopbackClient fourth(server.serverPort());
    QTRY_COMPARE(server.clientCount(), 2);
    fourth.send(hex("0005 0000 0006 01 03 0028 0001"));
    // 253 is 00FD; the length 0005 counts unit, function, byte count and two data bytes.
    QTRY_COMPARE(fourth.got.toHex(' '), hex("0005 0000 0005 01 03 02 00FD").toHex(' '));
}

QTEST_GUILESS_MAIN(TestServeClients)
#include "test_serve_clients.moc"
