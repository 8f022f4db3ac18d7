// Several modules on one bus (velkor-sim --stations), driven with byte arrays
// and a line of the test's choosing, and the station list on the command line.
#include "framebytes.h"
#include "framecodec.h"
#include "modulebus.h"
#include "modulejig.h"
#include "simoptions.h"

#include <QTest>

#include <optional>

namespace {

// A refused command line only warns; the options come back as the parser left them and the test
// goes on with them, so the warning in the log explains the failures that follow. Tests of
// refusals therefore call parseSimOptions themselves and look at the outcome.
SimOptions optionsOf(const QStringList& args) {
    const ParsedOptions parsed = parseSimOptions(QStringList{"velkor-sim"} + args);
    if (parsed.outcome != ParsedOptions::Outcome::Run)
        qWarning("refused: %s", qPrintable(parsed.text));
    return parsed.options;
}

// The test's arguments pass through the same parser as a real command line, so faults and
// turnarounds reach the bus as velkor-sim would set them. Each call gives a new bus with its own
// modules, and writes to one bus do not show on another.
ModuleBus busOf(const QStringList& args) {
    const SimOptions options = optionsOf(args);
    return ModuleBus(options.module, options.stations, options.faults, options.turnaroundsMs);
}

// What the line carries after request: the bursts, joined.
QString sent(const ModuleBus::Delivery& delivery) {
    // How a reply is cut into bursts is lost here on purpose: the tests compare only the bytes and
    // their order. Silence gives an empty string.
    QByteArray bytes;
    for (const QByteArray& burst : delivery.out.bursts)
        bytes += burst;
    return spaced(bytes);
}

} // namespace

// Qt Test runs each private slot as a test; one with a partner ending in _data runs once per row
// that the partner adds, and QFETCH must name the columns exactly as they were added. Time is an
// argument to the bus, in ms since the start, so minutes of bus life pass without any waiting.
// Helpers turn hex text into frames and replies back into text, so a failed comparison can be read
// directly.
class TestSimBus : public QObject {
    Q_OBJECT
private slots:
    void conversations_data();
    void conversations();
    void collisions_data();
    void collisions();
    void modulesHaveTheirOwnSeeds();
    void everyModuleReadsOffAndNoisy();
    void flapping_data();
    void flapping();
    void stationLists_data();
    void stationLists();
    void jigNeverRepeatsARandomId();
    void turnarounds_data();
    void turnarounds();
    void lateReplies_data();
    void lateReplies();
};

