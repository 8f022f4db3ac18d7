// ModbusClient on the fake port layer, in virtual time. Every frame here was
// worked out outside the project (CRC-16/MODBUS in Python); the station 17
// ones are the well-known Modbus RTU examples.
#include "ccomm.h"
#include "fakeportlayer.h"
#include "framecodec.h"
#include "modbusclient.h"
#include "virtualclock.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using Status = ModbusResult::Status;

namespace {

// Line makes this the one port number the fake layer will open, so the open, the queued reads and
// a port marked gone must all use it.
constexpr int kPort = 1;

QByteArray hex(const char* text) {
    return QByteArray::fromHex(text); // spaces are skipped
}

// Statuses are compared as text, so a failed QCOMPARE prints both of them in words instead of bare
// numbers.
QString name(Status status) {
    return ModbusResult::statusName(status);
}

// Reading 8 registers at 0x0028 from station 1, and a reply to it.
const ModbusRequest kRead8 = ModbusRequest::read(1, 0x0028, 8);
const QByteArray kRead8Frame = hex("01 03 00 28 00 08 C4 04");
// 21 bytes: station, function, the byte count 0x10 for 8 registers of 2 bytes each, 16 data bytes,
// and 2 bytes of CRC. The split and short replies below are cut from this length.
const QByteArray kRead8Reply =
    hex("01 03 10 00 C8 00 D2 00 DC 00 E6 FF 9C 7F FF 80 00 01 2C 44 70");
// Each pair of reply bytes is one word, high byte first. The set takes in 0x7FFF, 0x8000 and
// 0xFF9C, so a mix-up of signed and unsigned, or of byte order, shows in the comparison.
const QList<quint16> kRead8Values{0x00C8, 0x00D2, 0x00DC, 0x00E6, 0xFF9C, 0x7FFF, 0x8000, 0x012C};
// Reading register 0 of station 1, and a reply with the value 42.
const ModbusRequest kRead1 = ModbusRequest::read(1, 0x0000, 1);
const QByteArray kRead1Reply = hex("01 03 02 00 2A 39 9B");

// A client on a connection over the fake layer, its poll timer on a virtual
// clock, and a module that answers each write from a script.
struct Line {
    explicit Line(quint32 clockStart = 1000, bool withClient = true) : clock(clockStart) {
        sio.openable = {kPort};
        // The timer must exist before makeClient, which dereferences poll. The client is made
        // before the port is opened, so the tests can change its time-out and retries first.
        poll = clock.createTimer(&owner);
        if (withClient)
            makeClient();
        // Answers are queued while the write call is still running, so they wait in the port
        // before the clock moves again and the next poll reads them. A test may put its own
        // handler here; answers and writeTimes then do nothing.
        sio.onWrite = [this](int port, int, const QByteArray&) {
            writeTimes.append(clock.now());
            if (answers.isEmpty())
                return;
            // The time of this write is already in the list, so its size is the number of this
            // write, from 1. With two answers, writes 1, 2 and 3 take index 0, 1 and 1: the last
            // answer repeats for every later retry.
            const QByteArray answer = answers.value(qMin(writeTimes.size(), answers.size()) - 1);
            if (!answer.isEmpty())
                sio.queueRead(port, answer);
        };
    }

    // Kept apart from the constructor so that a test can let bytes arrive on the connection before
    // there is a client. The spies attach to the client, so it has to be made first.
    void makeClient() {
        client = std::make_unique<ModbusClient>(comm, *poll, clock);
        finished = std::make_unique<QSignalSpy>(client.get(), &ModbusClient::finished);
        received = std::make_unique<QSignalSpy>(client.get(), &ModbusClient::received);
    }
    bool open() { return comm.OpenComm(kPort, 9600, 0, 0) == 0; }
    // Gives the newest report. At least one exchange must have finished, since last() may not be
    // called on an empty list.
    ModbusResult result() const { return finished->last().at(0).value<ModbusResult>(); }
    QList<QByteArray> written() const {
        QList<QByteArray> frames;
        for (const FakePortLayer::Write& w : sio.writes)
            frames.append(w.bytes);
        return frames;
    }
    // One entry per received signal, not joined together, so a test can check how the bytes were
    // split over the polls as well as what they were.
    QList<QByteArray> receivedPieces() const {
        QList<QByteArray> pieces;
        for (const QList<QVariant>& args : *received)
            pieces.append(args.at(0).toByteArray());
        return pieces;
    }
    // Runs the clock to just before at, where nothing may have finished, then
    // to at, where the exchange must have finished once.
    [[nodiscard]] bool finishesAt(qint64 at) {
        // The time at counts from the start of the clock, not from now, and must lie ahead of it.
        // After advance(120), finishesAt(200) runs 79 ms, checks that nothing was reported, then
        // runs 1 ms more. The spy is not emptied in between, so this serves only the first
        // exchange on a Line.
        clock.advance(at - 1 - clock.now());
        if (finished->count() != 0)
            return false;
        clock.advance(1);
        return finished->count() == 1;
    }

