// velkor-sim on a network port: the program runs with --tcp, --rfc2217 or
// --modbus-tcp,
// and the test is its client over a real socket on 127.0.0.1, as a console's
// network port or any RFC 2217 client would be.
#include "framebytes.h"
#include "framecodec.h"
#include "simprocess.h"
#include "telnetstream.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTest>

#include <csignal>
#include <utility>

namespace {

// What an RFC 2217 server says first: binary and no go-ahead, both ways.
const QByteArray kGreeting = hex("FF FB 00 FF FD 00 FF FB 03 FF FD 03");

// The read of all eight temperatures, and its reply with --no-drift.
const QByteArray kReadAll = hex("01 03 00 28 00 08 C4 04");
const QByteArray kAllTemps = hex("01 03 10 00 FD 00 F8 01 05 00 EF 00 FA 00 E3 01 12 00 F5 1C FD");

// A client that speaks raw bytes, or Telnet: then the project's codec tells
// data from the server's COM-PORT-OPTION answers.
struct Client {
    explicit Client(bool telnet) : telnet(telnet) {}

    // Connects; a Telnet client takes the server's greeting and says what an
    // RFC 2217 client says first.
    bool connectTo(quint16 port) {
        if (!end.connectTo(port))
            return false;
        if (!telnet)
            return true;
        const QByteArray hello = stream.start(); // agrees to the greeting beforehand
        greeting = end.read(kGreeting.size(), kReplyWaitMs);
        stream.feed(greeting);
        return end.write(hello);
    }

    template <class Done> void pump(Done done, int timeoutMs) {
        const QDeadlineTimer deadline(timeoutMs);
        while (!done() && !deadline.hasExpired() && !end.closed()) {
            const QByteArray raw =
                end.readSome(int(std::min<qint64>(50, deadline.remainingTime())));
            if (!telnet) {
                data += raw;
                continue;
            }
            const TelnetStream::Fed fed = stream.feed(raw);
            data += fed.data;
            answers += fed.comPortOption;
        }
    }

    // Sends request and returns the data that comes back: up to expected
    // bytes, or whatever arrives in kSilenceMs when none is expected.
    QByteArray exchange(const QByteArray& request, qsizetype expected) {
        data.clear();
        if (!end.write(telnet ? TelnetStream::escape(request) : request))
            return QByteArrayLiteral("(write failed)");
        pump([&] { return expected > 0 ? data.size() >= expected : !data.isEmpty(); },
             expected > 0 ? kReplyWaitMs : kSilenceMs);
        return std::exchange(data, {});
    }

    // Sends a COM-PORT-OPTION command and returns the value the server
    // answers with.
    QByteArray set(quint8 command, const QByteArray& value) {
        answers.clear();
        if (!end.write(TelnetStream::comPortCommand(command, value)))
            return QByteArrayLiteral("(write failed)");
        pump([&] { return !answers.isEmpty(); }, kReplyWaitMs);
        if (answers.isEmpty())
            return QByteArrayLiteral("(no answer)");
        const QByteArray answer = answers.takeFirst();
        if (quint8(answer[0]) != command + Telnet::kServerOffset)
            return QByteArrayLiteral("(answer to another command)");
        return answer.mid(1);
    }

    bool telnet;
    NetEnd end;
    TelnetStream stream{TelnetStream::Role::Client};
    QByteArray greeting;
    QByteArray data;
    QList<QByteArray> answers;
};

// velkor-sim serving protocol ("tcp" or "rfc2217") on a port the system
// chooses, and that port once it is ready.
struct Server {
    Server(const QString& protocol, const QStringList& args)
        : sim(QStringList{QStringLiteral("--") + protocol, QStringLiteral("0")} + args) {}

    bool start() {
        QString why;
        port = sim.waitForListening(&why);
        if (!port)
            qWarning("%s", qPrintable(why));
        return port != 0;
    }

    SimProcess sim;
    quint16 port = 0;
};

} // namespace

class TestSimNet : public QObject {
    Q_OBJECT
private slots:
    void bytesOnTheWire_data();
    void bytesOnTheWire();
    void lineDecidesWhoAnswers_data();
    void lineDecidesWhoAnswers();
    void servedAsOnThePty_data();
    void servedAsOnThePty();
    void clientsComeAndGo_data();
    void clientsComeAndGo();
    void portInUse();
};

