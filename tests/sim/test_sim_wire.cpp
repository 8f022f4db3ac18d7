// velkor-sim on the wire: the program runs, and the test talks to it through
// the pseudo-terminal with raw bytes, as the console or any Modbus client would.
#include "framebytes.h"
#include "framecodec.h"
#include "simprocess.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>

namespace {

// A running velkor-sim and an open port to it, at 9600 8N1 unless told.
struct Bench {
    explicit Bench(const QStringList& args) : sim(args) {}

    bool start(int rate = 9600, bool twoStopBits = false) {
        QString why;
        if (!sim.waitForLink(&why)) {
            qWarning("%s", qPrintable(why));
            return false;
        }
        return port.open(sim.device, rate, twoStopBits);
    }

    // Sends request and returns what comes back: up to expected bytes, or
    // whatever arrives while waiting kSilenceMs when no reply is expected.
    QByteArray exchange(const QByteArray& request, qsizetype expected) {
        if (!port.write(request))
            return QByteArrayLiteral("(write failed)");
        return expected > 0 ? port.read(expected, kReplyWaitMs) : port.read(1, kSilenceMs);
    }

    SimProcess sim;
    PortEnd port;
};

} // namespace

class TestSimWire : public QObject {
    Q_OBJECT
private slots:
    void exampleFrames_data();
    void exampleFrames();
    void conversations_data();
    void conversations();
    void randomIdChangesOnRestartOnly();
    void requestsAreCutByLengthAndGap();
    void repliesArePaced_data();
    void repliesArePaced();
    void faultsOnTheWire_data();
    void faultsOnTheWire();
    void severalModulesShareThePort();
    void repliesWaitForTheRequestToCrossTheLine_data();
    void repliesWaitForTheRequestToCrossTheLine();
    void echoComesBackBeforeTheReply_data();
    void echoComesBackBeforeTheReply();
    void echoOvertakesAQueuedReply();
    void adapterGlitchComesBeforeAnyReply_data();
    void adapterGlitchComesBeforeAnyReply();
    void everyNthReplyComesLate();
    void latencyTimerSendsBursts_data();
    void latencyTimerSendsBursts();
    void lineNoiseGoesBeforeSomeReplies();
};

void TestSimWire::exampleFrames_data() {
    // Whole frames, CRC included, as the console sends and expects them.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    const QStringList exact{QStringLiteral("--no-drift"), QStringLiteral("--no-pacing")};

    QTest::newRow("CH1 holding 25.3")
        << exact + QStringList{"--temps", "25.3"} << hex("01 03 00 28 00 01 04 02")
        << hex("01 03 02 00 FD 79 C5");
    QTest::newRow("broken CH1") << exact + QStringList{"--fault", "CH1"}
                                << hex("01 03 00 28 00 01 04 02") << hex("01 03 02 F8 00 FB 84");
    QTest::newRow("all temperatures at station 0")
        << exact + QStringList{"--temps", "25.3,-12.8,0,100,-0.5,850,-200,3276.7", "--fault", "CH6"}
        << hex("00 03 00 28 00 08 C5 D5")
        << hex("01 03 10 00 FD FF 80 00 00 03 E8 FF FB F8 00 F8 30 7F FF C6 41");
    QTest::newRow("search probe at station 0")
        << exact << hex("00 03 00 00 00 05 84 18")
        << hex("01 03 0A 00 00 00 01 00 00 00 05 00 00 24 77");
    QTest::newRow("search probe, station 7 at 19200")
        << exact + QStringList{"--station", "7", "--baud", "19200"}
        << hex("00 03 00 00 00 05 84 18") << hex("07 03 0A 00 00 00 07 00 00 00 06 00 00 BB B1");
    QTest::newRow("offset 12.7 to CH1")
        << exact << hex("01 06 01 F4 00 7F 88 24") << hex("01 06 01 F4 00 7F 88 24");
    QTest::newRow("CH4 offset read at station 0")
        << exact << hex("00 03 01 F7 00 01 35 D5") << hex("01 03 02 00 00 B8 44");
    QTest::newRow("all offsets written")
        << exact
        << hex("01 10 01 F4 00 08 10 00 0A 00 00 00 00 00 00 00 00 00 00 00 00 FF FB 26 09")
        << hex("01 10 01 F4 00 08 81 C1");
    QTest::newRow("all sensor types written")
        << exact
        << hex("01 10 02 58 00 08 10 00 00 00 01 00 00 00 01 00 00 00 01 00 00 00 01 E4 2B")
        << hex("01 10 02 58 00 08 41 A4");
}

void TestSimWire::exampleFrames() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    Bench bench(args);
    QVERIFY(bench.start(args.contains(QStringLiteral("19200")) ? 19200 : 9600));
    QCOMPARE(spaced(bench.exchange(request, reply.size())), spaced(reply));
}