    // The order of these members matters: comm is built from sio and clock, and the client from
    // comm, poll and clock. Members are destroyed in reverse, so the spies go before the client
    // and the client before the connection it uses.
    FakePortLayer sio;
    VirtualClock clock;
    QObject owner;
    LentTimer* poll = nullptr;
    cComm comm{sio, clock};
    std::unique_ptr<ModbusClient> client;
    std::unique_ptr<QSignalSpy> finished;
    std::unique_ptr<QSignalSpy> received;
    // The module's answer to each write, the last one repeating; an empty
    // answer is silence, and so is an empty list.
    QList<QByteArray> answers;
    // Counted from 0 at the start of the test, whatever clockStart is. Its size also picks the
    // next answer.
    QList<qint64> writeTimes;
};

} // namespace

class TestModbusClient : public QObject {
    Q_OBJECT
private slots:
    void completesAtItsLength_data();
    void completesAtItsLength();
    void splitReply_data();
    void splitReply();
    void shortReplyFailsAtQuietTime();
    void replyUnderWayAtTimeOut();
    void damagedReply_data();
    void damagedReply();
    void stationZero_data();
    void stationZero();
    void silence_data();
    void silence();
    void staleBytes_data();
    void staleBytes();
    void bytesPastTheReply_data();
    void bytesPastTheReply();
    void lateReplies_data();
    void lateReplies();
    void notOpen_data();
    void notOpen();
    void portLost_data();
    void portLost();
    void writeFailure();
    void queueAndTickets();
    void lineIsLetGoOnceQuiet();
    void lateReplyIsNoOnesValue_data();
    void lateReplyIsNoOnesValue();
};

void TestModbusClient::completesAtItsLength_data() {
    QTest::addColumn<ModbusRequest>("request");
    QTest::addColumn<QByteArray>("frame"); // exact bytes on the wire
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<Status>("status");
    QTest::addColumn<QList<quint16>>("registers");
    QTest::addColumn<int>("exceptionCode");
    QTest::addColumn<QString>("meaning");

    QTest::newRow("read 8 at 0x0028")
        << kRead8 << kRead8Frame << kRead8Reply << Status::Ok << kRead8Values << 0 << QString();
    QTest::newRow("read 3 at 0x006B, station 17")
        << ModbusRequest::read(17, 0x006B, 3) << hex("11 03 00 6B 00 03 76 87")
        << hex("11 03 06 AE 41 56 52 43 40 49 AD") << Status::Ok
        << QList<quint16>{0xAE41, 0x5652, 0x4340} << 0 << QString();
    // The proper reply to a single write is the request itself, byte for byte, so frame and reply
    // are the same here and no registers come back.
    QTest::newRow("write one, echoed")
        << ModbusRequest::writeOne(17, 0x0001, 0x0003) << hex("11 06 00 01 00 03 9A 9B")
        << hex("11 06 00 01 00 03 9A 9B") << Status::Ok << QList<quint16>{} << 0 << QString();
    // The request carries a byte count of 4 and the two values. The reply repeats only the address
    // and the register count, so it is 8 bytes long whatever was written.
    QTest::newRow("write many") << ModbusRequest::writeMany(17, 0x0001, {0x000A, 0x0102})
                                << hex("11 10 00 01 00 02 04 00 0A 01 02 C6 F0")
                                << hex("11 10 00 01 00 02 12 98") << Status::Ok << QList<quint16>{}
                                << 0 << QString();
    // An exception reply has the function code with its top bit set, 0x03 becoming 0x83, then one
    // code byte. It is 5 bytes long, so the client must end at that length and not wait for the 21
    // of a full read.
    QTest::newRow("exception to a read")
        << kRead8 << kRead8Frame << hex("01 83 02 C0 F1") << Status::Exception << QList<quint16>{}
        << 2 << QStringLiteral("illegal data address");
    QTest::newRow("exception to a write")
        << ModbusRequest::writeOne(1, 0x0010, 0x0003) << hex("01 06 00 10 00 03 C8 0E")
        << hex("01 86 03 02 61") << Status::Exception << QList<quint16>{} << 3
        << QStringLiteral("illegal data value");
}

void TestModbusClient::completesAtItsLength() {
    QFETCH(ModbusRequest, request);
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, reply);
    QFETCH(Status, status);
    QFETCH(QList<quint16>, registers);
    QFETCH(int, exceptionCode);
    QFETCH(QString, meaning);

    Line line;
    QVERIFY(line.open());
    QSignalSpy sent(line.client.get(), &ModbusClient::sent);
    line.client->submit(request);
    QVERIFY(line.client->busy());
    QCOMPARE(line.written(), QList<QByteArray>{frame});
    QCOMPARE(sent.count(), 1);
    QCOMPARE(sent.at(0).at(0).toByteArray(), frame);

    // The reply lands between polls, at 120 ms; the poll at 150 ms reads it,
    // and the next, with no byte after it, takes it: 100 ms before the line
    // could count as quiet.
    line.clock.advance(120);
    line.sio.queueRead(kPort, reply);
    QVERIFY(line.finishesAt(200));
    QVERIFY(!line.client->busy());
    const ModbusResult r = line.result();
    QCOMPARE(name(r.status), name(status));
    QCOMPARE(int(r.station), int(quint8(reply[0])));
    QCOMPARE(r.registers, registers);
    QCOMPARE(int(r.exceptionCode), exceptionCode);
    QCOMPARE(r.reply, reply);
    QCOMPARE(r.attempts, 1);
    if (!meaning.isEmpty())
        QVERIFY2(r.message.contains(meaning), qPrintable(r.message));

    // Over: no retry, and no second report when the line falls quiet.
    line.clock.advance(5000);
    QCOMPARE(line.finished->count(), 1);
    QCOMPARE(int(line.sio.writes.size()), 1);
}