void TestSimNet::bytesOnTheWire_data() {
    // Each line is "SENT > ARRIVES" in raw bytes as they cross the socket;
    // nothing sent: only waits; nothing arriving: silence.
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QStringList>("script");

    QTest::newRow("RFC 2217 negotiation and acknowledgements")
        << "rfc2217"
        << QStringList{
               "> FF FB 00 FF FD 00 FF FB 03 FF FD 03", // the server's start
               "FF FB 2C > FF FD 2C",                   // WILL COM-PORT-OPTION: DO
               "FF FA 2C 01 00 00 25 80 FF F0 > FF FA 2C 65 00 00 25 80 FF F0", // 9600
               "FF FA 2C 04 01 FF F0 > FF FA 2C 68 01 FF F0",                   // one stop bit
               "01 03 00 28 00 08 C4 04 > 01 03 10 00 FD 00 F8 01 05 00 EF 00 FA 00 E3 01 12 00 "
               "F5 1C FD",
               "FF FA 2C 01 00 00 4B 00 FF F0 > FF FA 2C 65 00 00 4B 00 FF F0", // 19200
               "01 03 00 28 00 08 C4 04 >",
               // 0 asks for the setting in force, and changes nothing.
               "FF FA 2C 01 00 00 00 00 FF F0 > FF FA 2C 65 00 00 4B 00 FF F0",
               "FF FA 2C 02 00 FF F0 > FF FA 2C 66 08 FF F0",
               "FF FA 2C 03 03 FF F0 > FF FA 2C 67 03 FF F0", // even parity
               "FF FA 2C 03 00 FF F0 > FF FA 2C 67 03 FF F0",
               "FF FA 2C 04 03 FF F0 > FF FA 2C 68 03 FF F0", // one and a half
               "FF FA 2C 05 01 FF F0 > FF FA 2C 69 01 FF F0", // no flow control
               "FF FA 2C 05 09 FF F0 > FF FA 2C 69 09 FF F0", // DTR off
               "FF FA 2C 05 07 FF F0 > FF FA 2C 69 09 FF F0", // DTR?
               "FF FA 2C 05 0B FF F0 > FF FA 2C 69 0B FF F0", // RTS on
               // What the port cannot take is answered with what is in force.
               "FF FA 2C 02 09 FF F0 > FF FA 2C 66 08 FF F0",
               "FF FA 2C 04 04 FF F0 > FF FA 2C 68 03 FF F0",
               // Back at 9600 and one stop bit, the module hears again.
               "FF FA 2C 01 00 00 25 80 FF F0 FF FA 2C 04 01 FF F0 01 03 00 28 00 08 C4 04 > "
               "FF FA 2C 65 00 00 25 80 FF F0 FF FA 2C 68 01 FF F0 01 03 10 00 FD 00 F8 01 05 00 "
               "EF 00 FA 00 E3 01 12 00 F5 1C FD",
               // A request is heard at the line in force when it came, the
               // acknowledgement goes at once, the reply after its 21 bytes.
               "01 03 00 28 00 08 C4 04 FF FA 2C 01 00 00 4B 00 FF F0 > FF FA 2C 65 00 00 4B 00 "
               "FF F0 01 03 10 00 FD 00 F8 01 05 00 EF 00 FA 00 E3 01 12 00 F5 1C FD"};
    // An offset of -0.1 is FF FF: written, echoed and read back.
    QTest::newRow("RFC 2217 doubles 0xFF both ways")
        << "rfc2217"
        << QStringList{"> FF FB 00 FF FD 00 FF FB 03 FF FD 03",
                       "01 06 01 F4 FF FF FF FF C8 74 > 01 06 01 F4 FF FF FF FF C8 74",
                       "01 03 01 F4 00 01 C4 04 > 01 03 02 FF FF FF FF B9 F4",
                       // A rate of 255 carries 0xFF in the subnegotiation.
                       "FF FA 2C 01 00 00 00 FF FF FF F0 > FF FA 2C 65 00 00 00 FF FF FF F0"};
    QTest::newRow("raw TCP passes bytes as they are")
        << "tcp"
        << QStringList{"> ", "01 06 01 F4 FF FF C8 74 > 01 06 01 F4 FF FF C8 74",
                       "01 03 01 F4 00 01 C4 04 > 01 03 02 FF FF B9 F4",
                       // Not a Telnet command: a fragment of a request, dropped.
                       "FF FB 2C >",
                       // CH1 reads 25.3 - 0.1.
                       "01 03 00 28 00 01 04 02 > 01 03 02 00 FC B8 05"};
    QTest::newRow("Modbus TCP as a gateway in front of the bus")
        << "modbus-tcp"
        << QStringList{
               // The reply in the request's transaction, without a CRC.
               "12 34 00 00 00 06 01 03 00 28 00 08 > 12 34 00 00 00 13 01 03 10 00 FD 00 F8 01 "
               "05 00 EF 00 FA 00 E3 01 12 00 F5",
               "00 07 00 00 00 06 01 06 01 F4 FF FF > 00 07 00 00 00 06 01 06 01 F4 FF FF",
               // Two at once go onto the bus one after the other.
               "00 08 00 00 00 06 01 03 01 F4 00 01 00 09 00 00 00 06 01 03 00 28 00 01 > "
               "00 08 00 00 00 05 01 03 02 FF FF 00 09 00 00 00 05 01 03 02 00 FC",
               // A silent station: the gateway's exception 0x0B, after its wait.
               "00 0A 00 00 00 06 09 03 00 28 00 01 > 00 0A 00 00 00 03 09 83 0B",
               // The module's own exception passes as it is.
               "00 0B 00 00 00 06 01 03 00 00 00 7E > 00 0B 00 00 00 03 01 83 03",
               // Not Modbus (protocol id 1): the connection closes, unanswered.
               "00 0C 00 01 00 06 01 03 00 28 00 01 >"};
}