void TestSimWire::conversations_data() {
    // Each line of a script is one of
    //   "REQUEST > REPLY"  frames without CRC, both get theirs; no REPLY: silence
    //   "! FRAME > REPLY"  the request goes out as written, CRC and all
    //   "line RATE STOPS"  the test's end of the port changes its settings
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("script");

    QTest::newRow("offsets add to the temperature")
        << QStringList{"--temps", "25.3,-12.8"}
        << QStringList{"01 06 01 F4 00 7F > 01 06 01 F4 00 7F",
                       "01 03 00 28 00 01 > 01 03 02 01 7C", // 25.3 + 12.7
                       "01 06 01 F5 FF FB > 01 06 01 F5 FF FB",
                       "01 03 00 29 00 01 > 01 03 02 FF 7B", // -12.8 - 0.5
                       "01 03 01 F4 00 08 > 01 03 10 00 7F FF FB 00 00 00 00 00 00 00 00 00 00 "
                       "00 00"};
    QTest::newRow("a broken channel ignores its offset")
        << QStringList{"--fault", "ch2,CH3"}
        << QStringList{"00 06 01 F6 00 7F > 01 06 01 F6 00 7F",
                       "01 03 00 29 00 02 > 01 03 04 F8 00 F8 00"};
    QTest::newRow("sensor types")
        << QStringList{}
        << QStringList{"01 06 02 5A 00 01 > 01 06 02 5A 00 01",
                       "01 03 02 5A 00 01 > 01 03 02 00 01", "01 06 02 5A 00 02 > 01 86 03",
                       "01 06 02 5B 00 FF > 01 86 03",
                       "01 03 02 58 00 08 > 01 03 10 00 00 00 00 00 01 00 00 00 00 00 00 00 00 "
                       "00 00"};
    QTest::newRow("new station address from the next request")
        << QStringList{"--station", "3"}
        << QStringList{"03 06 00 01 00 05 > 03 06 00 01 00 05", // echoed by the old address
                       "03 03 00 01 00 01 >",
                       "05 03 00 01 00 01 > 05 03 02 00 05",
                       "00 03 00 01 00 01 > 05 03 02 00 05",
                       "00 06 00 01 00 F7 > 05 06 00 01 00 F7", // a write at station 0
                       "F7 03 00 01 00 01 > F7 03 02 00 F7"};
    QTest::newRow("station address out of range")
        << QStringList{}
        << QStringList{"01 06 00 01 00 00 > 01 86 03", "01 06 00 01 00 F8 > 01 86 03",
                       "01 06 00 01 01 2C > 01 86 03", "01 03 00 01 00 01 > 01 03 02 00 01"};
    QTest::newRow("exceptions")
        << QStringList{}
        << QStringList{"01 04 00 28 00 01 > 01 84 01",
                       "00 05 00 25 FF 00 > 01 85 01",
                       "01 03 00 30 00 01 > 01 83 02",
                       "01 03 00 2F 00 02 > 01 83 02",
                       "01 03 00 21 00 05 > 01 83 02",
                       "01 03 FF FF 00 02 > 01 83 02",
                       "01 03 00 28 00 00 > 01 83 03",
                       "01 03 00 28 00 7E > 01 83 03",
                       "01 06 00 28 00 01 > 01 86 02",
                       "01 06 00 21 00 01 > 01 86 02",
                       "01 06 00 03 00 0C > 01 86 03",
                       "01 06 00 22 00 03 > 01 86 03",
                       "01 06 00 23 00 03 > 01 86 03",
                       "01 10 00 28 00 01 02 00 00 > 01 90 02",
                       "01 10 01 F4 00 02 03 00 00 00 > 01 90 03",
                       "01 03 00 28 00 7D > 01 83 02"}; // 125 is a count, but runs off the map
    QTest::newRow("write of all sensor types is all or nothing")
        << QStringList{}
        << QStringList{"01 10 02 58 00 08 10 00 01 00 01 00 01 00 01 00 01 00 01 00 01 00 FF > "
                       "01 90 03",
                       "01 03 02 58 00 08 > 01 03 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                       "00 00"};
    QTest::newRow("silent on a bad CRC and to other stations")
        << QStringList{}
        << QStringList{"! 01 03 00 28 00 01 04 03 >", "! 01 03 00 28 00 01 02 04 >",
                       "02 03 00 28 00 01 >",         "02 06 01 F4 00 7F >",
                       "02 04 00 28 00 01 >",         "01 03 01 F4 00 01 > 01 03 02 00 00"};
    QTest::newRow("silent at another rate or other stop bits")
        << QStringList{} << QStringList{"line 19200 1", "01 03 00 01 00 01 >",
                                        "line 9600 2",  "01 03 00 01 00 01 >",
                                        "line 9600 1",  "01 03 00 01 00 01 > 01 03 02 00 01"};
    QTest::newRow("two stop bits at 115200")
        << QStringList{"--baud", "115200", "--stop", "2"}
        << QStringList{"01 03 00 22 00 01 >", "line 115200 2", "01 03 00 03 00 01 > 01 03 02 00 0B",
                       "01 03 00 22 00 01 > 01 03 02 00 02"};
    QTest::newRow("restart puts the line settings into effect")
        << QStringList{"--parity", "even"}
        << QStringList{"01 06 00 03 00 06 > 01 06 00 03 00 06",
                       "01 06 00 22 00 01 > 01 06 00 22 00 01",
                       "01 06 00 23 00 01 > 01 06 00 23 00 01",
                       "01 03 00 03 00 01 > 01 03 02 00 06", // not yet: still 9600 8N1
                       "01 06 00 25 A5 5A > 01 06 00 25 A5 5A",
                       "01 03 00 23 00 01 >",
                       "line 19200 1",
                       "01 03 00 23 00 01 >",
                       "line 19200 2",
                       "01 03 00 03 00 01 > 01 03 02 00 06",
                       "01 03 00 22 00 02 > 01 03 04 00 01 00 01"};
    QTest::newRow("a wrong restart code is refused")
        << QStringList{}
        << QStringList{"01 06 00 03 00 06 > 01 06 00 03 00 06", "01 06 00 25 5A A5 > 01 86 03",
                       "01 06 00 25 00 00 > 01 86 03", "01 03 00 03 00 01 > 01 03 02 00 06"};
    QTest::newRow("restart at a rate index without a rate keeps the rate")
        << QStringList{}
        << QStringList{"01 06 00 03 00 01 > 01 06 00 03 00 01",
                       "01 06 00 25 A5 5A > 01 06 00 25 A5 5A",
                       "01 03 00 03 00 01 > 01 03 02 00 01"};
}

void TestSimWire::conversations() {
    QFETCH(QStringList, args);
    QFETCH(QStringList, script);
    Bench bench(QStringList{"--no-drift", "--no-pacing", "--seed", "1"} + args);
    QVERIFY(bench.start());
    for (const QString& line : script) {
        const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
        if (words.value(0) == QLatin1String("line")) {
            QVERIFY2(bench.port.setLine(words.value(1).toInt(), words.value(2) == u'2'),
                     qPrintable(line));
            continue;
        }
        const QString requestText = line.section(u'>', 0, 0).trimmed();
        const QString replyText = line.section(u'>', 1).trimmed();
        const QByteArray request =
            requestText.startsWith(u'!') ? hex(requestText.mid(1)) : withCrc(requestText);
        const QByteArray reply = replyText.isEmpty() ? QByteArray() : withCrc(replyText);
        const QByteArray got = bench.exchange(request, reply.size());
        QVERIFY2(got == reply, qPrintable(QStringLiteral("%1: got [%2]").arg(line, spaced(got))));
    }
}

void TestSimWire::randomIdChangesOnRestartOnly() {
    const auto readId = [](Bench& bench) {
        const QByteArray got = bench.exchange(withCrc("01 03 00 21 00 01"), 7);
        return got.size() == 7 && FrameCodec::CheckCRC(got, 7) ? got.mid(3, 2).toHex()
                                                               : QByteArray();
    };
    Bench bench({"--seed", "7", "--no-pacing"});
    QVERIFY(bench.start());
    const QByteArray first = readId(bench);
    QVERIFY(!first.isEmpty());
    QCOMPARE(spaced(bench.exchange(withCrc("01 06 00 25 12 34"), 5)), spaced(withCrc("01 86 03")));
    QCOMPARE(readId(bench), first);
    QCOMPARE(spaced(bench.exchange(withCrc("01 06 00 25 A5 5A"), 8)),
             spaced(withCrc("01 06 00 25 A5 5A")));
    const QByteArray second = readId(bench);
    QVERIFY(!second.isEmpty());
    QVERIFY(second != first);

    // The same seed gives the same IDs in another run.
    Bench again({"--seed", "7", "--no-pacing"});
    QVERIFY(again.start());
    QCOMPARE(readId(again), first);
}

void TestSimWire::requestsAreCutByLengthAndGap() {
    Bench bench({"--no-drift", "--no-pacing"});
    QVERIFY(bench.start());
    const QByteArray request = withCrc("01 03 00 28 00 01");
    const QByteArray reply = withCrc("01 03 02 00 FD");

    // Pieces that follow each other at once make one request, answered as
    // soon as the last byte is in.
    QVERIFY(bench.port.write(request.left(3)));
    QVERIFY(bench.port.write(request.mid(3)));
    QCOMPARE(spaced(bench.port.read(reply.size(), kReplyWaitMs)), spaced(reply));

    // A pause far longer than the gap throws away the first half; the second
    // half alone is a fragment as well.
    QVERIFY(bench.port.write(request.left(4)));
    QTest::qWait(kSilenceMs);
    QVERIFY(bench.port.write(request.mid(4)));
    QCOMPARE(spaced(bench.port.read(1, kSilenceMs)), QString());

    // The module listens again.
    QCOMPARE(spaced(bench.exchange(request, reply.size())), spaced(reply));

    // Two requests in one write get two replies.
    QVERIFY(bench.port.write(request + withCrc("01 03 00 01 00 01")));
    QCOMPARE(spaced(bench.port.read(2 * reply.size(), kReplyWaitMs)),
             spaced(reply + withCrc("01 03 02 00 01")));
}

void TestSimWire::repliesArePaced_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("twoStopBits");
    QTest::addColumn<int>("leastMs"); // from the request going out to the reply's last byte

    // All eight temperatures: 21 bytes, the last out 21 character times after
    // the request's 8 have crossed the line.
    QTest::newRow("10 bits a byte at 1200") << QStringList{"--baud", "1200"} << false << 241;
    QTest::newRow("two stop bits: 11 bits")
        << QStringList{"--baud", "1200", "--stop", "2"} << true << 265;
    QTest::newRow("parity: 11 bits")
        << QStringList{"--baud", "1200", "--parity", "odd"} << false << 265;
    QTest::newRow("reply delay") << QStringList{"--no-pacing", "--reply-delay", "400"} << false
                                 << 400;
}