void TestModbusClient::splitReply_data() {
    QTest::addColumn<ModbusRequest>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QList<int>>("pieces"); // sizes, one piece per poll; 0 is a poll with nothing
    QTest::addColumn<Status>("status");

    QTest::newRow("first byte alone") << kRead8 << kRead8Reply << QList<int>{1, 20} << Status::Ok;
    QTest::newRow("halves") << kRead8 << kRead8Reply << QList<int>{10, 11} << Status::Ok;
    QTest::newRow("last byte alone") << kRead8 << kRead8Reply << QList<int>{20, 1} << Status::Ok;
    // The 21 pieces come in on the polls from 50 to 1050 ms and the reply is taken at 1100, after
    // the default time-out of 1000 ms. It still succeeds on the first attempt because bytes keep
    // coming.
    QTest::newRow("byte by byte, past the time-out")
        << kRead8 << kRead8Reply << QList<int>(21, 1) << Status::Ok;
    // The pieces come in at 50 and 150 ms. That gap of 100 ms is just within what counts as the
    // same reply, since the line is quiet only after more than 100 ms.
    QTest::newRow("a poll with nothing between pieces")
        << kRead8 << kRead8Reply << QList<int>{10, 0, 11} << Status::Ok;
    QTest::newRow("write echo, 5 then 3")
        << ModbusRequest::writeOne(17, 0x0001, 0x0003) << hex("11 06 00 01 00 03 9A 9B")
        << QList<int>{5, 3} << Status::Ok;
    QTest::newRow("exception byte by byte")
        << kRead8 << hex("01 83 02 C0 F1") << QList<int>(5, 1) << Status::Exception;
}

void TestModbusClient::splitReply() {
    QFETCH(ModbusRequest, request);
    QFETCH(QByteArray, reply);
    QFETCH(QList<int>, pieces);
    QFETCH(Status, status);

    Line line;
    QVERIFY(line.open());
    QList<QByteArray> expectedPieces;
    line.sio.onWrite = [&](int port, int, const QByteArray&) {
        qsizetype at = 0;
        for (const int n : pieces) {
            line.sio.queueRead(port, reply.mid(at, n));
            if (n > 0)
                expectedPieces.append(reply.mid(at, n));
            at += n;
        }
    };
    line.client->submit(request);
    QVERIFY(line.finishesAt(50 * (pieces.size() + 1)));
    const ModbusResult r = line.result();
    QCOMPARE(name(r.status), name(status));
    QCOMPARE(r.reply, reply);
    QCOMPARE(r.attempts, 1);
    QCOMPARE(line.receivedPieces(), expectedPieces);
    line.clock.advance(5000);
    QCOMPARE(line.finished->count(), 1);
    QCOMPARE(int(line.sio.writes.size()), 1);
}

void TestModbusClient::shortReplyFailsAtQuietTime() {
    Line line;
    line.answers = {kRead8Reply.left(10)};
    QVERIFY(line.open());
    line.client->submit(kRead8);
    // Each attempt's 10 bytes come in on the poll 50 ms after it; the first
    // poll more than 100 ms after them finds the line quiet and sends again.
    QVERIFY(line.finishesAt(600));
    QCOMPARE(line.writeTimes, (QList<qint64>{0, 200, 400}));
    QCOMPARE(line.written(), QList<QByteArray>(3, kRead8Frame));
    const ModbusResult r = line.result();
    QCOMPARE(name(r.status), name(Status::BadReply));
    QCOMPARE(r.attempts, 3);
    QVERIFY(r.registers.isEmpty());
    QVERIFY(!r.message.isEmpty());
}

void TestModbusClient::replyUnderWayAtTimeOut() {
    // The time-out is for silence. A reply that began before it and is still
    // coming in is waited for, not cut off and talked over by a retry.
    Line line;
    line.client->setTimeout(300);
    QVERIFY(line.open());
    QSignalSpy sent(line.client.get(), &ModbusClient::sent);
    line.client->submit(kRead8);
    line.clock.advance(220);
    for (int at = 0; at < kRead8Reply.size(); at += 5)
        line.sio.queueRead(kPort, kRead8Reply.mid(at, 5)); // polls at 250 to 450 ms
    QVERIFY(line.finishesAt(500));
    const ModbusResult r = line.result();
    QCOMPARE(name(r.status), name(Status::Ok));
    QCOMPARE(r.registers, kRead8Values);
    QCOMPARE(r.attempts, 1);
    QCOMPARE(sent.count(), 1);
}

