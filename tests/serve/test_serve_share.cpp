// The shared RTU line: requests cut from a client's bytes by their function,
// and the module's reply bytes back unchanged, over loopback sockets with a
// fake bus.
#include "fakebus.h"
#include "frontend.h"
#include "shareserver.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

using Status = ModbusResult::Status;

class TestServeShare : public QObject {
    Q_OBJECT

private slots:
    void framing_data();
    void framing();
    void repliesAsTheModuleSent();
    void garbageIsDropped();
    void readOnlyRefusesWrites();
};

void TestServeShare::framing_data() {
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<QByteArray>>("frames");
    QTest::addColumn<bool>("bad");

    const QByteArray read = hex("01 03 00 28 00 08 C4 04"); // CRC worked out by hand
    const QByteArray writeOne = withCrc("07 06 01F4 FFEC");
    const QByteArray writeMany = withCrc("03 10 0258 0002 04 0001 0000");

    QTest::newRow("read") << QList{read} << QList{read} << false;
    QTest::newRow("read in pieces")
        << QList{read.left(1), read.mid(1, 4), read.mid(5)} << QList{read} << false;
    // The first piece ends just before the byte count, so the length can't be known yet. The next
    // byte, 04, settles it: 7 bytes up to there, 4 of data and 2 of CRC make 13.
    QTest::newRow("write many, byte count last to come")
        << QList{writeMany.left(6), writeMany.mid(6, 1), writeMany.mid(7)} << QList{writeMany}
        << false;
    // The frames are 8, 13 and 8 bytes with nothing between them, so each end has to be worked out
    // from the function and the byte count.
    QTest::newRow("three in one read")
        << QList{read + writeMany + writeOne} << QList{read, writeMany, writeOne} << false;
    QTest::newRow("bad CRC") << QList{hex("01 03 00 28 00 08 C4 05")} << QList<QByteArray>{}
                             << true;
    // The CRC is right here; the function alone makes it Bad.
    QTest::newRow("function the module lacks")
        << QList{withCrc("01 04 0000 0001")} << QList<QByteArray>{} << true;
    QTest::newRow("good, then a bad CRC")
        << QList{read + hex("07 06 01F4 FFEC 00 00")} << QList{read} << true;
}

void TestServeShare::framing() {
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<QByteArray>, frames);
    QFETCH(bool, bad);

    QByteArray buffer;
    QList<QByteArray> taken;
    bool wasBad = false;
    for (const QByteArray& chunk : chunks) {
        buffer += chunk;
        QByteArray frame;
        QString why;
        RtuRequests::Take t;
        // A single chunk can hold several requests, so all complete ones are taken before the next
        // chunk is added. t then says whether the remainder is Bad or just unfinished.
        while ((t = RtuRequests::take(buffer, frame, why)) == RtuRequests::Take::Frame)
            taken.append(frame);
        if (t == RtuRequests::Take::Bad) {
            wasBad = true;
            QVERIFY(!why.isEmpty());
        }
    }
    QCOMPARE(taken, frames);
    QCOMPARE(wasBad, bad);
    if (!bad)
        QVERIFY(buffer.isEmpty());
}

namespace {

struct Client {
    explicit Client(quint16 port) {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { got += socket.readAll(); });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    QTcpSocket socket;
    QByteArray got;
};

} // namespace

void TestServeShare::repliesAsTheModuleSent() {
    FakeBus bus;
    ShareServer server(bus.gate);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    Client client(server.serverPort());

    const QByteArray read = hex("01 03 00 28 00 08 C4 04");
    client.socket.write(read);
    QTRY_COMPARE(bus.submitted.size(), 1);
    // Equal down to the CRC: the request parsed from the client's bytes encodes to the same bytes
    // again.
    QCOMPARE(bus.submitted[0].request.frame(), read);
    QCOMPARE(bus.submitted[0].request.retries, std::optional<int>(0)); // the client's own retry
    // Silence stays silence: the client times out as on the line.
    bus.answer(0, failure(Status::NoReply));
    // Station 0: the module answers with its own address, and that is what
    // the client gets.
    client.socket.write(withCrc("00 03 0001 0001"));
    QTRY_COMPARE(bus.submitted.size(), 2);
    // Built by hand so that the reply names station 5 where the request named 0. A server that put
    // the requested station back, or refused the mismatch, would fail here.
    const QByteArray fromStation5 = withCrc("05 03 02 0005");
    ModbusResult ok;
    ok.status = Status::Ok;
    ok.reply = fromStation5;
    bus.answer(1, ok);
    // Comparing everything received so far also shows that the first request, which got no reply,
    // produced no bytes.
    QTRY_COMPARE(client.got.toHex(' '), fromStation5.toHex(' '));
    // An exception reply goes back as it came.
    client.socket.write(withCrc("01 06 0003 0063"));
    QTRY_COMPARE(bus.submitted.size(), 3);
    bus.answer(2, failure(Status::Exception, 0x03, withCrc("01 86 03")));
    QTRY_COMPARE(client.got.toHex(' '), (fromStation5 + withCrc("01 86 03")).toHex(' '));
}

void TestServeShare::garbageIsDropped() {
    FakeBus bus;
    ShareServer server(bus.gate);
    QSignalSpy rejected(&server, &FrontEnd::rejected);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    Client client(server.serverPort());

    // Noise and a cut request: dropped, the connection stays.
    client.socket.write(hex("01 03 00 28 00 08 00 00 01 03"));
    // The first 8 bytes fail on their CRC, and the 01 03 after them must go too. Left in the
    // buffer, they would stand in front of the retry and spoil its framing as well.
    QTRY_COMPARE(rejected.count(), 1);
    // The client's retry after its time-out goes through.
    client.socket.write(hex("01 03 00 28 00 08 C4 04"));
    QTRY_COMPARE(bus.submitted.size(), 1);
    // On Modbus TCP a bad header ends the connection; here the client keeps it and simply tries
    // again.
    QCOMPARE(client.socket.state(), QAbstractSocket::ConnectedState);
}

void TestServeShare::readOnlyRefusesWrites() {
    FakeBus bus;
    ShareServer server(bus.gate);
    server.setReadOnly(true);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    Client client(server.serverPort());
    client.socket.write(withCrc("07 10 0258 0001 02 0001") + withCrc("07 06 01F4 FFEC"));
    // The refusals are ordinary RTU exception frames with a CRC: 10 becomes 90 and 06 becomes 86,
    // each with code 01, in the order of the requests.
    const QByteArray refusals = withCrc("07 90 01") + withCrc("07 86 01");
    QTRY_COMPARE(client.got.toHex(' '), refusals.toHex(' '));
    // Both answers come from the server itself; neither write may reach the bus.
    QCOMPARE(bus.submitted.size(), 0);
}

QTEST_GUILESS_MAIN(TestServeShare)
#include "test_serve_share.moc"