void TestSimWire::repliesArePaced() {
    QFETCH(QStringList, args);
    QFETCH(bool, twoStopBits);
    QFETCH(int, leastMs);
    Bench bench(args);
    const int rate = args.contains(QStringLiteral("1200")) ? 1200 : 9600;
    QVERIFY(bench.start(rate, twoStopBits));
    QElapsedTimer clock;
    clock.start();
    const QByteArray got = bench.exchange(hex("00 03 00 28 00 08 C5 D5"), 21);
    const qint64 took = clock.elapsed();
    QCOMPARE(got.size(), 21);
    QVERIFY(FrameCodec::CheckCRC(got, 21));
    // Only a lower bound: a busy machine may make it later, never earlier.
    QVERIFY2(took >= leastMs - 2, qPrintable(QStringLiteral("%1 ms").arg(took)));
}

void TestSimWire::faultsOnTheWire_data() {
    // What reaches the console's end after a read of CH1 at 9600 bit/s: one
    // exchange per request sent, ";" between them; "/" between bursts, the
    // second gapMs after the first; a burst is hex or "random N" or
    // "random N-M" bytes; nothing: silence. The log tells what went out and
    // what the fault did (logged), and the start says which faults are on.
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<bool>("paced");
    QTest::addColumn<QString>("arrives");
    QTest::addColumn<int>("gapMs");
    QTest::addColumn<QString>("logged");
    QTest::newRow("silent") << QStringList{"--silent"} << true << "" << 0
                            << "-- silent: --silent, nothing carried out";
    QTest::newRow("noise") << QStringList{"--noise"} << true << "random 1-32" << 0
                           << "(--noise instead of 01 03 02 00 FD 79 C5)";
    QTest::newRow("truncate") << QStringList{"--truncate"} << true << "01 03 02" << 0
                              << "(--truncate, 3 of 7 bytes)";
    QTest::newRow("bad CRC") << QStringList{"--bad-crc"} << true << "01 03 02 00 FD 86 C5" << 0
                             << "(--bad-crc, right CRC 79 C5)";
    QTest::newRow("split 300") << QStringList{"--split", "300"} << true << "01 03 02 / 00 FD 79 C5"
                               << 300 << "-> 01 03 02 | 300 ms | 00 FD 79 C5";
    // Far more than the console's 20480-byte buffer, and than a pty holds:
    // all of it arrives, and then the next reply.
    QTest::newRow("flood") << QStringList{"--flood", "100000"} << false
                           << "random 100000; 01 03 02 00 FD 79 C5" << 0
                           << "(--flood: 100000 random bytes instead of 01 03 02 00 FD 79 C5)";
    QTest::newRow("exception 2") << QStringList{"--exception", "2"} << true << "01 83 02 C0 F1" << 0
                                 << "-> 01 83 02 C0 F1  (--exception 2, nothing carried out)";
}