void TestModbusClient::damagedReply_data() {
    QTest::addColumn<ModbusRequest>("request");
    QTest::addColumn<QByteArray>("bad");  // the answer that fails an attempt
    QTest::addColumn<QByteArray>("good"); // a proper answer
    QTest::addColumn<Status>("failure");  // after every attempt failed

    const auto one = ModbusRequest::writeOne(1, 0x0010, 0x0003);
    const QByteArray oneEcho = hex("01 06 00 10 00 03 C8 0E");
    const auto many = ModbusRequest::writeMany(1, 0x0020, {0x000A, 0x0102});
    const QByteArray manyEcho = hex("01 10 00 20 00 02 40 02");

    QTest::newRow("silence") << kRead1 << QByteArray() << kRead1Reply << Status::NoReply;
    QTest::newRow("too short") << kRead1 << hex("01 03 02 00") << kRead1Reply << Status::BadReply;
    // A whole frame that answers another request is a late reply to it:
    // dropped, and this request's reply waited for until the time-out.
    QTest::newRow("other station")
        << kRead1 << hex("02 03 02 00 2A 7D 9B") << kRead1Reply << Status::NoReply;
    QTest::newRow("other function")
        << kRead1 << hex("01 04 02 00 2A 38 EF") << kRead1Reply << Status::BadReply;
    QTest::newRow("wrong byte count")
        << kRead1 << hex("01 03 04 00 2A D9 9A") << kRead1Reply << Status::BadReply;
    QTest::newRow("bad CRC") << kRead1 << hex("01 03 02 00 2A 39 9C") << kRead1Reply
                             << Status::BadReply;
    QTest::newRow("exception from another station")
        << kRead1 << hex("02 83 02 30 F1") << kRead1Reply << Status::NoReply;
    QTest::newRow("exception for another function")
        << kRead1 << hex("01 84 02 C2 C1") << kRead1Reply << Status::NoReply;
    QTest::newRow("write echo, other value")
        << one << hex("01 06 00 10 00 04 89 CC") << oneEcho << Status::NoReply;
    QTest::newRow("write echo, other address")
        << one << hex("01 06 00 11 00 03 99 CE") << oneEcho << Status::NoReply;
    QTest::newRow("write many echo, other count")
        << many << hex("01 10 00 20 00 03 81 C2") << manyEcho << Status::NoReply;
}

void TestModbusClient::damagedReply() {
    QFETCH(ModbusRequest, request);
    QFETCH(QByteArray, bad);
    QFETCH(QByteArray, good);
    QFETCH(Status, failure);
    const QList<quint16> values =
        request.function == ModbusRequest::kReadHolding ? QList<quint16>{42} : QList<quint16>{};

    {
        // Damaged every time: three attempts, the same frame each time.
        Line line;
        QSignalSpy lateSpy(line.client.get(), &ModbusClient::late);
        line.answers = {bad};
        QVERIFY(line.open());
        line.client->submit(request);
        line.clock.advance(10000);
        QCOMPARE(line.finished->count(), 1);
        const ModbusResult r = line.result();
        QCOMPARE(name(r.status), name(failure));
        QCOMPARE(r.attempts, 3);
        QCOMPARE(int(line.sio.writes.size()), 3);
        QCOMPARE(line.written(), QList<QByteArray>(3, line.written().first()));
        QVERIFY(r.registers.isEmpty());
        QVERIFY(!r.message.isEmpty());
        if (failure == Status::NoReply && !bad.isEmpty()) {
            QVERIFY2(r.message.contains(QStringLiteral("another request")), qPrintable(r.message));
            QCOMPARE(int(lateSpy.count()), 3);
        }
    }
    {
        // Damaged once, then answered properly.
        Line line;
        line.answers = {bad, good};
        QVERIFY(line.open());
        line.client->submit(request);
        line.clock.advance(10000);
        QCOMPARE(line.finished->count(), 1);
        const ModbusResult r = line.result();
        QCOMPARE(name(r.status), name(Status::Ok));
        QCOMPARE(r.attempts, 2);
        QCOMPARE(int(line.sio.writes.size()), 2);
        QCOMPARE(r.reply, good);
        QCOMPARE(r.registers, values);
        QVERIFY2(r.message.isEmpty(), qPrintable(r.message));
    }
}

void TestModbusClient::stationZero_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("station");
    QTest::addColumn<Status>("status");

    QTest::newRow("station 1") << hex("01 03 0A 00 01 00 02 00 03 00 04 00 05 CF 24") << 1
                               << Status::Ok;
    QTest::newRow("station 7") << hex("07 03 0A 00 01 00 02 00 03 00 04 00 05 C6 E2") << 7
                               << Status::Ok;
    // 247 is 0xF7, which reads as -9 in a signed byte, so this row fails if the station is kept in
    // a plain char on the way.
    QTest::newRow("station 247") << hex("F7 03 0A 00 01 00 02 00 03 00 04 00 05 86 13") << 247
                                 << Status::Ok;
    QTest::newRow("exception from station 5") << hex("05 83 02 81 30") << 5 << Status::Exception;
}

void TestModbusClient::stationZero() {
    QFETCH(QByteArray, reply);
    QFETCH(int, station);
    QFETCH(Status, status);

    Line line;
    line.answers = {reply};
    QVERIFY(line.open());
    line.client->submit(ModbusRequest::read(0, 0x0000, 5));
    QCOMPARE(line.written(), QList<QByteArray>{hex("00 03 00 00 00 05 84 18")});
    QVERIFY(line.finishesAt(100));
    const ModbusResult r = line.result();
    QCOMPARE(name(r.status), name(status));
    QCOMPARE(int(r.station), station);
    QCOMPARE(r.attempts, 1);
    if (status == Status::Ok)
        QCOMPARE(r.registers, (QList<quint16>{1, 2, 3, 4, 5}));
}

