// Modbus TCP onto the bus: MBAP framing, what is asked of the bus and what
// a client gets back, over loopback sockets with a fake bus, and mbpoll (a
// Modbus client not written here) reading through it.
#include "fakebus.h"
#include "frontend.h"
#include "gateway.h"
#include "modbustcpserver.h"

#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTest>

#include <variant>

using Status = ModbusResult::Status;

namespace {

// A client on a loopback socket, keeping every byte it is sent.
struct Client {
    // Connecting is only begun here. A test may call send() straight away, since the socket keeps
    // the bytes until the connection is up. The lambda holds this, so the object must stay where
    // it was made.
    explicit Client(quint16 port) {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { got += socket.readAll(); });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    void send(const QByteArray& bytes) { socket.write(bytes); }
    QTcpSocket socket;
    QByteArray got;
};

} // namespace

// The first three tests check framing, requests and replies as plain functions fed by their _data
// slots. The others run a server and a socket client in one thread, so anything they expect from
// the other side must be awaited with the event loop running, hence the QTRY macros.
class TestServeModbusTcp : public QObject {
    Q_OBJECT

private slots:
    void framing_data();
    void framing();
    void request_data();
    void request();
    void replyPdu_data();
    void replyPdu();

    void clientExchanges();
    void answeredBeforeSubmitReturns();
    void badHeaderCloses();
    void goneClientIsForgotten();
    void clientWaitsItsTurn();
    void mbpollReads();
};

// Each row gives the bytes as they arrive, the frames that must come out and whether the stream is
// to be found bad. A bad stream may still yield the good frames before it.
void TestServeModbusTcp::framing_data() {
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<QByteArray>>("frames"); // re-encoded from what was taken
    QTest::addColumn<bool>("bad");

    // The header is transaction, protocol id, length and unit. The length counts the unit id and
    // the PDU: 0006 is 1 + 5 bytes.
    const QByteArray read = hex("0001 0000 0006 01 03 0000 0008");
    const QByteArray write = hex("0002 0000 0006 07 06 01F4 FFEC");
    // The length field at its most: the unit id and a 253-byte PDU.
    QByteArray longest = hex("0003 0000 00FE 01");
    longest.append(QByteArray(253, '\x03'));

    // A TCP read need not end where a frame does, so the cuts fall in awkward places: after 3
    // bytes, within the header, and after 8, just past the function code.
    QTest::newRow("whole") << QList{read} << QList{read} << false;
    QTest::newRow("split in three")
        << QList{read.left(3), read.mid(3, 5), read.mid(8)} << QList{read} << false;
    QTest::newRow("two in one read") << QList{read + write} << QList{read, write} << false;
    QTest::newRow("second begins with the first's end")
        << QList{read + write.left(4), write.mid(4)} << QList{read, write} << false;
    QTest::newRow("longest a line carries") << QList{longest} << QList{longest} << false;
    QTest::newRow("protocol id not Modbus")
        << QList{hex("0001 0001 0006 01 03 0000 0008")} << QList<QByteArray>{} << true;
    // A length of 1 covers the unit id alone and leaves no room for a function code.
    QTest::newRow("length without a function")
        << QList{hex("0001 0000 0001 01")} << QList<QByteArray>{} << true;
    // 00FF is 255, one more than the longest row's 254. Only two bytes of the PDU are there, so
    // the verdict must come from the header and not wait for the rest.
    QTest::newRow("length past a line's frame")
        << QList{hex("0001 0000 00FF 01 03")} << QList<QByteArray>{} << true;
    // The second header stops before its unit id, yet its protocol id is already wrong. The read
    // before it must still be taken.
    QTest::newRow("good, then not Modbus")
        << QList{read + hex("0002 0005 0006")} << QList{read} << true;
}