void TestSimNet::bytesOnTheWire() {
    QFETCH(QString, protocol);
    QFETCH(QStringList, script);
    Server server(protocol, {"--no-drift"});
    QVERIFY(server.start());
    NetEnd end;
    QVERIFY(end.connectTo(server.port));
    for (const QString& line : script) {
        const QByteArray sent = hex(line.section(u'>', 0, 0));
        const QByteArray expected = hex(line.section(u'>', 1));
        if (!sent.isEmpty())
            QVERIFY(end.write(sent));
        const QByteArray got =
            expected.isEmpty() ? end.read(1, kSilenceMs) : end.read(expected.size(), kReplyWaitMs);
        QVERIFY2(got == expected,
                 qPrintable(QStringLiteral("%1: got [%2]").arg(line, spaced(got))));
    }
}

void TestSimNet::lineDecidesWhoAnswers_data() {
    // Each line of a script is one of
    //   "REQUEST > REPLY"  frames without CRC, both get theirs; no REPLY: silence
    //   "rate N", "stop N" the client sets its line (RFC 2217 stop codes:
    //                      1 one, 2 two, 3 one and a half), answered with N
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("script");

    QTest::newRow("RFC 2217: the client's rate and stop bits")
        << "rfc2217" << QStringList{}
        << QStringList{"rate 9600",
                       "stop 1",
                       "01 03 00 01 00 01 > 01 03 02 00 01",
                       "rate 19200",
                       "01 03 00 01 00 01 >",
                       "rate 9600",
                       "stop 2",
                       "01 03 00 01 00 01 >",
                       "stop 3", // 1.5 is heard as two
                       "01 03 00 01 00 01 >",
                       "stop 1",
                       "01 03 00 01 00 01 > 01 03 02 00 01"};
    QTest::newRow("RFC 2217: a client starts where the modules start")
        << "rfc2217" << QStringList{"--baud", "19200", "--stop", "1.5"}
        << QStringList{"01 03 00 03 00 01 > 01 03 02 00 06",
                       "rate 9600",
                       "01 03 00 03 00 01 >",
                       "rate 19200",
                       "stop 3",
                       "01 03 00 03 00 01 > 01 03 02 00 06"};
    QTest::newRow("RFC 2217: the client follows a restarted module")
        << "rfc2217" << QStringList{}
        << QStringList{"01 06 00 03 00 06 > 01 06 00 03 00 06",
                       "01 06 00 25 A5 5A > 01 06 00 25 A5 5A", "01 03 00 03 00 01 >", "rate 19200",
                       "01 03 00 03 00 01 > 01 03 02 00 06"};
    QTest::newRow("raw TCP: the line always matches")
        << "tcp" << QStringList{"--baud", "19200", "--stop", "2", "--parity", "even"}
        << QStringList{
               "01 03 00 03 00 01 > 01 03 02 00 06", "01 06 00 03 00 05 > 01 06 00 03 00 05",
               "01 06 00 25 A5 5A > 01 06 00 25 A5 5A", "01 03 00 03 00 01 > 01 03 02 00 05"};
}