void TestModbusClient::silence_data() {
    QTest::addColumn<quint32>("clockStart");
    QTest::addColumn<int>("timeout"); // -1: the default
    QTest::addColumn<int>("retries"); // -1: the default
    QTest::addColumn<QList<qint64>>("writeTimes");
    QTest::addColumn<qint64>("endsAt");

    // A retry waits for the line to stay quiet as long again as the time-out,
    // and at least a second, for a late reply to pass.
    QTest::newRow("defaults") << 1000u << -1 << -1 << QList<qint64>{0, 2000, 4000} << qint64(5000);
    QTest::newRow("defaults across a tick-count wrap")
        << 0xFFFFFE00u << -1 << -1 << QList<qint64>{0, 2000, 4000} << qint64(5000);
    QTest::newRow("300 ms, no retry") << 1000u << 300 << 0 << QList<qint64>{0} << qint64(300);
    QTest::newRow("500 ms, four retries")
        << 1000u << 500 << 4 << QList<qint64>{0, 1500, 3000, 4500, 6000} << qint64(6500);
    QTest::newRow("120 ms, next poll after it")
        << 1000u << 120 << 1 << QList<qint64>{0, 1150} << qint64(1300);
}

void TestModbusClient::silence() {
    QFETCH(quint32, clockStart);
    QFETCH(int, timeout);
    QFETCH(int, retries);
    QFETCH(QList<qint64>, writeTimes);
    QFETCH(qint64, endsAt);

    Line line(clockStart);
    if (timeout >= 0)
        line.client->setTimeout(timeout);
    if (retries >= 0)
        line.client->setRetries(retries);
    QVERIFY(line.open());
    line.client->submit(kRead8);
    QVERIFY(line.finishesAt(endsAt));
    QCOMPARE(line.writeTimes, writeTimes);
    const ModbusResult r = line.result();
    QCOMPARE(name(r.status), name(Status::NoReply));
    QCOMPARE(r.attempts, int(writeTimes.size()));
    QVERIFY(!r.message.isEmpty());
    line.clock.advance(5000);
    QCOMPARE(line.finished->count(), 1);
    QCOMPARE(line.writeTimes, writeTimes);
}

void TestModbusClient::staleBytes_data() {
    QTest::addColumn<bool>("beforeClient");
    // With 60 ms the poll at 50 has already read the late answer. With 0 it is still waiting in
    // the port when the request starts, so start has to clear the port itself and not only the
    // bytes read so far.
    QTest::addColumn<int>("idleMs"); // from the late answer to the request
    QTest::newRow("come while idle") << false << 60;
    QTest::newRow("in the port, not read yet") << false << 0;
    QTest::newRow("on hand when the client is made") << true << 60;
}

void TestModbusClient::staleBytes() {
    QFETCH(bool, beforeClient);
    QFETCH(int, idleMs);
    // A late answer to an earlier read of the same register: well formed,
    // but not this request's reply.
    const QByteArray late = hex("01 03 02 00 07 F9 86");

    Line line(1000, !beforeClient);
    if (beforeClient)
        line.comm.InitObject(line.poll); // the link polls on its own for now
    QVERIFY(line.open());
    line.sio.queueRead(kPort, late);
    line.clock.advance(idleMs);
    if (beforeClient) {
        QCOMPARE(line.comm.DataLen(), qint32(late.size()));
        line.makeClient();
    }
    line.answers = {kRead1Reply};
    line.client->submit(kRead1);
    line.clock.advance(1000);
    QCOMPARE(line.finished->count(), 1);
    const ModbusResult r = line.result();
    QCOMPARE(name(r.status), name(Status::Ok));
    QCOMPARE(r.registers, QList<quint16>{42});
    QCOMPARE(r.attempts, 1);
    QCOMPARE(line.receivedPieces(), QList<QByteArray>{kRead1Reply});
}

void TestModbusClient::bytesPastTheReply_data() {
    QTest::addColumn<QList<QByteArray>>("pieces");        // one per poll after the request
    const QByteArray other = hex("01 03 02 00 07 F9 86"); // well formed, another value

    QTest::newRow("a stray byte with it") << QList<QByteArray>{kRead1Reply + hex("00")};
    QTest::newRow("two replies at once") << QList<QByteArray>{other + kRead1Reply};
    // The first poll brings a complete, well formed reply of 7 bytes, and the next brings 7 more.
    // This is why a reply is not taken on the poll that completes it, but on the next one if that
    // stays empty.
    QTest::newRow("a second reply on the next poll") << QList<QByteArray>{other, kRead1Reply};
    QTest::newRow("noise after it, on the next poll")
        << QList<QByteArray>{kRead1Reply, hex("FF FF")};
}

void TestModbusClient::bytesPastTheReply() {
    QFETCH(QList<QByteArray>, pieces);
    // More bytes than the reply has make the attempt fail, however proper its
    // first bytes: which of them answer this request cannot be told.
    Line line;
    line.client->setRetries(0);
    line.sio.onWrite = [&](int port, int, const QByteArray&) {
        for (const QByteArray& piece : pieces)
            line.sio.queueRead(port, piece);
    };
    QVERIFY(line.open());
    line.client->submit(kRead1);
    line.clock.advance(2000);
    QCOMPARE(line.finished->count(), 1);
    const ModbusResult r = line.result();
    QCOMPARE(name(r.status), name(Status::BadReply));
    QVERIFY(r.registers.isEmpty());
    QVERIFY2(r.message.contains(QStringLiteral("bytes came where a reply has 7")),
             qPrintable(r.message));
}