// Frames are built again with Mbap::frame() before they are compared, so this checks that taking
// and encoding are each other's inverse.
void TestServeModbusTcp::framing() {
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<QByteArray>, frames);
    QFETCH(bool, bad);

    QByteArray buffer;
    QList<QByteArray> taken;
    bool wasBad = false;
    for (const QByteArray& chunk : chunks) {
        buffer += chunk;
        Mbap::Frame f;
        Mbap::Take t;
        // One chunk may complete several frames, so take() is repeated until it returns something
        // else. What is left in the buffer is the start of the next frame and must be kept for the
        // next chunk.
        while ((t = Mbap::take(buffer, f)) == Mbap::Take::Frame)
            taken.append(Mbap::frame(f.transaction, f.unit, f.pdu));
        wasBad = wasBad || t == Mbap::Take::Bad;
    }
    QCOMPARE(taken, frames);
    QCOMPARE(wasBad, bad);
    // After good input nothing may be left over; after a bad header the remains are of no
    // interest.
    if (!bad)
        QVERIFY(buffer.isEmpty());
}

// A row either yields a frame for the bus or an exception code for the client, never both.
void TestServeModbusTcp::request_data() {
    QTest::addColumn<int>("unit");
    QTest::addColumn<QByteArray>("pdu");
    QTest::addColumn<bool>("mayWrite");
    QTest::addColumn<QByteArray>("frame"); // the RTU request for the bus, or
    QTest::addColumn<int>("exception");    // the code answered at once

    // A null frame stands for a refusal, and exception 0 for none, which request() uses to choose
    // what to check. The CRC is added here, so rows show only the station and PDU.
    const auto row = [](const char* name, int unit, const char* pdu, bool mayWrite,
                        const char* frame, int exception = 0) {
        QTest::newRow(name) << unit << hex(pdu) << mayWrite
                            << (frame ? withCrc(frame) : QByteArray()) << exception;
    };
    row("read", 1, "03 0028 0008", true, "01 03 0028 0008");
    // Unit 0 may be read but not written, as the two rows for writes to unit 0 show, even where
    // writes are allowed.
    row("read at station 0 (any module answers)", 0, "03 0000 0001", true, "00 03 0000 0001");
    row("read where writes are refused", 9, "03 0028 0008", false, "09 03 0028 0008");
    row("write one", 7, "06 01F4 FFEC", true, "07 06 01F4 FFEC");
    row("write many", 7, "10 0258 0002 04 0001 0000", true, "07 10 0258 0002 04 0001 0000");
    // The same request as "write one" above; only mayWrite differs, so the refusal can come from
    // nothing else.
    row("write one, refused", 7, "06 01F4 FFEC", false, nullptr, Modbus::kIllegalFunction);
    row("write many, refused", 7, "10 0258 0001 02 0001", false, nullptr, Modbus::kIllegalFunction);
    row("write one to unit 0", 0, "06 0025 A55A", true, nullptr, Modbus::kIllegalFunction);
    row("write many to unit 0", 0, "10 0258 0001 02 0001", true, nullptr, Modbus::kIllegalFunction);
    // Input registers: the temperatures alone, read as holding registers.
    row("input registers: all eight temperatures", 1, "04 0028 0008", false, "01 03 0028 0008");
    // The temperatures lie at 0x0028 to 0x002F, CH1 to CH8. 0x002F with a count of 1 is the last
    // that fits; a count of 2 would reach 0x0030. A range only partly inside is refused whole, as
    // from 0x0027.
    row("input registers: CH8 alone", 2, "04 002F 0001", true, "02 03 002F 0001");
    row("input registers: before CH1", 1, "04 0027 0002", true, nullptr,
        Modbus::kIllegalDataAddress);
    row("input registers: past CH8", 1, "04 002F 0002", true, nullptr, Modbus::kIllegalDataAddress);
    row("input registers: elsewhere", 1, "04 0000 0001", true, nullptr,
        Modbus::kIllegalDataAddress);
    // An empty or truncated request is a wrong value, not a wrong address, although its address is
    // a good one.
    row("input registers: none", 1, "04 0028 0000", true, nullptr, Modbus::kIllegalDataValue);
    row("input registers: cut short", 1, "04 0028 00", true, nullptr, Modbus::kIllegalDataValue);
    row("device identification", 1, "2B 0E 01 00", true, nullptr, Modbus::kIllegalFunction);
    // Station addresses end at 247, so 248 is refused without troubling the bus.
    row("station no line has", 248, "03 0000 0001", true, nullptr, Modbus::kGatewayPathUnavailable);
    row("read of none", 1, "03 0000 0000", true, nullptr, Modbus::kIllegalDataValue);
    // 125 registers are 250 bytes, and with the function and byte count the reply PDU is 252. One
    // register more would make it 254, over the 253 a PDU may have.
    row("read of 125", 1, "03 0000 007D", true, "01 03 0000 007D");
    row("read of 126", 1, "03 0000 007E", true, nullptr, Modbus::kIllegalDataValue);
    row("read cut short", 1, "03 0000 00", true, nullptr, Modbus::kIllegalDataValue);
    row("read with a byte over", 1, "03 0000 0001 00", true, nullptr, Modbus::kIllegalDataValue);
    // Two registers need four bytes, but the byte count says 02 and only two follow.
    row("write many, counts disagree", 1, "10 0000 0002 02 0001", true, nullptr,
        Modbus::kIllegalDataValue);
    row("write many of none", 1, "10 0000 0000 00", true, nullptr, Modbus::kIllegalDataValue);
}