void TestSimBus::conversations_data() {
    // Each line of a script is one of
    //   "REQUEST > REPLY"   frames without CRC, both get theirs; no REPLY: silence
    //   "REQUEST >> BYTES"  several modules answer at once; BYTES as the line
    //                       carries them, CRC and all
    //   "line RATE STOPS"   the line (the console's end of the port) changes
    // The line starts at 9600 bit/s, one stop bit, like the modules.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("script");

    // Register 00 01 reads back as the module's own station number, so the reply shows which
    // module spoke, even after a request to station 0. Station 5 is not on the list and its
    // request must stay unanswered. The last two reads prove that the write of 7F (127) changed
    // module 3 and left module 7 at 0.
    QTest::newRow("each station reaches its own module")
        << QStringList{"--stations", "3,7"}
        << QStringList{"03 03 00 01 00 01 > 03 03 02 00 03",
                       "07 03 00 01 00 01 > 07 03 02 00 07",
                       "05 03 00 01 00 01 >",
                       "03 06 01 F4 00 7F > 03 06 01 F4 00 7F", // CH1 offset, module 3 only
                       "07 03 01 F4 00 01 > 07 03 02 00 00",
                       "03 03 01 F4 00 01 > 03 03 02 00 7F"};
    // 03 03 02 00 03 81 85 and 07 03 02 00 07 71 86 on the wire at once: it
    // looks like station 3's reply with a bad CRC.
    QTest::newRow("station 0 read by two modules")
        << QStringList{"--stations", "3,7"}
        << QStringList{"00 03 00 01 00 01 >> 03 03 02 00 03 01 84"};
    // The line carries the bitwise AND of the replies: 01 & 02 & 04 is 00, both for the address
    // and for the value's low byte, while 03 02 00 is common to all three and survives. The last
    // two bytes are the three CRCs ANDed as well, not a CRC of what is left.
    QTest::newRow("station 0 read by three")
        << QStringList{"--stations", "1-2,4"}
        << QStringList{"00 03 00 01 00 01 >> 00 03 02 00 00 71 84"};
    // The echoes differ only in address and CRC, and 03 & 07 is 03, so the line seems to carry
    // module 3's echo alone. The two reads that follow prove that both modules stored the value.
    QTest::newRow("station 0 write reaches every module")
        << QStringList{"--stations", "3,7"}
        << QStringList{"00 06 01 F4 00 7F >> 03 06 01 F4 00 7F 88 42",
                       "03 03 01 F4 00 01 > 03 03 02 00 7F", "07 03 01 F4 00 01 > 07 03 02 00 7F"};
    // With nobody to collide with, the reply keeps its good CRC, hence a single ">". It carries
    // the module's real address, 04, and not the 00 that was asked for.
    QTest::newRow("a lone module on the list answers station 0 alone")
        << QStringList{"--stations", "4"} << QStringList{"00 03 00 01 00 01 > 04 03 02 00 04"};
    // Both writes are still echoed at the old rate; only after the second does module 7 leave
    // 9600. From then on a station 0 request has one listener at each rate, so no collision
    // arises: module 3 at 9600, module 7 at 19200. The last step keeps the rate but sets two stop
    // bits, and that mismatch alone is enough for silence.
    QTest::newRow("a module restarted at another rate leaves station 0 to the other")
        << QStringList{"--stations", "3,7"}
        << QStringList{"07 06 00 03 00 06 > 07 06 00 03 00 06", // 19200 from the restart
                       "07 06 00 25 A5 5A > 07 06 00 25 A5 5A",
                       "00 03 00 01 00 01 > 03 03 02 00 03",
                       "07 03 00 01 00 01 >",
                       "line 19200 1",
                       "00 03 00 01 00 01 > 07 03 02 00 07",
                       "03 03 00 01 00 01 >",
                       "line 19200 2",
                       "00 03 00 01 00 01 >"};
    // Once module 3 has taken address 7, both modules send the very same bytes, and the AND of
    // equal bytes changes nothing. The CRC stays good, so only the delivery's collision flag tells
    // this reply from that of one module.
    QTest::newRow("two modules at one address both answer it")
        << QStringList{"--stations", "3,7"}
        << QStringList{"03 06 00 01 00 07 > 03 06 00 01 00 07", // echoed by the old address
                       "03 03 00 01 00 01 >", "07 03 00 01 00 01 >> 07 03 02 00 07 71 86"};
    // Without the fault the collided CRC is 01 84. FE is 01 with every bit inverted, so the fault
    // acts on the joined reply. Inverting the byte in each reply first would give 7E & 8E, which
    // is 0E.
    QTest::newRow("bad CRC spoils the collided reply")
        << QStringList{"--stations", "3,7", "--bad-crc"}
        << QStringList{"00 03 00 01 00 01 >> 03 03 02 00 03 FE 84"};
    // An exception reply carries the function code with its top bit set: 06 becomes 86 and 03
    // becomes 83, followed by the code from the option, 2. Only the addresses and CRCs differ
    // between the modules, so 86 02 comes through the collision whole.
    QTest::newRow("exception replies collide too")
        << QStringList{"--stations", "3,7", "--exception", "2"}
        << QStringList{"00 06 01 F4 00 7F >> 03 86 02 22 20", "07 03 01 F4 00 01 > 07 83 02"};
    QTest::newRow("silent: nobody answers station 0")
        << QStringList{"--stations", "3,7", "--silent"}
        << QStringList{"00 03 00 01 00 01 >", "07 03 00 01 00 01 >"};
    // Requests 0.5 s apart: answered at 0.5 s, silent from 1 s.
    QTest::newRow("a lone module flaps")
        << QStringList{"--station", "4", "--flap", "4:1"}
        << QStringList{"04 03 00 01 00 01 > 04 03 02 00 04", "04 03 00 01 00 01 >"};
}