void TestModbusClient::lateReplies_data() {
    QTest::addColumn<int>("delay"); // the module's turnaround, ms
    QTest::addColumn<int>("timeout");
    QTest::addColumn<int>("retries");
    // False does not mean that exchanges must fail, only that they may. Either way the values are
    // checked wherever one succeeds.
    QTest::addColumn<bool>("allAnswered"); // every exchange succeeds

    QTest::newRow("on time") << 200 << 300 << 2 << true;
    // The time-out falls at 300 ms and the retry is due at 600, so this reply arrives in the wait
    // between the two.
    QTest::newRow("late by a third") << 400 << 300 << 2 << false;
    QTest::newRow("late, no retry") << 400 << 300 << 0 << false;
    QTest::newRow("just under twice the time-out") << 590 << 300 << 2 << false;
    // The answer to the first attempt arrives 40 ms after the second was sent at 600 ms, where it
    // looks just like a prompt answer to that one.
    QTest::newRow("just over twice the time-out") << 640 << 300 << 2 << false;
    QTest::newRow("three times the time-out") << 900 << 300 << 2 << false;
    QTest::newRow("five times the time-out") << 1500 << 300 << 2 << false;
    // Counted from the time-out, this reply is 1200 ms late, which is exactly 300 ms times twice
    // the two attempts.
    QTest::newRow("five times, one retry") << 1500 << 300 << 1 << false;
    // What can be told: a reply up to the time-out times twice the attempts late.
    QTest::newRow("nine and a half times, four retries") << 2850 << 300 << 4 << false;
}

void TestModbusClient::lateReplies() {
    QFETCH(int, delay);
    QFETCH(int, timeout);
    QFETCH(int, retries);
    QFETCH(bool, allAnswered);
    // A module that answers every request, each after the same delay: the
    // offsets and the sensor types are read in turn, two requests of the same
    // size that only their values tell apart. Whatever comes late, each
    // exchange either fails or returns its own block's values.
    const ModbusRequest offsets = ModbusRequest::read(1, 0x01F4, 8);
    const ModbusRequest types = ModbusRequest::read(1, 0x0258, 8);
    const QList<quint16> offsetValues{1, 2, 3, 4, 5, 6, 7, 8};
    const QList<quint16> typeValues{0, 1, 0, 1, 1, 1, 0, 0};
    const auto reply = [](const QList<quint16>& values) {
        QByteArray frame = hex("01 03 10");
        for (const quint16 v : values)
            FrameCodec::AppendWord(frame, v);
        return FrameCodec::WithCRC(frame);
    };
    const QMap<QByteArray, QByteArray> answers{{offsets.frame(), reply(offsetValues)},
                                               {types.frame(), reply(typeValues)}};

    Line line;
    line.client->setTimeout(timeout);
    line.client->setRetries(retries);
    QList<std::pair<qint64, QByteArray>> due; // the module's replies on their way
    line.sio.onWrite = [&](int, int, const QByteArray& bytes) {
        due.append({line.clock.now() + delay, answers.value(bytes)});
    };
    QObject owner;
    LentTimer* wire = line.clock.createTimer(&owner);
    wire->setInterval(1);
    QObject::connect(wire, &LentTimer::Timer, &owner, [&] {
        while (!due.isEmpty() && due.first().first <= line.clock.now())
            line.sio.queueRead(kPort, due.takeFirst().second);
    });
    wire->setEnabled(true);

    const QList<ModbusRequest> plan{offsets, types, offsets, types, offsets, types};
    QList<ModbusResult> results;
    QObject::connect(line.client.get(), &ModbusClient::finished, &owner,
                     [&](const ModbusResult& r) {
                         results.append(r);
                         if (results.size() < plan.size())
                             line.client->submit(plan[results.size()]);
                     });
    QVERIFY(line.open());
    line.client->submit(plan.first());
    for (int i = 0; i < 600 && results.size() < plan.size(); ++i)
        line.clock.advance(100);
    QCOMPARE(results.size(), plan.size());
    int answered = 0;
    for (qsizetype i = 0; i < results.size(); ++i) {
        const ModbusResult& r = results[i];
        const QList<quint16>& own = plan[i].address == 0x01F4 ? offsetValues : typeValues;
        if (r.ok()) {
            ++answered;
            QVERIFY2(r.registers == own, qPrintable(QStringLiteral("exchange %1 took another "
                                                                   "block's values")
                                                        .arg(i)));
        } else {
            QVERIFY2(r.status == Status::NoReply || r.status == Status::BadReply,
                     qPrintable(name(r.status)));
            QVERIFY(!r.message.isEmpty());
        }
    }
    if (allAnswered)
        QCOMPARE(answered, int(plan.size()));
}

void TestModbusClient::notOpen_data() {
    QTest::addColumn<bool>("openedBefore");
    QTest::newRow("never opened") << false;
    QTest::newRow("closed again") << true;
}