void TestSimWire::faultsOnTheWire() {
    QFETCH(QStringList, faults);
    QFETCH(bool, paced);
    QFETCH(QString, arrives);
    QFETCH(int, gapMs);
    QFETCH(QString, logged);
    QStringList args{"--no-drift", "--verbose", "--seed", "3"};
    if (!paced)
        args << QStringLiteral("--no-pacing");
    Bench bench(args + faults);
    QVERIFY(bench.start());
    QString log;
    const auto logSays = [&](const QString& text) {
        log += QString::fromLocal8Bit(bench.sim.process.readAllStandardError());
        return log.contains(text);
    };

    QElapsedTimer clock;
    clock.start();
    for (const QString& exchange : arrives.split(u';')) {
        QVERIFY(bench.port.write(hex("01 03 00 28 00 01 04 02")));
        const QStringList bursts =
            exchange.trimmed().isEmpty() ? QStringList() : exchange.split(u'/');
        qint64 lastByteMs = 0;
        for (qsizetype i = 0; i < bursts.size(); ++i) {
            const QString burst = bursts[i].trimmed();
            const QByteArray exact =
                burst.startsWith(QLatin1String("random")) ? QByteArray() : hex(burst);
            const QString range = burst.section(u' ', 1);
            const qsizetype least =
                exact.isEmpty() ? range.section(u'-', 0, 0).toInt() : exact.size();
            const qsizetype most =
                exact.isEmpty() && range.contains(u'-') ? range.section(u'-', 1).toInt() : least;
            QByteArray got;
            if (i > 0) {
                // Only a lower bound that matters: a busy machine may stretch
                // the gap, never shorten it.
                got = bench.port.read(1, kReplyWaitMs);
                const qint64 gap = clock.elapsed() - lastByteMs;
                QVERIFY2(gap >= gapMs - 50 && gap <= gapMs + 1500,
                         qPrintable(QStringLiteral("gap of %1 ms").arg(gap)));
            }
            got += bench.port.read(most - got.size(), least == most ? kReplyWaitMs : kSilenceMs);
            lastByteMs = clock.elapsed();
            if (exact.isEmpty())
                QVERIFY2(got.size() >= least && got.size() <= most,
                         qPrintable(QStringLiteral("%1 bytes").arg(got.size())));
            else
                QCOMPARE(spaced(got), spaced(exact));
            QTRY_VERIFY2_WITH_TIMEOUT(logSays(spaced(got.left(16))), qPrintable(log), kReplyWaitMs);
        }
        QCOMPARE(spaced(bench.port.read(1, kSilenceMs)), QString()); // and nothing after
    }
    QTRY_VERIFY2_WITH_TIMEOUT(logSays(logged), qPrintable(log), kReplyWaitMs);
    const QString start = QString::fromLocal8Bit(bench.sim.process.readAllStandardOutput());
    QVERIFY2(start.contains("Faults: " + faults.join(u' ')), qPrintable(start));
}