// The result holds either a code or a request, so the alternative is checked before it is fetched.
// Frames are compared as hex text to make a mismatch readable.
void TestServeModbusTcp::request() {
    QFETCH(int, unit);
    QFETCH(QByteArray, pdu);
    QFETCH(bool, mayWrite);
    QFETCH(QByteArray, frame);
    QFETCH(int, exception);

    const auto r = Gateway::request(quint8(unit), pdu, mayWrite);
    if (exception) {
        QVERIFY(std::holds_alternative<quint8>(r));
        QCOMPARE(int(std::get<quint8>(r)), exception);
    } else {
        QVERIFY(std::holds_alternative<ModbusRequest>(r));
        QCOMPARE(std::get<ModbusRequest>(r).frame().toHex(' '), frame.toHex(' '));
    }
}

// The function is the one the client sent, which may differ from the one the result answers. A
// failure sets the top bit of it: 3 becomes 83 and 4 becomes 84.
void TestServeModbusTcp::replyPdu_data() {
    QTest::addColumn<int>("function");
    QTest::addColumn<ModbusResult>("result");
    QTest::addColumn<QByteArray>("pdu");

    const ModbusResult temps = moduleReply(ModbusRequest::read(1, 0x28, 2), {0x00FD, 0xF800});
    QTest::newRow("read") << 3 << temps << hex("03 04 00FD F800");
    QTest::newRow("module's exception")
        << 3 << failure(Status::Exception, 0x02, withCrc("01 83 02")) << hex("83 02");
    // Two gateway codes tell the client where it went wrong: 0B when the station gave no usable
    // reply, damaged ones included, and 0A when the port itself could not be used.
    QTest::newRow("no reply") << 3 << failure(Status::NoReply) << hex("83 0B");
    QTest::newRow("damaged replies only") << 3 << failure(Status::BadReply) << hex("83 0B");
    QTest::newRow("port not open") << 3 << failure(Status::NotOpen) << hex("83 0A");
    QTest::newRow("port lost") << 3 << failure(Status::PortLost) << hex("83 0A");
    QTest::newRow("send failed") << 3 << failure(Status::SendFailed) << hex("83 0A");
    // 04 went on the bus as 03: the module's answer comes back as 04's.
    QTest::newRow("input registers") << 4 << temps << hex("04 04 00FD F800");
    // The module's own code is kept while the function is changed: 83 04 from the bus reaches the
    // client as 84 04.
    QTest::newRow("input registers, module's exception")
        << 4 << failure(Status::Exception, 0x04, withCrc("01 83 04")) << hex("84 04");
    QTest::newRow("input registers, no reply") << 4 << failure(Status::NoReply) << hex("84 0B");
}

void TestServeModbusTcp::replyPdu() {
    QFETCH(int, function);
    QFETCH(ModbusResult, result);
    QFETCH(QByteArray, pdu);
    QCOMPARE(Gateway::replyPdu(quint8(function), result).toHex(' '), pdu.toHex(' '));
}