void TestModbusClient::notOpen() {
    QFETCH(bool, openedBefore);
    Line line;
    line.answers = {kRead8Reply};
    if (openedBefore) {
        QVERIFY(line.open());
        line.comm.CloseComm();
    }
    line.client->submit(kRead8);
    QCOMPARE(line.finished->count(), 1); // before start returned
    QVERIFY(!line.client->busy());
    const ModbusResult r = line.result();
    QCOMPARE(name(r.status), name(Status::NotOpen));
    QCOMPARE(r.attempts, 0);
    line.clock.advance(5000);
    QCOMPARE(line.finished->count(), 1);
    QVERIFY(line.sio.writes.isEmpty());
    QVERIFY(!line.sio.callNames().contains(QStringLiteral("sio_write")));
}

void TestModbusClient::portLost_data() {
    QTest::addColumn<int>("goneAt"); // -1: before the request is written
    QTest::addColumn<bool>("someBytes");
    QTest::addColumn<qint64>("lostAt");
    QTest::addColumn<int>("writes");

    // The loss is found inside start, before anything is written, so lostAt is 0 and the run to a
    // later time is skipped below.
    QTest::newRow("before the write") << -1 << false << qint64(0) << 0;
    QTest::newRow("while waiting") << 20 << false << qint64(50) << 1;
    // The first 10 bytes are read at 50 ms and the port goes at 60, so the poll at 100 finds out.
    // The attempt ends as PortLost at once, without waiting for the line to fall quiet and without
    // a retry.
    QTest::newRow("after the first bytes of the reply") << 60 << true << qint64(100) << 1;
}

void TestModbusClient::portLost() {
    QFETCH(int, goneAt);
    QFETCH(bool, someBytes);
    QFETCH(qint64, lostAt);
    QFETCH(int, writes);

    Line line;
    if (someBytes)
        line.answers = {kRead8Reply.left(10)};
    QVERIFY(line.open());
    if (goneAt < 0)
        line.sio.gone.insert(kPort);
    line.client->submit(kRead8);
    if (goneAt >= 0) {
        line.clock.advance(goneAt);
        line.sio.gone.insert(kPort);
    }
    if (lostAt > 0)
        QVERIFY(line.finishesAt(lostAt));
    QCOMPARE(line.finished->count(), 1);
    const ModbusResult r = line.result();
    QCOMPARE(name(r.status), name(Status::PortLost));
    QCOMPARE(r.attempts, writes); // found gone before the write: nothing went out
    QVERIFY(!line.client->busy());
    QVERIFY(!line.comm.PortOpen());

    line.clock.advance(5000);
    QCOMPARE(line.finished->count(), 1);
    QCOMPARE(int(line.sio.writes.size()), writes);
    line.client->submit(kRead8);
    QCOMPARE(line.finished->count(), 2);
    QCOMPARE(name(line.result().status), name(Status::NotOpen));
}

void TestModbusClient::writeFailure() {
    // The request never goes out whole: each attempt is spent at once, and
    // the exchange ends after the last.
    Line line;
    QVERIFY(line.open());
    line.sio.failing[QStringLiteral("sio_write")] = PortWriteTimeout;
    line.client->submit(kRead8);
    QCOMPARE(line.finished->count(), 1);
    const ModbusResult r = line.result();
    QCOMPARE(r.status, ModbusResult::Status::SendFailed);
    QCOMPARE(r.attempts, 3);
    QVERIFY(!r.message.isEmpty());
    QCOMPARE(int(line.sio.callNames().count(QStringLiteral("sio_write"))), 3);
    line.clock.advance(5000);
    QCOMPARE(line.finished->count(), 1);
    QCOMPARE(int(line.sio.callNames().count(QStringLiteral("sio_write"))), 3);
}

void TestModbusClient::queueAndTickets() {
    const auto write = ModbusRequest::writeOne(1, 0x0010, 0x0003);
    const QByteArray echo = hex("01 06 00 10 00 03 C8 0E");
    Line line;
    line.answers = {kRead1Reply, echo};
    QVERIFY(line.open());
    // Three owners submit at once; the third changes its mind. Each hears
    // its own ticket only, in the order the requests were queued.
    QObject a, b, c;
    QList<QString> heard;
    const auto hear = [&](const char* who) {
        return [&heard, who](const ModbusResult& r) {
            heard << QStringLiteral("%1:%2").arg(QLatin1String(who), name(r.status));
        };
    };
    line.client->submit(kRead1, &a, hear("a"));
    line.client->submit(write, &b, hear("b"));
    QPointer<ModbusReply> dropped = line.client->submit(kRead8, &c, hear("c"));
    QCOMPARE(int(line.sio.writes.size()), 1); // one at a time
    QCOMPARE(line.client->queued(), qsizetype(2));
    dropped->cancel();
    QCOMPARE(line.client->queued(), qsizetype(1));

    line.clock.advance(1000);
    QCOMPARE(heard, (QList<QString>{QStringLiteral("a:Ok"), QStringLiteral("b:Ok")}));
    QCOMPARE(line.written(), (QList<QByteArray>{hex("01 03 00 00 00 01 84 0A"), echo}));
    QVERIFY(!line.client->busy());
    QCOMPARE(line.client->state(), ModbusClient::State::Idle);

    // An owner that goes away takes its queued request with it.
    line.answers = {kRead1Reply};
    {
        QObject gone;
        line.client->submit(kRead1, &a, hear("a"));
        line.client->submit(kRead1, &gone, hear("gone"));
    }
    line.clock.advance(1000);
    QCOMPARE(heard.size(), 3);
    QCOMPARE(heard.last(), QStringLiteral("a:Ok"));
    QCOMPARE(int(line.sio.writes.size()), 3);
}