void TestSimNet::lineDecidesWhoAnswers() {
    QFETCH(QString, protocol);
    QFETCH(QStringList, args);
    QFETCH(QStringList, script);
    Server server(protocol, QStringList{"--no-drift", "--no-pacing"} + args);
    QVERIFY(server.start());
    Client client(protocol == QLatin1String("rfc2217"));
    QVERIFY(client.connectTo(server.port));
    for (const QString& line : script) {
        const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
        if (words.value(0) == QLatin1String("rate") || words.value(0) == QLatin1String("stop")) {
            const quint32 value = words.value(1).toUInt();
            const bool rate = words.value(0) == QLatin1String("rate");
            QByteArray bytes;
            for (const int shift : rate ? QList<int>{24, 16, 8, 0} : QList<int>{0})
                bytes.append(char((value >> shift) & 0xFF));
            const QByteArray answer =
                client.set(rate ? Telnet::SET_BAUDRATE : Telnet::SET_STOPSIZE, bytes);
            QVERIFY2(answer == bytes,
                     qPrintable(QStringLiteral("%1: answered [%2]").arg(line, spaced(answer))));
            continue;
        }
        const QString replyText = line.section(u'>', 1).trimmed();
        const QByteArray reply = replyText.isEmpty() ? QByteArray() : withCrc(replyText);
        const QByteArray got = client.exchange(withCrc(line.section(u'>', 0, 0)), reply.size());
        QVERIFY2(got == reply, qPrintable(QStringLiteral("%1: got [%2]").arg(line, spaced(got))));
    }
}

void TestSimNet::servedAsOnThePty_data() {
    // One request from a client that sets no line, and the data that comes
    // back, at the earliest leastMs after the request went out; then nothing.
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("leastMs");

    // 8 + 21 bytes of 10 bits at 1200 bit/s: the request crosses the line in
    // 67 ms, the reply's last byte is out 175 ms later.
    QTest::newRow("raw TCP paced at 1200")
        << "tcp" << QStringList{"--baud", "1200"} << kReadAll << kAllTemps << 241;
    QTest::newRow("RFC 2217 paced at 1200")
        << "rfc2217" << QStringList{"--baud", "1200"} << kReadAll << kAllTemps << 241;
    QTest::newRow("reply delay") << "rfc2217" << QStringList{"--no-pacing", "--reply-delay", "400"}
                                 << kReadAll << kAllTemps << 400;
    QTest::newRow("split") << "tcp" << QStringList{"--no-pacing", "--split", "300"} << kReadAll
                           << kAllTemps << 300;
    QTest::newRow("silent") << "rfc2217" << QStringList{"--silent"} << kReadAll << QByteArray()
                            << 0;
    QTest::newRow("bad CRC") << "rfc2217" << QStringList{"--bad-crc"}
                             << hex("01 03 00 28 00 01 04 02") << hex("01 03 02 00 FD 86 C5") << 0;
    QTest::newRow("exception") << "tcp" << QStringList{"--exception", "2"}
                               << hex("01 03 00 28 00 01 04 02") << hex("01 83 02 C0 F1") << 0;
    // The client hears itself first, as through a two-wire adapter; its
    // 0xFF bytes come back doubled in Telnet and undoubled by the client.
    QTest::newRow("echo, then the reply")
        << "rfc2217" << QStringList{"--echo"} << hex("01 06 01 F4 FF FF C8 74")
        << hex("01 06 01 F4 FF FF C8 74 01 06 01 F4 FF FF C8 74") << 0;
    QTest::newRow("echo alone") << "tcp" << QStringList{"--echo", "--silent"} << kReadAll
                                << kReadAll << 0;
    // 03 03 02 00 03 81 85 and 07 03 02 00 07 71 86 on the line at once.
    QTest::newRow("two stations collide")
        << "tcp" << QStringList{"--stations", "3,7"} << withCrc("00 03 00 01 00 01")
        << hex("03 03 02 00 03 01 84") << 0;
}