void TestSimWire::severalModulesShareThePort() {
    Bench bench({"--stations", "3,7", "--no-drift", "--seed", "1", "--verbose"});
    QVERIFY(bench.start());
    QCOMPARE(spaced(bench.exchange(withCrc("03 03 00 01 00 01"), 7)),
             spaced(withCrc("03 03 02 00 03")));
    QCOMPARE(spaced(bench.exchange(withCrc("07 03 00 01 00 01"), 7)),
             spaced(withCrc("07 03 02 00 07")));
    QCOMPARE(spaced(bench.exchange(withCrc("05 03 00 01 00 01"), 0)), QString());
    // Both answer station 0 at once: 03 03 02 00 03 81 85 and
    // 07 03 02 00 07 71 86 on top of each other.
    QCOMPARE(spaced(bench.exchange(withCrc("00 03 00 01 00 01"), 7)),
             spaced(hex("03 03 02 00 03 01 84")));
    QCOMPARE(spaced(bench.port.read(1, kSilenceMs)), QString()); // and nothing after

    QString log;
    const auto logSays = [&](const QString& text) {
        log += QString::fromLocal8Bit(bench.sim.process.readAllStandardError());
        return log.contains(text);
    };
    QTRY_VERIFY2_WITH_TIMEOUT(logSays("collision of stations 3, 7"), qPrintable(log), kReplyWaitMs);
    const QString start = QString::fromLocal8Bit(bench.sim.process.readAllStandardOutput());
    QVERIFY2(start.contains("stations 3, 7, 9600 bit/s"), qPrintable(start));
}

void TestSimWire::repliesWaitForTheRequestToCrossTheLine_data() {
    // A module hears a request only once its last byte has crossed the line,
    // though the test writes it into the pty at once: the reply's first byte
    // comes no sooner than the request's time on the line plus its own.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("rate");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<qsizetype>("replyBytes");
    QTest::addColumn<int>("leastMs"); // from the write to the reply's first byte

    // 8 bytes of 10 bits: 8.3 ms, and 1 ms for the first reply byte.
    QTest::newRow("a read at 9600")
        << QStringList{} << 9600 << withCrc("01 03 00 28 00 01") << qsizetype(7) << 8;
    // 66.7 ms, and 8.3.
    QTest::newRow("a read at 1200") << QStringList{"--baud", "1200"} << 1200
                                    << withCrc("01 03 00 28 00 01") << qsizetype(7) << 70;
    // 13 bytes: 108.3 ms, and 8.3.
    QTest::newRow("a longer write at 1200")
        << QStringList{"--baud", "1200"} << 1200 << withCrc("01 10 01 F4 00 02 04 00 00 00 00")
        << qsizetype(8) << 112;
    // The turnaround counts from the request's end: 8.3 + 100 + 1 ms.
    QTest::newRow("a reply delay after the request")
        << QStringList{"--reply-delay", "100"} << 9600 << withCrc("01 03 00 28 00 01")
        << qsizetype(7) << 108;
    QTest::newRow("a turnaround after the request")
        << QStringList{"--turnaround", "100"} << 9600 << withCrc("01 03 00 28 00 01")
        << qsizetype(7) << 108;
    QTest::newRow("a station's own turnaround")
        << QStringList{"--stations", "1,2", "--turnaround", "1:5,2:300"} << 9600
        << withCrc("02 03 00 28 00 01") << qsizetype(7) << 308;
    // Unpaced, the request still crosses the line at 1200 bit/s: 66.7 + 150
    // ms (--reply-delay would count 150 ms from its arrival).
    QTest::newRow("unpaced, a turnaround after the request's time on the line")
        << QStringList{"--baud", "1200", "--no-pacing", "--turnaround", "150"} << 1200
        << withCrc("01 03 00 28 00 01") << qsizetype(7) << 216;
}