void TestSimBus::conversations() {
    QFETCH(QStringList, args);
    QFETCH(QStringList, script);
    // The test's arguments follow the fixed seed and the switched-off drift. One bus serves the
    // whole script, so a write, a new address or a restart in one step holds for all later steps
    // of that row.
    ModuleBus bus = busOf(QStringList{"--seed", "1", "--no-drift"} + args);
    // The second field is true for two stop bits.
    WireLine line{9600, false};
    qint64 ms = 0;
    for (const QString& step : script) {
        const QStringList words = step.split(u' ', Qt::SkipEmptyParts);
        if (words.value(0) == QLatin1String("line")) {
            // A "line" step changes only the console's end: the modules keep their own settings,
            // and no time passes because the loop skips the increment of ms.
            line = {words.value(1).toInt(), words.value(2) == u'2'};
            continue;
        }
        const bool collided = step.contains(QLatin1String(">>"));
        // Splitting at single ">" signs makes ">>" leave an empty field between its two signs, so
        // the collided bytes are field 2, where a normal reply is field 1. A step with nothing
        // after its ">" gives an empty text, which stands for silence.
        const QString replyText = step.section(u'>', collided ? 2 : 1).trimmed();
        // Collided bytes already include their ANDed CRC and must be taken literally; withCrc
        // would append another one. Silence stays an empty array, with no CRC added to it.
        const QByteArray reply = collided              ? hex(replyText)
                                 : replyText.isEmpty() ? QByteArray()
                                                       : withCrc(replyText);
        // The clock advances before the call, so the first request arrives at 500 ms and the
        // second at 1000 ms. The flapping row depends on these times.
        const ModuleBus::Delivery delivery =
            bus.handle(withCrc(step.section(u'>', 0, 0)), ms += 500, line);
        QVERIFY2(sent(delivery) == spaced(reply),
                 qPrintable(QStringLiteral("%1: got [%2]").arg(step, sent(delivery))));
        // Checked on every step, so a lone reply wrongly marked as a collision fails too, even
        // when its bytes are right.
        QCOMPARE(delivery.collision, collided);
        if (collided)
            QVERIFY2(delivery.out.note.startsWith(QLatin1String("collision of stations ")),
                     qPrintable(delivery.out.note));
    }
}

void TestSimBus::collisions_data() {
    // Replies that start together, and what the line carries.
    QTest::addColumn<QStringList>("replies");
    QTest::addColumn<QString>("line");
    // Byte by byte: F0 & 3C is 30, 0F & 3C is 0C, and AA & 55 share no set bit, giving 00.
    QTest::newRow("a 0 bit from any of them wins")
        << QStringList{"F0 0F AA", "3C 3C 55"} << "30 0C 00";
    // Each position ANDs only the replies that still have a byte there. All three give 12 & FF &
    // 7E = 12, the first two give 34 & 0F = 04, and 77 88 comes from the second reply unchanged.
    QTest::newRow("the longer one goes on alone")
        << QStringList{"12 34", "FF 0F 77 88", "7E"} << "12 04 77 88";
    QTest::newRow("one reply goes out as it is")
        << QStringList{"01 83 02 C0 F1"} << "01 83 02 C0 F1";
}

void TestSimBus::collisions() {
    QFETCH(QStringList, replies);
    QFETCH(QString, line);
    QList<QByteArray> bytes;
    for (const QString& reply : replies)
        bytes << hex(reply);
    // collide works on plain byte arrays and needs no bus, which keeps stations, seeds and faults
    // out of this test.
    QCOMPARE(spaced(ModuleBus::collide(bytes)), line);
}

void TestSimBus::modulesHaveTheirOwnSeeds() {
    // The first module is the one a lone run with the same seed gives; the
    // next one that of the next seed. Their IDs and temperatures differ.
    ModuleBus bus = busOf({"--stations", "3,7", "--seed", "5"});
    ModuleBus first = busOf({"--station", "3", "--seed", "5"});
    // Station 7 is second on the list, so its lone twin takes seed 5 + 1 = 6. The seed follows the
    // place on the list, not the station number.
    ModuleBus second = busOf({"--station", "7", "--seed", "6"});
    const WireLine line{9600, false};
    // The station goes into the request as two hex digits, as in a frame; "what" holds the
    // register and the count, and the function is always 03.
    const auto read = [&](ModuleBus& on, int station, const QString& what, qint64 ms) {
        return sent(on.handle(
            withCrc(QStringLiteral("%1 03 %2").arg(station, 2, 16, QLatin1Char('0')).arg(what)), ms,
            line));
    };
    for (const QString& what : {QStringLiteral("00 21 00 01"), QStringLiteral("00 28 00 08"),
                                QStringLiteral("00 05 00 01")}) {
        // Both the shared bus and the lone modules get the same reads in the same order at the
        // same times, so that a reply depending on earlier reads or on the clock still has to
        // match.
        for (const qint64 ms : {0, 45'000, 600'000}) {
            const QString three = read(bus, 3, what, ms);
            const QString seven = read(bus, 7, what, ms);
            QCOMPARE(three, read(first, 3, what, ms));
            QCOMPARE(seven, read(second, 7, what, ms));
        }
    }
    // The index is the place on the station list: 0 is station 3 and 1 is station 7.
    QVERIFY(bus.module(0).randomId() != bus.module(1).randomId());
    // Over ten minutes the drifting temperatures differ somewhere (the eight
    // readings, after "SS 03 10 ").
    bool differ = false;
    // Time starts again at 0 although the bus was already read at 600 s, so the bus has to accept
    // a clock that goes back. The search ends at the first difference. The 9 skipped characters
    // are three header bytes, and 47 is 16 data bytes at three characters each less the last
    // space; address and CRC would differ anyway and prove nothing.
    for (qint64 ms = 0; ms <= 600'000 && !differ; ms += 10'000)
        differ = read(bus, 3, "00 28 00 08", ms).mid(9, 47) !=
                 read(bus, 7, "00 28 00 08", ms).mid(9, 47);
    QVERIFY(differ);
}