void TestSimNet::servedAsOnThePty() {
    QFETCH(QString, protocol);
    QFETCH(QStringList, args);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QFETCH(int, leastMs);
    Server server(protocol, QStringList{"--no-drift"} + args);
    QVERIFY(server.start());
    Client client(protocol == QLatin1String("rfc2217"));
    QVERIFY(client.connectTo(server.port));
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(spaced(client.exchange(request, reply.size())), spaced(reply));
    const qint64 took = clock.elapsed();
    // Only a lower bound: a busy machine may make it later, never earlier.
    QVERIFY2(took >= leastMs - 2, qPrintable(QStringLiteral("%1 ms").arg(took)));
    QCOMPARE(spaced(client.exchange({}, 0)), QString()); // and nothing after
}

void TestSimNet::clientsComeAndGo_data() {
    QTest::addColumn<QString>("protocol");
    QTest::newRow("raw TCP") << "tcp";
    QTest::newRow("RFC 2217") << "rfc2217";
}

void TestSimNet::clientsComeAndGo() {
    QFETCH(QString, protocol);
    const bool telnet = protocol == QLatin1String("rfc2217");
    // Replies 1 s late, to leave one owed to a client that has gone.
    Server server(protocol, {"--no-drift", "--reply-delay", "1000"});
    QVERIFY(server.start());
    const QByteArray request = withCrc("01 03 00 28 00 01");
    const QByteArray reply = withCrc("01 03 02 00 FD");

    {
        Client first(telnet);
        QVERIFY(first.connectTo(server.port));
        QCOMPARE(spaced(first.greeting), spaced(telnet ? kGreeting : QByteArray()));
        QCOMPARE(spaced(first.exchange(request, reply.size())), spaced(reply));

        // One client at a time: a second is turned away, the first stays.
        NetEnd second;
        QVERIFY(second.connectTo(server.port));
        QVERIFY(second.closedWithin(kReplyWaitMs));
        QCOMPARE(spaced(first.exchange(request, reply.size())), spaced(reply));

        // Leaves with a request of its own in and its reply still due; a
        // Telnet client leaves its line at 19200 bit/s, where the module is deaf.
        QVERIFY(first.end.write(withCrc("01 03 00 29 00 01")));
        if (telnet)
            QCOMPARE(spaced(first.set(Telnet::SET_BAUDRATE, hex("00 00 4B 00"))),
                     spaced(hex("00 00 4B 00")));
    }

    // The next client, at once: what was owed to the first one never comes,
    // and a Telnet client starts afresh, with the server's greeting and the
    // modules' line.
    Client next(telnet);
    QVERIFY(next.connectTo(server.port));
    QCOMPARE(spaced(next.greeting), spaced(telnet ? kGreeting : QByteArray()));
    QCOMPARE(spaced(next.exchange({}, 0) + next.exchange({}, 0)), QString());
    QCOMPARE(spaced(next.exchange(request, reply.size())), spaced(reply));
    QCOMPARE(spaced(next.exchange({}, 0)), QString());

    QVERIFY(server.sim.stop(SIGTERM));
    QCOMPARE(server.sim.process.exitCode(), 0);
    QVERIFY(server.sim.process.readAllStandardOutput().contains("velkor-sim: stopped\n"));
}

void TestSimNet::portInUse() {
    Server first("tcp", {});
    QVERIFY(first.start());
    const QString port = QString::number(first.port);
    for (const QString& protocol : {QStringLiteral("--tcp"), QStringLiteral("--rfc2217")}) {
        SimProcess second({protocol, port});
        QVERIFY(second.process.waitForFinished(2 * kReplyWaitMs));
        QCOMPARE(second.process.exitCode(), 1);
        const QString message = QString::fromLocal8Bit(second.process.readAllStandardError());
        QVERIFY2(message.contains("127.0.0.1:" + port), qPrintable(message));
    }
}

QTEST_GUILESS_MAIN(TestSimNet)
#include "test_sim_net.moc"