void TestSimWire::repliesWaitForTheRequestToCrossTheLine() {
    QFETCH(QStringList, args);
    QFETCH(int, rate);
    QFETCH(QByteArray, request);
    QFETCH(qsizetype, replyBytes);
    QFETCH(int, leastMs);
    Bench bench(args);
    QVERIFY(bench.start(rate));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(bench.port.write(request));
    QByteArray got = bench.port.read(1, kReplyWaitMs);
    const qint64 firstByteMs = clock.elapsed();
    got += bench.port.read(replyBytes - got.size(), kReplyWaitMs);
    QCOMPARE(got.size(), replyBytes);
    QVERIFY(FrameCodec::CheckCRC(got, qint16(got.size())));
    // Only a lower bound: a busy machine may make it later, never earlier.
    QVERIFY2(firstByteMs >= leastMs, qPrintable(QStringLiteral("%1 ms").arg(firstByteMs)));
}

void TestSimWire::echoComesBackBeforeTheReply_data() {
    // What the console's end gets back after writing bytes: with --echo the
    // very bytes written first, whole, then the reply if a module answers;
    // then nothing.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("rate"); // the console's end
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QByteArray>("arrives");
    const QByteArray read = withCrc("01 03 00 28 00 01");
    const QByteArray reply = withCrc("01 03 02 00 FD");

    QTest::newRow("echo, then the reply") << QStringList{"--echo"} << 9600 << read << read + reply;
    QTest::newRow("unpaced: echo, then the reply")
        << QStringList{"--echo", "--no-pacing"} << 9600 << read << read + reply;
    QTest::newRow("silent: the echo alone")
        << QStringList{"--echo", "--silent"} << 9600 << read << read;
    QTest::newRow("another station: the echo alone")
        << QStringList{"--echo"} << 9600 << withCrc("02 03 00 28 00 01")
        << withCrc("02 03 00 28 00 01");
    // The adapter hears itself whatever rate it sends at; the module does not.
    QTest::newRow("a rate no module listens at: the echo alone")
        << QStringList{"--echo"} << 19200 << read << read;
    QTest::newRow("a fragment: its echo alone")
        << QStringList{"--echo"} << 9600 << hex("01 03 00") << hex("01 03 00");
    QTest::newRow("exception reply after the echo")
        << QStringList{"--echo", "--exception", "2"} << 9600 << read << read + withCrc("01 83 02");
    QTest::newRow("echo and reply through the latency timer")
        << QStringList{"--echo", "--usb-latency", "50"} << 9600 << read << read + reply;
    QTest::newRow("echo of two requests in one write, then both replies")
        << QStringList{"--echo"} << 9600 << read + withCrc("01 03 00 01 00 01")
        << read + withCrc("01 03 00 01 00 01") + reply + withCrc("01 03 02 00 01");
}

void TestSimWire::echoComesBackBeforeTheReply() {
    QFETCH(QStringList, args);
    QFETCH(int, rate);
    QFETCH(QByteArray, written);
    QFETCH(QByteArray, arrives);
    Bench bench(QStringList{"--no-drift", "--verbose"} + args);
    QVERIFY(bench.start(rate));
    QVERIFY(bench.port.write(written));
    QCOMPARE(spaced(bench.port.read(arrives.size(), kReplyWaitMs)), spaced(arrives));
    QCOMPARE(spaced(bench.port.read(1, kSilenceMs)), QString()); // and nothing after

    QString log;
    const auto logSays = [&](const QString& text) {
        log += QString::fromLocal8Bit(bench.sim.process.readAllStandardError());
        return log.contains(text);
    };
    QTRY_VERIFY2_WITH_TIMEOUT(logSays("-- echo " + spaced(written)), qPrintable(log), kReplyWaitMs);
    const QString start = QString::fromLocal8Bit(bench.sim.process.readAllStandardOutput());
    QVERIFY2(start.contains("Adapter: --echo"), qPrintable(start));
}