void TestSimBus::everyModuleReadsOffAndNoisy() {
    // Each module on the bus has the same sensor errors and noise level, its
    // noise drawn from its own seed: averaging 2000 reads, as a calibration
    // would, finds each channel's true temperature plus its error.
    ModuleBus bus = busOf({"--stations", "3,7", "--seed", "5", "--no-drift", "--fault", "CH4",
                           "--sensor-error", "CH2=1.5,CH5=-0.7", "--temp-noise", "0.2"});
    // In channel order, errors included. CH4 has the fault and must read -2048 every time.
    const QList<int> expected{253, 263, 261, -2048, 243, 227, 274, 245};
    constexpr int kReads = 2000;
    // Flat lists: eight values per read, so 16000 for each module.
    QList<QList<int>> readings; // per module, all reads in a row
    for (const int station : {3, 7}) {
        QList<int> values;
        QList<double> sums(8, 0);
        for (int read = 0; read < kReads; ++read) {
            // Every read is made at time 0 with drift off, so averaging can help only if the noise
            // is drawn anew for each read. The station is printed in decimal here, which matches
            // the hex of a frame only for stations below 10.
            const QByteArray reply = hex(sent(bus.handle(
                withCrc(QStringLiteral("%1 03 00 28 00 08").arg(station, 2, 10, QLatin1Char('0'))),
                0, WireLine{9600, false})));
            // Three header bytes, 16 data bytes and 2 CRC bytes. QCOMPARE leaves the test on a
            // mismatch, so the indexing below, up to byte 18, never goes past the end of a short
            // or missing reply.
            QCOMPARE(reply.size(), 21);
            for (int channel = 0; channel < 8; ++channel) {
                // High byte first. The cast to qint16 restores the sign: F8 00 is 63488 unsigned
                // and becomes -2048. The quint8 casts keep a byte above 7F from being extended
                // with its sign.
                const int value =
                    qint16(quint8(reply[3 + 2 * channel]) << 8 | quint8(reply[4 + 2 * channel]));
                // The faulted channel has to be exact, so neither noise nor a sensor error may
                // reach it; the others may stray by 2 in a single read.
                if (channel == 3)
                    QCOMPARE(value, -2048);
                else
                    QVERIFY2(qAbs(value - expected[channel]) <= 2,
                             qPrintable(QStringLiteral("station %1 CH%2: %3")
                                            .arg(station)
                                            .arg(channel + 1)
                                            .arg(value)));
                sums[channel] += value;
                values << value;
            }
        }
        // The mean is held ten times tighter than a single reading. A noise source with a bias
        // could pass the check on each read but would fail here.
        for (int channel = 0; channel < 8; ++channel)
            QVERIFY2(qAbs(sums[channel] / kReads - expected[channel]) < 0.2,
                     qPrintable(QStringLiteral("station %1 CH%2: mean %3")
                                    .arg(station)
                                    .arg(channel + 1)
                                    .arg(sums[channel] / kReads)));
        readings << values;
    }
    // Both modules have the same expected values, so only the noise can set the two lists apart. A
    // shared seed would be expected to make them equal.
    QVERIFY(readings[0] != readings[1]);
}