// Four requests go out together to show that refusals overtake a pending read, that only reads
// reach the bus and that answers find their own request.
void TestServeModbusTcp::clientExchanges() {
    FakeBus bus;
    ModbusTcpServer server(bus.gate);
    server.setReadOnly(true);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    Client client(server.serverPort());

    // Pipelined in one write: a read of station 1, a function the module
    // lacks, a write (read-only), a read of station 2.
    client.send(hex("0101 0000 0006 01 03 0028 0002") + hex("0102 0000 0006 01 01 0000 0001") +
                hex("0103 0000 0006 01 06 0001 0005") + hex("0104 0000 0006 02 03 0028 0001"));
    // Refused at once, without the bus.
    const QByteArray refused = hex("0102 0000 0003 01 81 01") + hex("0103 0000 0003 01 86 01");
    // The refusals arrive although transaction 0101, sent before them, is still unanswered. Both
    // carry code 01: one for an unsupported function, the other for a write on a read-only server.
    QTRY_COMPARE(client.got.toHex(' '), refused.toHex(' '));
    QTRY_COMPARE(bus.submitted.size(), 2);
    QCOMPARE(bus.submitted[0].request.frame(), withCrc("01 03 0028 0002"));
    QCOMPARE(bus.submitted[1].request.frame(), withCrc("02 03 0028 0001"));
    // The requester stands for the connection, so two requests from one client share it.
    QCOMPARE(bus.submitted[0].requester, bus.submitted[1].requester);
    // Tried once: the client has its own time-out and retries.
    QCOMPARE(bus.submitted[0].request.retries, std::optional<int>(0));

    // Each answer carries its own transaction and unit id, in whatever
    // order the bus gives them.
    bus.answer(1, failure(Status::NoReply));
    // Answered after the later request, with 0xF800 passed on as it is: the gateway does not
    // interpret readings.
    bus.answer(0, moduleReply(bus.submitted[0].request, {253, 0xF800}));
    const QByteArray answers =
        hex("0104 0000 0003 02 83 0B") + hex("0101 0000 0007 01 03 04 00FD F800");
    QTRY_COMPARE(client.got.toHex(' '), (refused + answers).toHex(' '));
}

// No bus.answer() is called: the fake bus supplies the result by itself. The server must match it
// to transaction 0042 and unit 5 even if it comes before submitting has finished.
void TestServeModbusTcp::answeredBeforeSubmitReturns() {
    FakeBus bus;
    bus.answerAtOnce = [](const ModbusRequest&) { return failure(Status::NotOpen); };
    ModbusTcpServer server(bus.gate);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    Client client(server.serverPort());
    client.send(hex("0042 0000 0006 05 03 0028 0008"));
    QTRY_COMPARE(client.got.toHex(' '), hex("0042 0000 0003 05 83 0A").toHex(' '));
}