void TestSimWire::echoOvertakesAQueuedReply() {
    // The reply to the first request waits 2 s; what the console writes
    // meanwhile comes straight back, not after that reply.
    Bench bench({"--no-drift", "--echo", "--reply-delay", "2000"});
    QVERIFY(bench.start());
    const QByteArray read = withCrc("01 03 00 28 00 01");
    const QByteArray elsewhere = withCrc("02 03 00 28 00 01");
    QVERIFY(bench.port.write(read));
    QCOMPARE(spaced(bench.port.read(read.size(), kReplyWaitMs)), spaced(read));
    QVERIFY(bench.port.write(elsewhere));
    QCOMPARE(spaced(bench.port.read(elsewhere.size(), kReplyWaitMs)), spaced(elsewhere));
    QCOMPARE(spaced(bench.port.read(7, kReplyWaitMs)), spaced(withCrc("01 03 02 00 FD")));
}

void TestSimWire::adapterGlitchComesBeforeAnyReply_data() {
    // What the console's end gets back after writing a request through an
    // adapter that glitches as its driver goes off: one 0x00 once the
    // request has left (after the echo, if any), then the reply if a module
    // answers; then nothing.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QByteArray>("arrives");
    const QByteArray read = withCrc("01 03 00 28 00 01");
    const QByteArray reply = withCrc("01 03 02 00 FD");
    const QByteArray glitch(1, '\0');

    QTest::newRow("the glitch, then the reply") << QStringList{} << read << glitch + reply;
    QTest::newRow("silent: the glitch alone") << QStringList{"--silent"} << read << glitch;
    QTest::newRow("another station: the glitch alone")
        << QStringList{} << withCrc("02 03 00 28 00 01") << glitch;
    QTest::newRow("the echo, the glitch, then the reply")
        << QStringList{"--echo"} << read << read + glitch + reply;
    QTest::newRow("unpaced: the echo, the glitch, then the reply")
        << QStringList{"--echo", "--no-pacing"} << read << read + glitch + reply;
    QTest::newRow("through the latency timer")
        << QStringList{"--usb-latency", "50"} << read << glitch + reply;
    QTest::newRow("two requests in one write: one glitch, then both replies")
        << QStringList{} << read + withCrc("01 03 00 01 00 01")
        << glitch + reply + withCrc("01 03 02 00 01");
}

void TestSimWire::adapterGlitchComesBeforeAnyReply() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, written);
    QFETCH(QByteArray, arrives);
    Bench bench(QStringList{"--no-drift", "--verbose", "--adapter-glitch"} + args);
    QVERIFY(bench.start());
    QVERIFY(bench.port.write(written));
    QCOMPARE(spaced(bench.port.read(arrives.size(), kReplyWaitMs)), spaced(arrives));
    QCOMPARE(spaced(bench.port.read(1, kSilenceMs)), QString()); // and nothing after

    QString log;
    const auto logSays = [&](const QString& text) {
        log += QString::fromLocal8Bit(bench.sim.process.readAllStandardError());
        return log.contains(text);
    };
    QTRY_VERIFY2_WITH_TIMEOUT(logSays("-- --adapter-glitch: 00"), qPrintable(log), kReplyWaitMs);
    const QString start = QString::fromLocal8Bit(bench.sim.process.readAllStandardOutput());
    QVERIFY2(start.contains("--adapter-glitch"), qPrintable(start));
}

void TestSimWire::everyNthReplyComesLate() {
    // Unpaced, a reply comes within a few ms; every second one 1.5 s later.
    constexpr int kLateMs = 1500;
    Bench bench(
        {"--no-drift", "--no-pacing", "--late-every", "2", "--late-ms", QString::number(kLateMs)});
    QVERIFY(bench.start());
    const QByteArray reply = withCrc("01 03 02 00 FD");
    QStringList took;
    QString pattern;
    for (int i = 0; i < 4; ++i) {
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(spaced(bench.exchange(withCrc("01 03 00 28 00 01"), reply.size())), spaced(reply));
        took << QString::number(clock.elapsed());
        pattern += clock.elapsed() >= kLateMs ? u'L' : u'.';
    }
    QVERIFY2(pattern == ".L.L", qPrintable(took.join(QStringLiteral(" ms, "))));
    const QString start = QString::fromLocal8Bit(bench.sim.process.readAllStandardOutput());
    QVERIFY2(start.contains("Faults: --late-every 2 --late-ms 1500"), qPrintable(start));
}

void TestSimWire::latencyTimerSendsBursts_data() {
    // All eight temperatures at 1200 bit/s: 21 bytes that take 175 ms on the
    // line, 8.3 ms apart. Through a 50 ms latency timer they come in bunches
    // at least 50 ms apart: 1, 6, 6, 6 and 2 bytes (after the echo, if any).
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("echoed");
    QTest::newRow("reply") << QStringList{} << false;
    QTest::newRow("echo and reply") << QStringList{"--echo"} << true;
}