void TestModbusClient::lateReplyIsNoOnesValue_data() {
    QTest::addColumn<int>("lateMs"); // when the first read's reply comes, after its write
    QTest::addColumn<int>("timeout");
    QTest::newRow("just after the time-out") << 350 << 300;
    QTest::newRow("700 ms, as a slow module") << 700 << 300;
    QTest::newRow("1.2 s") << 1200 << 300;
    QTest::newRow("1.2 s, default time-out") << 1200 << 1000;
}

void TestModbusClient::lateReplyIsNoOnesValue() {
    QFETCH(int, lateMs);
    QFETCH(int, timeout);
    // The temperatures are read and given up on; the offsets are asked for
    // at once: a read of the same size, which only its values tell apart.
    // The temperatures' reply comes late and must not be the offsets'.
    const ModbusRequest temps = ModbusRequest::read(1, 0x0028, 8);
    const ModbusRequest offsets = ModbusRequest::read(1, 0x01F4, 8);
    QByteArray offsetsReply = hex("01 03 10");
    for (quint16 v = 1; v <= 8; ++v)
        FrameCodec::AppendWord(offsetsReply, v);
    offsetsReply = FrameCodec::WithCRC(offsetsReply);

    Line line;
    line.client->setTimeout(timeout);
    line.client->setRetries(0);
    QSignalSpy lateSpy(line.client.get(), &ModbusClient::late);
    QList<std::pair<qint64, QByteArray>> due;
    line.sio.onWrite = [&](int, int, const QByteArray& bytes) {
        line.writeTimes.append(line.clock.now());
        if (bytes == temps.frame())
            due.append({line.clock.now() + lateMs, kRead8Reply});
        else
            due.append({line.clock.now() + 20, offsetsReply});
    };
    QObject wireOwner;
    LentTimer* wire = line.clock.createTimer(&wireOwner);
    wire->setInterval(1);
    QObject::connect(wire, &LentTimer::Timer, &wireOwner, [&] {
        while (!due.isEmpty() && due.first().first <= line.clock.now())
            line.sio.queueRead(kPort, due.takeFirst().second);
    });
    wire->setEnabled(true);
    QVERIFY(line.open());

    QList<ModbusResult> results;
    QObject owner;
    line.client->submit(temps, &owner, [&](const ModbusResult& r) {
        results << r;
        // As the next process would: at once, the moment the first gave up.
        line.client->submit(offsets, &owner, [&](const ModbusResult& r2) { results << r2; });
    });
    line.clock.advance(6000);
    QCOMPARE(results.size(), 2);
    QCOMPARE(name(results[0].status), name(Status::NoReply));
    QCOMPARE(name(results[1].status), name(Status::Ok));
    QCOMPARE(results[1].registers, (QList<quint16>{1, 2, 3, 4, 5, 6, 7, 8}));
    // The late reply was seen, and told as late.
    QByteArray late;
    for (const QList<QVariant>& args : lateSpy)
        late += args.at(0).toByteArray();
    QCOMPARE(late, kRead8Reply);
    // The offsets went out only once the line had been quiet a second after it.
    QCOMPARE(line.writeTimes.size(), 2);
    QVERIFY2(line.writeTimes[1] >= lateMs + 1000, qPrintable(QString::number(line.writeTimes[1])));
}

void TestModbusClient::lineIsLetGoOnceQuiet() {
    // A request given up on: the master keeps the line, dropping what comes
    // late, until it has been quiet for the window; a program about to close
    // the port waits for idle, so the next program never reads the reply.
    Line line;
    line.client->setTimeout(300);
    line.client->setRetries(0);
    QSignalSpy idle(line.client.get(), &ModbusClient::idle);
    QSignalSpy lateSpy(line.client.get(), &ModbusClient::late);
    QVERIFY(line.open());
    line.client->submit(kRead8);
    QVERIFY(line.finishesAt(300));
    QCOMPARE(name(line.result().status), name(Status::NoReply));
    QCOMPARE(line.client->state(), ModbusClient::State::Settling);
    QCOMPARE(line.client->lateReplyWaitMs(), LateReplyWindow::kDefaultMs);
    QCOMPARE(idle.count(), 0);

    // A request that waits for the line, and is cancelled before it clears,
    // never goes out.
    QPointer<ModbusReply> waiting = line.client->submit(kRead1);
    QCOMPARE(int(line.sio.writes.size()), 1);
    waiting->cancel();

    line.clock.advance(400); // 700 ms after the request
    line.sio.queueRead(kPort, kRead8Reply);
    line.clock.advance(100);
    QCOMPARE(lateSpy.count(), 1);
    QCOMPARE(lateSpy.first().at(0).toByteArray(), kRead8Reply);
    // The quiet starts again at the late bytes.
    QVERIFY(line.client->lateReplyWaitMs() > 900);
    line.clock.advance(1000);
    QCOMPARE(idle.count(), 1);
    QCOMPARE(line.client->state(), ModbusClient::State::Idle);
    QCOMPARE(line.client->lateReplyWaitMs(), 0);
    QCOMPARE(line.finished->count(), 1);
    QCOMPARE(int(line.sio.writes.size()), 1);
}

QTEST_GUILESS_MAIN(TestModbusClient)
#include "test_modbusclient.moc"