void TestSimBus::flapping_data() {
    // Station 2 of 2 and 3 with --flap 2:5, ms after start: it answers for
    // 5 s, is silent for 5 s, answers again, and so on.
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<bool>("answers");
    // The rows sit on both sides of each change. Counting whole spells of 5 s from the start, the
    // module answers in the even ones: 4999 / 5000 is 0, 5000 / 5000 is 1, 10000 / 5000 is 2. The
    // first ms of a spell already belongs to it.
    QTest::newRow("at the start") << qint64(0) << true;
    QTest::newRow("just before 5 s") << qint64(4'999) << true;
    QTest::newRow("at 5 s") << qint64(5'000) << false;
    QTest::newRow("just before 10 s") << qint64(9'999) << false;
    QTest::newRow("at 10 s") << qint64(10'000) << true;
    QTest::newRow("just before 15 s") << qint64(14'999) << true;
    QTest::newRow("at 15 s") << qint64(15'000) << false;
}

void TestSimBus::flapping() {
    QFETCH(qint64, ms);
    QFETCH(bool, answers);
    // Each row has a fresh bus and first uses it at the row's own time, so the spells must be
    // counted from time 0 and not from the first request.
    ModuleBus bus = busOf({"--seed", "1", "--no-drift", "--stations", "2,3", "--flap", "2:5"});
    const auto reply = [&](const QString& request, qint64 at) {
        return sent(bus.handle(withCrc(request), at, WireLine{9600, false}));
    };
    // Turns the reply of an answering module into what this row expects, which is nothing during a
    // silent spell.
    const auto answer = [&](const QString& frame) {
        return answers ? spaced(withCrc(frame)) : QString();
    };
    // Station 3 has no flap entry and must answer in every row, also while station 2 is silent.
    QCOMPARE(reply("03 03 00 01 00 01", ms), spaced(withCrc("03 03 02 00 03")));
    QCOMPARE(reply("02 03 00 01 00 01", ms), answer("02 03 02 00 02"));
    QCOMPARE(reply("02 06 01 F4 00 7F", ms), answer("02 06 01 F4 00 7F"));
    // A write heard while silent is not carried out: 5 s on, when the module
    // answers again, its CH1 offset is still 0.
    QCOMPARE(reply("02 03 01 F4 00 01", answers ? ms : ms + 5'000),
             spaced(withCrc(answers ? "02 03 02 00 7F" : "02 03 02 00 00")));
}

void TestSimBus::stationLists_data() {
    // The modules velkor-sim runs, ascending, or "error: " and what the
    // message must say.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("stations");
    QTest::newRow("default") << QStringList{} << "1";
    QTest::newRow("--station") << QStringList{"--station", "247"} << "247";
    QTest::newRow("two") << QStringList{"--stations", "3,7"} << "3,7";
    QTest::newRow("in any order, with spaces") << QStringList{"--stations", " 7 , 3"} << "3,7";
    QTest::newRow("ranges") << QStringList{"--stations", "1-4,9"} << "1,2,3,4,9";
    QTest::newRow("a range of one") << QStringList{"--stations", "5-5,247"} << "5,247";
    // 216 to 247 is exactly 32 stations, the most a list may hold; the next row has 32 + 1.
    QTest::newRow("32 modules") << QStringList{"--stations", "216-247"}
                                << "216,217,218,219,220,221,222,223,224,225,226,227,228,229,230,"
                                   "231,232,233,234,235,236,237,238,239,240,241,242,243,244,245,"
                                   "246,247";
    QTest::newRow("33 modules") << QStringList{"--stations", "1-32,40"} << "error: at most 32";
    QTest::newRow("a station twice")
        << QStringList{"--stations", "3,7,3"} << "error: station 3 twice";
    // Stations 3 and 4 are both doubled; the message names the first one met.
    QTest::newRow("overlapping ranges")
        << QStringList{"--stations", "1-4,3-6"} << "error: station 3 twice";
    QTest::newRow("station 0") << QStringList{"--stations", "0,3"} << "error: '0'";
    // The message quotes the whole item as typed, not just the number that is out of range. For an
    // empty place between commas the quotes are empty.
    QTest::newRow("station 248") << QStringList{"--stations", "240-248"} << "error: '240-248'";
    QTest::newRow("a range backwards") << QStringList{"--stations", "4-1"} << "error: '4-1'";
    QTest::newRow("an open range") << QStringList{"--stations", "3-"} << "error: '3-'";
    QTest::newRow("an empty place") << QStringList{"--stations", "3,,7"} << "error: ''";
    QTest::newRow("not a number") << QStringList{"--stations", "3,seven"} << "error: 'seven'";
    QTest::newRow("with --station") << QStringList{"--station", "3", "--stations", "3,7"}
                                    << "error: --station and --stations cannot go together";
    QTest::newRow("with --station, either order")
        << QStringList{"--stations", "3,7", "--station", "1"}
        << "error: --station and --stations cannot go together";
}

void TestSimBus::stationLists() {
    QFETCH(QStringList, args);
    QFETCH(QString, stations);
    // Parsed directly and not through optionsOf, because a refusal is an expected outcome here.
    const ParsedOptions parsed = parseSimOptions(QStringList{"velkor-sim", "--seed", "1"} + args);
    if (stations.startsWith(QLatin1String("error: "))) {
        QCOMPARE(parsed.outcome, ParsedOptions::Outcome::Error);
        // "error: " is 7 characters long; the rest need only occur somewhere in the message, so
        // the rows can give just the telling part.
        QVERIFY2(parsed.text.contains(stations.mid(7)), qPrintable(parsed.text));
        QVERIFY(!parsed.text.contains(u'\n'));
        return;
    }
    QCOMPARE(parsed.outcome, ParsedOptions::Outcome::Run);
    QStringList got;
    for (const quint8 station : parsed.options.stations)
        got << QString::number(station);
    QCOMPARE(got.join(u','), stations);
    // The list is ascending, so the module setup takes the lowest station, whatever order was
    // typed: "7 , 3" gives 3.
    QCOMPARE(parsed.options.module.station, parsed.options.stations.first());
}

void TestSimBus::jigNeverRepeatsARandomId() {
    // Two successive seeds whose modules would have one ID: the second module
    // plugged in skips to the next seed, so that the session's dumps stay
    // apart (a one in 65536 chance for any two modules).
    const auto idOf = [](quint64 seed) {
        // Everything but the seed stays at its default. The comparison with the plugged module
        // further down holds only because the ID depends on the seed and not on the other options
        // used here.
        ModuleSetup setup;
        setup.seed = seed;
        return ModuleEngine(setup).randomId();
    };
    quint64 seed = 0;
    // Searching for the pair, instead of writing a seed down, keeps the test valid if the way IDs
    // are drawn changes. At one chance in 65536 per pair, the loop may build many thousands of
    // engines before it ends.
    while (idOf(seed) != idOf(seed + 1))
        ++seed;
    const SimOptions options = optionsOf({"--hot-swap", "--seed", QString::number(seed)});
    QVERIFY(options.jig);
    ModuleBus bus(options.module, options.stations, options.faults);
    ModuleJig jig(bus, options.module, *options.jig);
    QVERIFY(jig.plug().changed);
    const quint16 first = bus.module(0).randomId();
    QCOMPARE(first, idOf(seed));
    QVERIFY(jig.takeOut().changed);
    QVERIFY(jig.plug().changed);
    // The first module used seed; seed + 1 would repeat its ID and is passed over. Expecting
    // exactly seed + 2 also relies on that seed giving a different ID.
    QCOMPARE(bus.module(0).seed(), seed + 2);
    QVERIFY(bus.module(0).randomId() != first);
}

void TestSimBus::turnarounds_data() {
    // Each line of a script is "REQUEST > MS": a frame without CRC, and the
    // turnaround its reply waits, or "-" when nobody answers. Or, refused,
    // what the message says.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QString>("refused"); // empty: accepted
    const QString two = QStringLiteral("02 03 00 01 00 01 > ");
    const QString three = QStringLiteral("03 03 00 01 00 01 > ");
    const QString five = QStringLiteral("05 03 00 01 00 01 > ");
    // runs and refused each fill the column that the other leaves empty; the test tells the two
    // kinds of row apart by whether the message is empty.
    const auto runs = [](const char* name, const QStringList& args, const QStringList& script) {
        QTest::newRow(name) << args << script << QString();
    };
    const auto refused = [](const char* name, const QStringList& args, const QString& message) {
        QTest::newRow(name) << args << QStringList() << message;
    };

    runs("no time given", {"--stations", "2,3"}, {two + "0", three + "0"});
    runs("one time for every module", {"--stations", "2,3", "--turnaround", "40"},
         {two + "40", three + "40"});
    runs("each station its own", {"--stations", "2,3", "--turnaround", "2:100,3:40"},
         {two + "100", three + "40", five + "-"});
    // A bare number covers the stations that have no entry of their own, wherever it stands in the
    // list, and spaces around items are ignored.
    runs("one for some, another for the rest", {"--stations", "2,3,5", "--turnaround", " 5:7 , 40"},
         {two + "40", three + "40", five + "7"});
    runs("the stations not named wait none", {"--stations", "2,3", "--reply-delay", "3:250"},
         {two + "0", three + "250"});
    runs("the lists of repeated options together",
         {"--stations", "2,3", "--turnaround", "2:100", "--turnaround", "3:40"},
         {two + "100", three + "40"});
    // The joined reply begins when its first sender does: the smaller of 100 and 40.
    runs("a collision starts with the quickest",
         {"--stations", "2,3", "--turnaround", "2:100,3:40"}, {"00 03 00 01 00 01 > 40"});
    // The write is answered at the old address, the read at the new one.
    runs("a module keeps its time at a new address", {"--station", "2", "--turnaround", "2:100"},
         {"02 06 00 01 00 09 > 100", "09 03 00 01 00 01 > 100", two + "-"});
    // A jig's modules can take a bare time, while a time for one station is refused together with
    // --hot-swap, as the last row shows.
    runs("a jig's modules take the one time", {"--hot-swap", "--reply-delay", "60"},
         {"01 03 00 01 00 01 > 60"});

    const QString badItem = QStringLiteral(
        "--turnaround must be milliseconds from 0 to 10000 for every module, or <station>:<ms> "
        "for one, in a comma list, e.g. 40 or 2:100,3:40, not '%1'.");
    refused("over 10 s", {"--turnaround", "10001"}, badItem.arg("10001"));
    refused("a station's time over 10 s", {"--turnaround", "1:10001"}, badItem.arg("1:10001"));
    refused("a negative delay for a station", {"--reply-delay", "1:-5"}, "--reply-delay must be");
    refused("a station that is no number", {"--turnaround", "one:40"}, badItem.arg("one:40"));
    refused("a station without a time", {"--turnaround", "1:"}, badItem.arg("1:"));
    refused("two colons", {"--turnaround", "1:2:3"}, badItem.arg("1:2:3"));
    // The comma at the end leaves an empty second item, which is refused and not dropped.
    refused("an empty place", {"--turnaround", "40,"}, badItem.arg(""));
    refused("a station off the bus", {"--stations", "2,3", "--turnaround", "4:100"},
            "--turnaround names station 4, but the modules are at 2, 3.");
    // Repeated options are joined into one list before duplicates are looked for, so the later 50
    // does not replace the 100.
    refused("a station twice",
            {"--stations", "2,3", "--turnaround", "2:100", "--turnaround", "2:50"},
            "--turnaround gives station 2 twice.");
    refused("every module twice", {"--turnaround", "40,50"},
            "--turnaround gives the time of every module twice: 40 and 50.");
    refused("both options", {"--turnaround", "40", "--reply-delay", "40"},
            "--reply-delay and --turnaround cannot go together");
    refused("a station's own on the jig", {"--hot-swap", "--turnaround", "1:40"},
            "--hot-swap and --turnaround <station>:<ms> cannot go together");
}

void TestSimBus::turnarounds() {
    QFETCH(QStringList, args);
    QFETCH(QStringList, script);
    QFETCH(QString, refused);
    const ParsedOptions parsed =
        parseSimOptions(QStringList{"velkor-sim", "--seed", "1", "--no-drift"} + args);
    if (!refused.isEmpty()) {
        QCOMPARE(parsed.outcome, ParsedOptions::Outcome::Error);
        QVERIFY2(parsed.text.contains(refused), qPrintable(parsed.text));
        return;
    }
    QVERIFY2(parsed.outcome == ParsedOptions::Outcome::Run, qPrintable(parsed.text));
    const SimOptions& options = parsed.options;
    ModuleBus bus(options.module, options.stations, options.faults, options.turnaroundsMs);
    // Declared after the bus it works on, so it is destroyed first. Without --hot-swap it stays
    // empty; with it, a module has to be plugged in before the script can get an answer.
    std::optional<ModuleJig> jig;
    if (options.jig) {
        jig.emplace(bus, options.module, *options.jig);
        QVERIFY(jig->plug().changed);
    }
    qint64 ms = 0;
    for (const QString& step : script) {
        const ModuleBus::Delivery delivery =
            bus.handle(withCrc(step.section(u'>', 0, 0)), ms += 500, WireLine{9600, false});
        // Silence is read from the missing bursts, since a turnaround of 0 is also a valid time
        // for a real reply.
        const QString got = delivery.out.bursts.isEmpty() ? QStringLiteral("-")
                                                          : QString::number(delivery.turnaroundMs);
        // Rebuilds the step with the measured time and compares whole lines, so a failure shows
        // the request as well. The request part keeps its trailing space, so a script line must be
        // written with exactly one space after the ">".
        QCOMPARE(step.section(u'>', 0, 0) + "> " + got, step);
    }
}

void TestSimBus::lateReplies_data() {
    // Reads of the stations in turn, and how each reply goes out: "." in
    // time, "L" --late-ms late, "-" nobody answers.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("stations");
    QTest::addColumn<QString>("replies");
    const QStringList late{"--late-every", "2", "--late-ms", "500"};

    // Replies 3 and 6 of the seven are late: the count starts at 1 and goes on past each late
    // reply.
    QTest::newRow("every third reply")
        << QStringList{"--late-every", "3", "--late-ms", "500"} << "1 1 1 1 1 1 1"
        << "..L..L.";
    QTest::newRow("every reply") << QStringList{"--late-every", "1", "--late-ms", "20"} << "1 1 1"
                                 << "LLL";
    // Only the four answered reads count: the second and fourth of those are late, though they are
    // requests 3 and 7.
    QTest::newRow("requests nobody answers do not count") << late << "1 5 1 5 5 1 1"
                                                          << ".-L--.L";
    // Counted per module it would be "..LL.".
    QTest::newRow("counted over the whole bus")
        << QStringList{"--stations", "3,7"} + late << "3 7 7 3 3"
        << ".L.L.";
    // If each module's share of a collision counted, the first collision would already hold reply
    // 2 and be late.
    QTest::newRow("a collision is one reply") << QStringList{"--stations", "3,7"} + late << "0 0 3"
                                              << ".L.";
    QTest::newRow("replies another fault spoils count")
        << QStringList{"--noise"} + late << "1 1 1 1"
        << ".L.L";
    QTest::newRow("no reply while silent") << QStringList{"--station", "2"} + late << "1 2 2 1 2"
                                           << "-.L-.";
}

void TestSimBus::lateReplies() {
    QFETCH(QStringList, args);
    QFETCH(QString, stations);
    QFETCH(QString, replies);
    const SimOptions options = optionsOf(QStringList{"--seed", "1", "--no-drift"} + args);
    // Zero means that no reply is made late. As optionsOf only warns, this check stops a row whose
    // arguments were refused before it tests nothing.
    QVERIFY(options.faults.lateEvery > 0);
    ModuleBus bus(options.module, options.stations, options.faults, options.turnaroundsMs);
    // The same bus without lateness, for the bytes a late reply must keep.
    FaultOptions onTime = options.faults;
    // Only the lateness is turned off; seed, stations, other faults and turnarounds stay equal, so
    // noise must fall the same way on both buses.
    onTime.lateEvery = 0;
    ModuleBus twin(options.module, options.stations, onTime, options.turnaroundsMs);
    QString got;
    qint64 ms = 0;
    for (const QString& station : stations.split(u' ')) {
        const QByteArray request =
            withCrc(QStringLiteral("%1 03 00 01 00 01").arg(station.toInt(), 2, 16, QChar(u'0')));
        const ModuleBus::Delivery delivery = bus.handle(request, ms += 500, WireLine{9600, false});
        // ms was already advanced by the call above, so the twin hears the request at the same
        // moment.
        const ModuleBus::Delivery expected = twin.handle(request, ms, WireLine{9600, false});
        QCOMPARE(sent(delivery), sent(expected));
        // Lateness is reported apart from the turnaround, in lateMs, and must not be added to it.
        QCOMPARE(delivery.turnaroundMs, expected.turnaroundMs);
        // Silence is tested first, because an unanswered request is neither in time nor late.
        if (delivery.out.bursts.isEmpty()) {
            got += u'-';
        } else if (delivery.out.lateMs == 0) {
            got += u'.';
        } else {
            QCOMPARE(delivery.out.lateMs, options.faults.lateMs);
            // The note must name the option even when another fault, such as noise, struck the
            // same reply.
            QVERIFY2(delivery.out.note.contains(QLatin1String("--late-every")),
                     qPrintable(delivery.out.note));
            got += u'L';
        }
    }
    QCOMPARE(got, replies);
}

// Runs without a Qt application object, so the code under test must not need an event loop. The
// moc file is included below because the Q_OBJECT class is defined in this source file and not in
// a header.
QTEST_APPLESS_MAIN(TestSimBus)
#include "test_sim_bus.moc"