void TestSimWire::latencyTimerSendsBursts() {
    QFETCH(QStringList, args);
    QFETCH(bool, echoed);
    Bench bench(QStringList{"--baud", "1200", "--usb-latency", "50", "--verbose"} + args);
    QVERIFY(bench.start(1200));
    const QByteArray request = hex("00 03 00 28 00 08 C5 D5");
    const qsizetype expected = (echoed ? request.size() : 0) + 21;

    // Each read with the moment it returned; reads closer together than a
    // few ms are pieces of one burst.
    QVERIFY(bench.port.write(request));
    QElapsedTimer clock;
    clock.start();
    QByteArray got;
    QList<qint64> burstMs;
    qint64 lastMs = -1000;
    while (got.size() < expected && clock.elapsed() < kReplyWaitMs) {
        const QByteArray piece = bench.port.read(1, kReplyWaitMs);
        const qint64 now = clock.elapsed();
        if (piece.isEmpty())
            continue;
        if (now - lastMs > 4)
            burstMs << now;
        lastMs = now;
        got += piece;
    }
    QCOMPARE(got.size(), expected);
    if (echoed)
        QCOMPARE(spaced(got.left(request.size())), spaced(request));
    QVERIFY2(FrameCodec::CheckCRC(got.right(21), 21), qPrintable(spaced(got)));

    // Byte by byte they would come 8 ms apart. A busy machine may merge
    // bursts, or see one late and the next on time: only a generous lower
    // bound on the spacing.
    QStringList shown;
    for (const qint64 ms : burstMs)
        shown << QString::number(ms);
    QVERIFY2(burstMs.size() >= 2 && burstMs.size() <= 6, qPrintable(shown.join(u' ')));
    for (qsizetype i = 1; i < burstMs.size(); ++i)
        QVERIFY2(burstMs[i] - burstMs[i - 1] >= 30, qPrintable(shown.join(u' ')));

    QString log;
    const auto logSays = [&](const QString& text) {
        log += QString::fromLocal8Bit(bench.sim.process.readAllStandardError());
        return log.contains(text);
    };
    QTRY_VERIFY2_WITH_TIMEOUT(logSays("-- --usb-latency: 6 bytes held"), qPrintable(log),
                              kReplyWaitMs);
    const QString start = QString::fromLocal8Bit(bench.sim.process.readAllStandardOutput());
    QVERIFY2(start.contains("--usb-latency 50\n"), qPrintable(start));
}

void TestSimWire::lineNoiseGoesBeforeSomeReplies() {
    Bench bench({"--line-noise", "--no-drift", "--seed", "3", "--verbose"});
    QVERIFY(bench.start());
    const QByteArray request = withCrc("01 03 00 28 00 01");
    const QByteArray reply = withCrc("01 03 02 00 FD");
    QList<QByteArray> strays;
    for (int i = 0; i < 20; ++i) {
        QVERIFY(bench.port.write(request));
        // The reply starts 01, so it is whole only at the end of what comes.
        QByteArray got;
        const QDeadlineTimer deadline(kReplyWaitMs);
        while (!got.endsWith(reply) && got.size() < reply.size() + 2 && !deadline.hasExpired())
            got += bench.port.read(1, int(deadline.remainingTime()));
        QVERIFY2(got.endsWith(reply), qPrintable(spaced(got)));
        const QByteArray stray = got.chopped(reply.size());
        QVERIFY2(stray.count('\x00') + stray.count('\xFF') == stray.size(),
                 qPrintable(spaced(got)));
        strays << stray;
    }
    QCOMPARE(spaced(bench.port.read(1, kSilenceMs)), QString()); // and nothing after
    const auto noisy = std::count_if(strays.begin(), strays.end(),
                                     [](const QByteArray& stray) { return !stray.isEmpty(); });
    QVERIFY2(noisy > 0 && noisy < strays.size(), qPrintable(QString::number(noisy)));

    // The log shows each stray byte run into its reply.
    QString log;
    const auto logSays = [&](const QString& text) {
        log += QString::fromLocal8Bit(bench.sim.process.readAllStandardError());
        return log.contains(text);
    };
    for (const QByteArray& stray : strays) {
        if (stray.isEmpty())
            continue;
        QTRY_VERIFY2_WITH_TIMEOUT(
            logSays(QStringLiteral("-> %1  (--line-noise, %2 before the reply)")
                        .arg(spaced(stray + reply), spaced(stray))),
            qPrintable(log), kReplyWaitMs);
    }
    const QString start = QString::fromLocal8Bit(bench.sim.process.readAllStandardOutput());
    QVERIFY2(start.contains("Faults: --line-noise"), qPrintable(start));
}

QTEST_GUILESS_MAIN(TestSimWire)
#include "test_sim_wire.moc"