// Once a header is wrong, nothing tells where the next frame begins, so the connection is dropped
// without a reply. It must be reported once as rejected and once as gone, with nothing sent to the
// bus.
void TestServeModbusTcp::badHeaderCloses() {
    FakeBus bus;
    ModbusTcpServer server(bus.gate);
    QSignalSpy rejected(&server, &FrontEnd::rejected);
    QSignalSpy gone(&server, &FrontEnd::clientDisconnected);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    Client client(server.serverPort());
    client.send(hex("0001 0001 0006 01 03 0028 0008"));
    // The client left this state as soon as it began to connect, so the check cannot pass before
    // the server has closed the connection.
    QTRY_COMPARE(client.socket.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(rejected.count(), 1);
    QCOMPARE(gone.count(), 1);
    QCOMPARE(bus.submitted.size(), 0);
    QCOMPARE(client.got, QByteArray());
}

// The client lives on the heap so that it can go while the server and its pending request stay.
void TestServeModbusTcp::goneClientIsForgotten() {
    FakeBus bus;
    ModbusTcpServer server(bus.gate);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    auto client = std::make_unique<Client>(server.serverPort());
    client->send(hex("0001 0000 0006 01 03 0028 0008"));
    QTRY_COMPARE(bus.submitted.size(), 1);
    QCOMPARE(server.clientCount(), 1);
    client.reset();
    QTRY_COMPARE(server.clientCount(), 0);
    // The bus must be told to forget exactly this requester. The late answer that follows has no
    // check of its own; the server has to take it without a client to send it to.
    QCOMPARE(bus.forgotten, QList<int>{bus.submitted[0].requester});
    // Its request's answer, still under way when it went, goes nowhere.
    bus.answer(0, moduleReply(bus.submitted[0].request, QList<quint16>(8, 250)));
}

// One client may have at most kMaxWaiting requests at the bus. The four beyond that are held back,
// and each answer lets one more through.
void TestServeModbusTcp::clientWaitsItsTurn() {
    FakeBus bus;
    ModbusTcpServer server(bus.gate);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    Client client(server.serverPort());
    const int sent = BusConnection::kMaxWaiting + 4;
    for (int i = 0; i < sent; ++i)
        client.send(Mbap::frame(quint16(i), 1, hex("03 0028 0008")));
    // Requests beyond those waiting for the bus stay unread until one is answered.
    QTRY_COMPARE(bus.submitted.size(), BusConnection::kMaxWaiting);
    bus.answer(0, failure(Status::NoReply));
    QTRY_COMPARE(bus.submitted.size(), BusConnection::kMaxWaiting + 1);
    // Request 0 is answered already. Later entries appear only as earlier ones are answered, so
    // the loop waits for entry i before it uses that index.
    for (int i = 1; i < sent; ++i) {
        QTRY_VERIFY(bus.submitted.size() > i);
        bus.answer(i, failure(Status::NoReply));
    }
    // Each answer is 9 bytes: a 7-byte header and a 2-byte exception PDU. The total shows that
    // none was lost, and the last nine bytes that the last request was answered last.
    QTRY_COMPARE(client.got.size(), sent * 9);
    QCOMPARE(client.got.right(9).toHex(' '),
             Mbap::frame(quint16(sent - 1), 1, hex("83 0B")).toHex(' '));
}

void TestServeModbusTcp::mbpollReads() {
    const QString mbpoll = QStandardPaths::findExecutable(QStringLiteral("mbpoll"));
    if (mbpoll.isEmpty())
        QSKIP("mbpoll is not installed (Debian package mbpoll; scripts/setup-deps installs it)");
    // Station 3's temperatures; nobody at station 4.
    FakeBus bus;
    // With this set the fake bus answers by itself, so the test need not step in while the outside
    // program runs.
    bus.module = [](const ModbusRequest& r) {
        if (r.station != 3)
            return failure(Status::NoReply);
        return moduleReply(r, {253, 248, 0xF800, 0xFFFB, 0, 1, 2, 3});
    };
    ModbusTcpServer server(bus.gate);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));

    // type: 4 holding registers (function 03), 3 input registers (04).
    const auto run = [&](int station, QString& out, const char* type = "4") {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        // -r is 1-based: 41 is register 0x0028, CH1.
        p.start(mbpoll, {QStringLiteral("-m"), QStringLiteral("tcp"), QStringLiteral("-a"),
                         QString::number(station), QStringLiteral("-t"), QLatin1String(type),
                         QStringLiteral("-r"), QStringLiteral("41"), QStringLiteral("-c"),
                         QStringLiteral("8"), QStringLiteral("-1"), QStringLiteral("-p"),
                         QString::number(server.serverPort()), QStringLiteral("127.0.0.1")});
        // The server runs in this thread: the spy waits in an event loop.
        QSignalSpy finished(&p, &QProcess::finished);
        // -1 means the program did not finish in time, and out then keeps its earlier text. The
        // station 4 check below would accept -1 as a failure, but the message it looks for would
        // be missing.
        if (!finished.wait(30000))
            return -1;
        out = QString::fromLocal8Bit(p.readAll());
        return p.exitCode();
    };
    QString out;
    // Both register types must print the same, since input registers are read from the bus as
    // holding registers. 0xF800 shows as 63488 or, signed, -2048, and 0xFFFB as 65531 or -5.
    for (const char* type : {"4", "3"}) {
        QCOMPARE(run(3, out, type), 0);
        for (const char* line :
             {"[41]: \t253", "[42]: \t248", "[43]: \t63488 (-2048)", "[44]: \t65531 (-5)"})
            QVERIFY2(out.contains(QLatin1String(line)), qPrintable(out));
    }
    // No reply at station 4 becomes exception 0B, which the program reports in words and with a
    // non-zero exit code.
    QVERIFY(run(4, out) != 0);
    QVERIFY2(out.contains(QLatin1String("Target device failed to respond"), Qt::CaseInsensitive),
             qPrintable(out));
}

QTEST_GUILESS_MAIN(TestServeModbusTcp)
#include "test_serve_modbustcp.moc"
