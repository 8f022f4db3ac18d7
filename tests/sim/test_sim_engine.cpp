// The module engine, its reply faults and the request framer, driven with
// byte arrays and a clock of the test's choosing, and the fault options.
#include "framebytes.h"
#include "framecodec.h"
#include "modulebus.h"
#include "moduleengine.h"
#include "replyfaults.h"
#include "requestframer.h"
#include "simoptions.h"

#include <QMap>
#include <QSet>
#include <QTest>

#include <cmath>

using namespace ModuleRegisters;

namespace {

// BuildFrame adds the CRC and returns an optional. A text it turns down becomes an empty array
// here, so callers need not check.
QByteArray frame(const QString& textWithoutCrc) {
    return FrameCodec::BuildFrame(textWithoutCrc).value_or(QByteArray());
}

// 0x01F4 -> "01 F4"
QString hexWord(int value) {
    // The masks make this work for negative values too: -100 gives FF 9C, its 16-bit two's
    // complement.
    return QStringLiteral("%1 %2")
        .arg((value >> 8) & 0xFF, 2, 16, QLatin1Char('0'))
        .arg(value & 0xFF, 2, 16, QLatin1Char('0'));
}

// The set-up for tests that expect exact values: without drift a channel reads its base at any
// moment, and the fixed seed makes the random IDs repeat.
ModuleSetup steady() {
    ModuleSetup setup;
    setup.drift = false;
    setup.seed = 1;
    return setup;
}

// The value of one register read through the protocol, or -1 for an exception.
int readBack(ModuleEngine& engine, quint16 address, qint64 ms = 0) {
    // Asks station 01, so it gets no answer once a test has changed the address. A good reply has
    // 7 bytes: address, function, byte count, two of data and two of CRC. An exception has 5 and
    // silence none, and both give -1. The value is unsigned, so callers cast signed registers to
    // qint16.
    const QByteArray reply =
        engine.answer(frame(QStringLiteral("01 03 %1 00 01").arg(hexWord(address))), ms).reply;
    if (reply.size() != 7)
        return -1;
    return quint8(reply[3]) << 8 | quint8(reply[4]);
}

// CH1..CH8 as one read at station 0 reports them, in signed tenths.
QList<int> temperatures(ModuleEngine& engine, qint64 ms = 0) {
    // Station 0 reaches the module whatever its own address is.
    const QByteArray reply = engine.answer(frame(QStringLiteral("00 03 00 28 00 08")), ms).reply;
    QList<int> values;
    // The data starts behind three header bytes, and the loop stops short of the CRC: with 21
    // bytes the last word is at 17, as 19 + 2 is not below 21. An exception of 5 bytes gives an
    // empty list, so callers check the size before they index.
    for (qsizetype at = 3; at + 2 < reply.size(); at += 2)
        values << int(qint16(quint8(reply[at]) << 8 | quint8(reply[at + 1])));
    return values;
}

// The module velkor-sim's command line sets up, seed 1 unless told.
ModuleSetup setupOf(const QStringList& args, quint64 seed = 1) {
    // The parser gets the program's name first, as in a real argument list. A refused line is
    // reported as a warning and the function still returns a set-up, so look for that warning when
    // a test fails oddly.
    const ParsedOptions parsed = parseSimOptions(QStringList{"velkor-sim"} + args);
    if (parsed.outcome != ParsedOptions::Outcome::Run)
        qWarning("refused: %s", qPrintable(parsed.text));
    ModuleSetup setup = parsed.options.module;
    // Set after parsing, so the seed argument wins over whatever the parsed options hold.
    setup.seed = seed;
    return setup;
}

// What 5000 reads of every channel at one moment get on top of the readings
// without noise: ms never changes, so only a draw per read can vary them.
// Broken channels go to broken instead.
QList<int> noiseOf(const ModuleSetup& setup, QList<int>* broken = nullptr) {
    // The reference is the same set-up with its noise taken out. Base, sensor error and drift at
    // moment 0 are in both readings, so the subtraction below leaves the noise alone.
    ModuleSetup quietSetup = setup;
    quietSetup.noiseTenths = 0;
    ModuleEngine quiet(quietSetup);
    const QList<int> truth = temperatures(quiet);
    ModuleEngine noisy(setup);
    QList<int> noise;
    // Values are collected read by read and, within a read, from CH1 to CH8. Two lists are thus
    // equal when the draws agree in order as well as in number.
    for (int read = 0; read < 5000; ++read) {
        const QList<int> values = temperatures(noisy);
        for (qsizetype channel = 0; channel < values.size(); ++channel) {
            // A broken channel shows a fixed error value, so subtracting the reference would tell
            // nothing about noise. Callers that pass no list have these values dropped.
            if (setup.faulty[size_t(channel)]) {
                if (broken)
                    *broken << values[channel];
            } else {
                noise << values[channel] - truth[channel];
            }
        }
    }
    return noise;
}

// The fault options as velkor-sim's command line gives them.
FaultOptions faultsOf(const QStringList& args) {
    // Like setupOf, a refused line gives a warning here and not a failure.
    const ParsedOptions parsed = parseSimOptions(QStringList{"velkor-sim", "--seed", "1"} + args);
    if (parsed.outcome != ParsedOptions::Outcome::Run)
        qWarning("refused: %s", qPrintable(parsed.text));
    return parsed.options.faults;
}

// The default module alone on a bus with faults, heard on its own line.
struct LoneModule {
    explicit LoneModule(const QStringList& faults, quint64 seed = 1)
        : bus(withSeed(seed), {1}, faultsOf(faults)) {}

    // Static because the constructor calls it while bus, the one member, is still being made.
    static ModuleSetup withSeed(quint64 seed) {
        ModuleSetup setup = steady();
        setup.seed = seed;
        return setup;
    }

    ReplyFaults::Outgoing send(const QByteArray& request) {
        // Each request comes at moment 0 on a 9600 bit/s line, the rate the default module starts
        // with. Just the outgoing bytes are handed back.
        return bus.handle(request, 0, WireLine{9600, false}).out;
    }

    ModuleBus bus;
};

// Whether bytes fit a burst written as hex, "random N" or "random N-M".
bool fits(const QByteArray& bytes, const QString& burst) {
    // Both sides go through spaced(), so the spacing and letter case of the table do not matter.
    if (!burst.startsWith(QLatin1String("random ")))
        return spaced(bytes) == spaced(QByteArray::fromHex(burst.toLatin1()));
    // Behind "random " stands the length: 1-32 gives 1 and 32, while a lone 50 is both the least
    // and the most. Random bytes are judged by their number alone.
    const QString range = burst.mid(7);
    const qsizetype least = range.section(u'-', 0, 0).toInt();
    const qsizetype most = range.contains(u'-') ? range.section(u'-', 1).toInt() : least;
    return bytes.size() >= least && bytes.size() <= most;
}

} // namespace

// Each test builds its own engine, bus or framer, as these keep state from one request to the
// next: written registers, the random sequence, half a request. Time is a number handed in with
// the request, so an hour passes without waiting. The tests rise from the bare engine through
// sensor error and noise to the framer and the faulted bus, and end with how fault options are
// parsed and described.
class TestSimEngine : public QObject {
    Q_OBJECT
private slots:
    void registers_data();
    void registers();
    void readsLieInsideTheMap_data();
    void readsLieInsideTheMap();
    void restart_data();
    void restart();
    void lineAfterRestart_data();
    void lineAfterRestart();
    void seedRepeatsTheModule();
    void driftIsSlowAndBounded();
    void readingIsTruePlusErrorPlusOffset_data();
    void readingIsTruePlusErrorPlusOffset();
    void sensorErrorRidesOnTheDrift();
    void temperatureNoise_data();
    void temperatureNoise();
    void noiseLeavesTheRestOfTheSeedAlone();
    void readingOptions_data();
    void readingOptions();
    void framing_data();
    void framing();
    void faultedReplies_data();
    void faultedReplies();
    void floodAnswersTheFirstHeardRequestOnly();
    void noiseIsShortGarbageRepeatedBySeed();
    void lineNoiseGoesBeforeSomeReplies_data();
    void lineNoiseGoesBeforeSomeReplies();
    void faultPairs_data();
    void faultPairs();
    void faultValues_data();
    void faultValues();
};

void TestSimEngine::registers_data() {
    // Every register the console touches: its value at start (default set-up,
    // no drift), a value a write must take (-1: read-only, refused with 02)
    // and one it must refuse with 03 (-1: none).
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("initial");
    QTest::addColumn<int>("accepted");
    QTest::addColumn<int>("refused");
    QTest::newRow("0x0000 reserved") << 0x0000 << 0 << -1 << -1;
    // 247 is the highest station address in Modbus, so 248 is the first value refused.
    QTest::newRow("station address") << 0x0001 << 1 << 247 << 248;
    QTest::newRow("0x0002 reserved") << 0x0002 << 0 << -1 << -1;
    // Index 5 is 9600 bit/s, the rate at start. The list ends with 11, 115200.
    QTest::newRow("rate index") << 0x0003 << 5 << 11 << 12;
    QTest::newRow("0x0004 reserved") << 0x0004 << 0 << -1 << -1;
    QTest::newRow("module temperature") << 0x0005 << 315 << -1 << -1;
    QTest::newRow("stop bits") << 0x0022 << 0 << 2 << 3;
    QTest::newRow("parity") << 0x0023 << 0 << 2 << 3;
    QTest::newRow("CH1 temperature") << 0x0028 << 253 << -1 << -1;
    QTest::newRow("CH8 temperature") << 0x002F << 245 << -1 << -1;
    // Offsets are signed 16-bit tenths and no value is refused: 0xF800 is -2048, and 0x7FFF below
    // is 32767.
    QTest::newRow("CH1 offset") << 0x01F4 << 0 << 0xF800 << -1;
    QTest::newRow("CH8 offset") << 0x01FB << 0 << 0x7FFF << -1;
    QTest::newRow("CH1 sensor type") << 0x0258 << 0 << 1 << 2;
    QTest::newRow("CH8 sensor type") << 0x025F << 0 << 1 << 0xFF;
}

void TestSimEngine::registers() {
    QFETCH(int, address);
    QFETCH(int, initial);
    QFETCH(int, accepted);
    QFETCH(int, refused);
    ModuleEngine engine(steady());
    QCOMPARE(readBack(engine, quint16(address)), initial);

    // Written at station 0: carried out and echoed with the module's own address.
    const auto write = [&](int value) {
        // Hands back the reply as text, so a mismatch prints both frames in full.
        return spaced(
            engine
                .answer(frame(QStringLiteral("00 06 %1 %2").arg(hexWord(address), hexWord(value))),
                        0)
                .reply);
    };
    const auto reply = [&](const QString& text) { return spaced(frame("01 " + text)); };
    // The function comes back with its top bit set, 06 as 86, followed by the code: 02 for a
    // register that cannot be written, 03 further down for a value it does not take. The read
    // after each shows that nothing was changed.
    if (accepted < 0) {
        QCOMPARE(write(1), reply("86 02"));
        QCOMPARE(readBack(engine, quint16(address)), initial);
        return;
    }
    // The refused value goes first, while the register still holds its initial one, so that the
    // read behind it can expect initial.
    if (refused >= 0) {
        QCOMPARE(write(refused), reply("86 03"));
        QCOMPARE(readBack(engine, quint16(address)), initial);
    }
    // For the station address too the echo carries the old address 01, although the new one is in
    // force right after.
    QCOMPARE(write(accepted),
             reply(QStringLiteral("06 %1 %2").arg(hexWord(address), hexWord(accepted))));
    // readBack asks station 01, which is gone after this write, so the engine itself is asked for
    // its address.
    if (address == kStationAddress)
        QCOMPARE(engine.station(), quint8(accepted)); // station 01 no longer answers
    else
        QCOMPARE(readBack(engine, quint16(address)), accepted);
}

void TestSimEngine::readsLieInsideTheMap_data() {
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("answered");
    QTest::newRow("probe, 0x0000 x5") << 0x0000 << 5 << true;
    // Six registers from 0x0000 end at 0x0005. A seventh would need 0x0006, which is not in the
    // map, and then the whole read is refused.
    QTest::newRow("0x0000 x6 ends at the module temperature") << 0x0000 << 6 << true;
    QTest::newRow("0x0000 x7 runs past it") << 0x0000 << 7 << false;
    QTest::newRow("0x0021 x3") << 0x0021 << 3 << true;
    QTest::newRow("0x0024 between the registers") << 0x0024 << 1 << false;
    QTest::newRow("restart reads") << 0x0025 << 1 << true;
    QTest::newRow("0x0027 just before CH1") << 0x0027 << 1 << false;
    QTest::newRow("temperatures x8") << 0x0028 << 8 << true;
    QTest::newRow("temperatures x9") << 0x0028 << 9 << false;
    QTest::newRow("offsets x8") << 0x01F4 << 8 << true;
    // The second register, 0x01F4, exists, but one missing register is enough to refuse the read.
    QTest::newRow("0x01F3 before the offsets") << 0x01F3 << 2 << false;
    QTest::newRow("sensor types x8") << 0x0258 << 8 << true;
    QTest::newRow("0x025F x2 past the last") << 0x025F << 2 << false;
    // In 16 bits 0xFFFF + 2 wraps to 0x0001, an address inside the map. The end of a read
    // therefore has to be worked out in a wider type.
    QTest::newRow("0xFFFF x2 wraps round") << 0xFFFF << 2 << false;
}

void TestSimEngine::readsLieInsideTheMap() {
    QFETCH(int, start);
    QFETCH(int, count);
    QFETCH(bool, answered);
    ModuleEngine engine(steady());
    const QByteArray reply =
        engine.answer(frame(QStringLiteral("01 03 %1 %2").arg(hexWord(start), hexWord(count))), 0)
            .reply;
    if (answered) {
        // Around the data are 3 header bytes and 2 of CRC, so 8 registers make 21 bytes.
        QCOMPARE(reply.size(), 5 + 2 * count);
        QCOMPARE(quint8(reply[2]), quint8(2 * count));
    } else {
        QCOMPARE(spaced(reply), spaced(frame(QStringLiteral("01 83 02"))));
    }
}

void TestSimEngine::restart_data() {
    QTest::addColumn<int>("baudIndex");
    QTest::addColumn<int>("stopIndex");
    QTest::addColumn<int>("rateAfter");
    QTest::addColumn<bool>("twoStopBitsAfter");
    QTest::newRow("19200, 1 stop bit") << 6 << 0 << 19200 << false;
    QTest::newRow("1200, 1.5 stop bits heard as 2") << 2 << 1 << 1200 << true;
    QTest::newRow("43000, 2 stop bits") << 8 << 2 << 43000 << true;
    QTest::newRow("115200") << 11 << 0 << 115200 << false;
    // Positions 0 and 1 of the rate list name no usable rate. The registers take them, but a
    // restart stays at the old 9600.
    QTest::newRow("index 0 keeps the rate") << 0 << 0 << 9600 << false;
    QTest::newRow("index 1 keeps the rate") << 1 << 2 << 9600 << true;
}

void TestSimEngine::restart() {
    QFETCH(int, baudIndex);
    QFETCH(int, stopIndex);
    QFETCH(int, rateAfter);
    QFETCH(bool, twoStopBitsAfter);
    ModuleEngine engine(steady());
    const quint16 id = engine.randomId();
    // The ID and the rate are noted before any write, as the points the restart is measured
    // against.
    QCOMPARE(engine.line().rate, 9600);

    // The registers take the values at once, the line only at the restart.
    QVERIFY(!engine.answer(frame("01 06 00 03 " + hexWord(baudIndex)), 0).reply.isEmpty());
    QVERIFY(!engine.answer(frame("01 06 00 22 " + hexWord(stopIndex)), 0).reply.isEmpty());
    QVERIFY(!engine.answer(frame(QStringLiteral("01 06 00 23 00 02")), 0).reply.isEmpty());
    QCOMPARE(engine.line().rate, 9600);
    QVERIFY(!engine.line().twoStopBits());

    // A wrong code is refused as a bad value and must change nothing: no restart is reported and
    // the ID stays.
    const ModuleEngine::Answer wrong = engine.answer(frame(QStringLiteral("01 06 00 25 00 01")), 0);
    QCOMPARE(spaced(wrong.reply), spaced(frame(QStringLiteral("01 86 03"))));
    QVERIFY(!wrong.restarted);
    QCOMPARE(engine.randomId(), id);

    const QByteArray code = frame("01 06 00 25 " + hexWord(kRestartCode));
    // The code is echoed like an ordinary write, and the restarted flag tells the caller that the
    // line has changed.
    const ModuleEngine::Answer restarted = engine.answer(code, 0);
    QCOMPARE(spaced(restarted.reply), spaced(code));
    QVERIFY(restarted.restarted);
    QCOMPARE(engine.line().rate, rateAfter);
    QCOMPARE(engine.line().twoStopBits(), twoStopBitsAfter);
    QCOMPARE(engine.line().parityIndex, quint16(2));
    // A restart draws a new ID. With a fixed seed the two IDs are the same in each test run, so
    // this cannot fail by chance.
    QVERIFY(engine.randomId() != id);
    // The register keeps what was written even where the line ignored it: index 0 reads back as 0
    // while the line runs at 9600.
    QCOMPARE(readBack(engine, kBaudIndex), baudIndex);
}

void TestSimEngine::lineAfterRestart_data() {
    QTest::addColumn<int>("baudIndex");
    QTest::addColumn<int>("stopCode");
    QTest::addColumn<int>("parityCode");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("stopIndex");
    QTest::addColumn<int>("parityIndex");
    QTest::addColumn<bool>("twoStopBits");
    // From 9600 bit/s, two stop bits, odd parity.
    QTest::newRow("19200, 1 stop bit, even") << 6 << 0 << 2 << 19200 << 0 << 2 << false;
    QTest::newRow("115200, 1.5 stop bits heard as two") << 11 << 1 << 0 << 115200 << 1 << 0 << true;
    QTest::newRow("position 0 keeps the rate") << 0 << 0 << 0 << 9600 << 0 << 0 << false;
    QTest::newRow("position 1 keeps the rate") << 1 << 1 << 2 << 9600 << 1 << 2 << true;
    // The engine refuses 12 when it is written, so this and the codes below can be tried on
    // LineSettings alone, without the registers.
    QTest::newRow("past the list keeps the rate") << 12 << 0 << 1 << 9600 << 0 << 1 << false;
    // Each setting is judged by itself: the rate moves to 38400 and the parity to 0, while the
    // unknown stop code leaves stop index 2.
    QTest::newRow("stop code 3 keeps the stop bits") << 7 << 3 << 0 << 38400 << 2 << 0 << true;
    QTest::newRow("parity code 3 keeps the parity") << 4 << 0 << 3 << 4800 << 0 << 1 << false;
    QTest::newRow("nothing defined keeps it all")
        << 0xFFFF << 0xFFFF << 0xFFFF << 9600 << 2 << 1 << true;
}

void TestSimEngine::lineAfterRestart() {
    QFETCH(int, baudIndex);
    QFETCH(int, stopCode);
    QFETCH(int, parityCode);
    QFETCH(int, rate);
    QFETCH(int, stopIndex);
    QFETCH(int, parityIndex);
    QFETCH(bool, twoStopBits);
    // The fields are the rate, the stop index and the parity index. None of them is 0, so a
    // setting that is kept can be told from one that was reset.
    const LineSettings before{9600, 2, 1};
    const LineSettings after =
        before.afterRestart(quint16(baudIndex), quint16(stopCode), quint16(parityCode));
    QCOMPARE(after.rate, rate);
    QCOMPARE(after.stopIndex, quint16(stopIndex));
    QCOMPARE(after.parityIndex, quint16(parityIndex));
    QCOMPARE(after.twoStopBits(), twoStopBits);
}

void TestSimEngine::seedRepeatsTheModule() {
    ModuleSetup setup;
    setup.seed = 12345;
    ModuleEngine one(setup);
    ModuleEngine two(setup);
    QCOMPARE(one.randomId(), two.randomId());
    // Both engines get the same questions in the same order, at moments from the start to an hour
    // later.
    for (qint64 ms : {0, 1'500, 60'000, 3'600'000}) {
        for (quint16 address = kTemperatureCH1; address < kTemperatureCH1 + kChannels; ++address)
            QCOMPARE(readBack(one, address, ms), readBack(two, address, ms));
        QCOMPARE(readBack(one, kModuleTemperature, ms), readBack(two, kModuleTemperature, ms));
    }
    // Restarting both shows that the seed fixes the sequence of IDs and not just the first one.
    const QByteArray restart = frame(QStringLiteral("01 06 00 25 A5 5A"));
    one.answer(restart, 0);
    two.answer(restart, 0);
    QCOMPARE(one.randomId(), two.randomId());

    setup.seed = 54321;
    QVERIFY(ModuleEngine(setup).randomId() != one.randomId());
}

void TestSimEngine::driftIsSlowAndBounded() {
    // Over an hour, sampled each second: every reading stays within half a
    // degree of base + offset, moves at most 0.1 degree a second, and moves.
    for (const quint64 seed : {1ULL, 2ULL, 99ULL}) {
        ModuleSetup setup;
        setup.seed = seed;
        ModuleEngine engine(setup);
        // FF 9C is -100 in tenths, written to CH2's offset at 0x01F5. That is why the centre for
        // channel index 1 is 100 lower, at 148.
        QVERIFY(!engine.answer(frame(QStringLiteral("01 06 01 F5 FF 9C")), 0).reply.isEmpty());
        // The loop goes one past the last channel on purpose: index kChannels stands for the board
        // temperature, which has its own register and base.
        for (int channel = 0; channel <= kChannels; ++channel) {
            const bool board = channel == kChannels;
            const quint16 address = board ? kModuleTemperature : quint16(kTemperatureCH1 + channel);
            const int centre = board
                                   ? ModuleEngine::kModuleBaseTenths
                                   : setup.baseTenths[size_t(channel)] + (channel == 1 ? -100 : 0);
            int low = 32767;
            int high = -32768;
            int previous = centre;
            // One engine serves all nine registers and each starts again at 0 ms, so the time
            // handed to it jumps back an hour between them.
            for (qint64 ms = 0; ms <= 3'600'000; ms += 1000) {
                // The cast gives signed tenths. The -1 that readBack returns for a refused read
                // stays -1 and fails the bound below, as the lowest centre is 148.
                const int value = qint16(readBack(engine, address, ms));
                QVERIFY2(qAbs(value - centre) <= 5,
                         qPrintable(QStringLiteral("seed %1 register %2 at %3 ms: %4")
                                        .arg(seed)
                                        .arg(address)
                                        .arg(ms)
                                        .arg(value)));
                // The first sample has no earlier one to compare with: previous then still holds
                // the centre, which may be up to 5 tenths away.
                if (ms > 0)
                    QVERIFY(qAbs(value - previous) <= 1);
                previous = value;
                low = qMin(low, value);
                high = qMax(high, value);
            }
            // Two tenths between the lowest and the highest reading prove that drift is at work. A
            // constant reading would pass the two checks above.
            QVERIFY(high - low >= 2);
        }
    }
}

void TestSimEngine::readingIsTruePlusErrorPlusOffset_data() {
    // Without drift the true temperature is the base: a channel reads it plus
    // its sensor error plus the offset written to it.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QList<int>>("offsets"); // written to CH1..CH8 in one request, tenths
    QTest::addColumn<QList<int>>("expected");
    const QList<int> none(kChannels, 0);
    const QList<int> bases{253, 248, 261, 239, 250, 227, 274, 245};
    const QStringList twoOff{"--sensor-error", "CH2=1.5,CH5=-0.7"};
    QTest::newRow("no error") << QStringList{} << none << bases;
    QTest::newRow("two channels off")
        << twoOff << none << QList<int>{253, 263, 261, 239, 243, 227, 274, 245};
    // An offset is the sensor error with its sign turned: CH2 gives 248 + 15 - 15 = 248 and CH5
    // gives 250 - 7 + 7 = 250.
    QTest::newRow("the offsets a calibration finds bring them back")
        << twoOff << QList<int>{0, -15, 0, 0, 7, 0, 0, 0} << bases;
    // 100 degrees are 1000 tenths: CH1 gives 253 - 1000 + 3 = -744 and CH8 gives 245 + 1000 - 2 =
    // 1243.
    QTest::newRow("an offset besides the error adds up")
        << QStringList{"--sensor-error", "1=-100", "--sensor-error", "ch8=100"}
        << QList<int>{3, 0, 0, 0, 0, 0, 0, -2}
        << QList<int>{-744, 248, 261, 239, 250, 227, 274, 1243};
    // Two temperatures are given and the other six channels keep their default bases. CH2 gives
    // -205 - 4 = -209, so values below zero add up the same way.
    QTest::newRow("on bases of its own")
        << QStringList{"--temps", "0,-20.5", "--sensor-error", "CH1=0.3,CH2=-0.4"} << none
        << QList<int>{3, -209, 261, 239, 250, 227, 274, 245};
    // CH4 stays at the error value, with neither its error of 32 nor its offset of -32 added. CH3
    // beside it still gives 261 - 10 = 251.
    QTest::newRow("a broken channel reads -2048 whatever its error and offset")
        << QStringList{"--fault", "CH4", "--sensor-error", "CH4=3.2,CH3=-1"}
        << QList<int>{0, 0, 0, -32, 0, 0, 0, 0}
        << QList<int>{253, 248, 251, kErrorValue, 250, 227, 274, 245};
}

void TestSimEngine::readingIsTruePlusErrorPlusOffset() {
    QFETCH(QStringList, args);
    QFETCH(QList<int>, offsets);
    QFETCH(QList<int>, expected);
    ModuleEngine engine(setupOf(args + QStringList{"--no-drift"}));
    QString words;
    // An offset goes out as a 16-bit word, so -15 becomes FF F1.
    for (const int offset : offsets)
        words += u' ' + hexWord(offset & 0xFFFF);
    // Function 10 writes 8 registers from 0x01F4 in one request; the last 10 is the byte count in
    // hex, 16.
    QVERIFY(!engine.answer(frame("01 10 01 F4 00 08 10" + words), 0).reply.isEmpty());
    QCOMPARE(temperatures(engine, 0), expected);
    // An hour later nothing has moved, which shows that --no-drift reached the engine.
    QCOMPARE(temperatures(engine, 3'600'000), expected);
}

void TestSimEngine::sensorErrorRidesOnTheDrift() {
    // The true temperature moves with the drift; the error shifts every
    // reading by exactly its amount, at every moment, and leaves the board
    // temperature alone.
    const ModuleSetup truth = setupOf({}, 42);
    const ModuleSetup off = setupOf({"--sensor-error", "CH1=1.5,CH3=-0.7,CH5=100,CH8=-100"}, 42);
    ModuleEngine trueModule(truth);
    ModuleEngine offModule(off);
    for (qint64 ms = 0; ms <= 3'600'000; ms += 7'000) {
        const QList<int> trueValues = temperatures(trueModule, ms);
        const QList<int> offValues = temperatures(offModule, ms);
        // A refused read gives an empty list, which must be caught before it is indexed.
        QCOMPARE(offValues.size(), kChannels);
        // The difference must match to the tenth at each moment, so the error has to be added as
        // whole tenths. Added before rounding, it could come out one tenth off now and then.
        for (int channel = 0; channel < kChannels; ++channel)
            QCOMPARE(offValues[channel] - trueValues[channel],
                     int(off.errorTenths[size_t(channel)]));
        QCOMPARE(readBack(offModule, kModuleTemperature, ms),
                 readBack(trueModule, kModuleTemperature, ms));
    }
}

void TestSimEngine::temperatureNoise_data() {
    QTest::addColumn<QString>("degrees");
    QTest::addColumn<int>("bound"); // tenths
    QTest::newRow("0.2") << "0.2" << 2;
    QTest::newRow("1") << "1" << 10;
    QTest::newRow("5, the most") << "5.0" << 50;
}

void TestSimEngine::temperatureNoise() {
    QFETCH(QString, degrees);
    QFETCH(int, bound);
    const QStringList args{"--sensor-error", "CH2=1.5", "--fault", "CH4", "--temp-noise", degrees};
    QList<int> broken;
    const QList<int> noise = noiseOf(setupOf(args, 7), &broken);
    // Seven channels with 5000 values each: CH4 is broken and its values went to the other list.
    // CH2's sensor error is in the reference too and cancels out.
    QCOMPARE(noise.size(), 5000 * (kChannels - 1));

    // Within +-bound, every tenth of it turns up (the ends included), and the
    // mean lies within five standard errors of 0: a rounding that leans one
    // way, or noise over half the width, shows.
    QSet<int> seen;
    double sum = 0;
    for (const int tenths : noise) {
        QVERIFY2(qAbs(tenths) <= bound, qPrintable(QString::number(tenths)));
        seen << tenths;
        sum += tenths;
    }
    // Nothing lies outside the bound, so this count is reached just when each value was seen: for
    // bound 2 the five from -2 to 2, for bound 50 all 101.
    QCOMPARE(seen.size(), 2 * bound + 1);
    const double mean = sum / double(noise.size());
    // The standard error of the mean: a uniform spread over +-bound has variance bound * bound /
    // 3, and rounding to whole tenths adds 1/12. For bound 2 and 35000 values it is about 0.0064,
    // so the mean may be some 0.032 tenths from 0.
    const double spread = std::sqrt((double(bound) * bound / 3 + 1.0 / 12) / double(noise.size()));
    QVERIFY2(qAbs(mean) <= 5 * spread, qPrintable(QString::number(mean)));

    // A broken channel reads exactly the error value in all 5000 reads: noise is not added to it.
    QCOMPARE(broken, QList<int>(5000, kErrorValue));

    // The same seed repeats the noise value for value, and another seed must not.
    QCOMPARE(noiseOf(setupOf(args, 7)), noise);
    QVERIFY(noiseOf(setupOf(args, 8)) != noise);
}

void TestSimEngine::noiseLeavesTheRestOfTheSeedAlone() {
    // A seeded run with --temp-noise keeps the IDs, the drift and the board
    // temperature of the same seed without it, however many noisy reads come
    // between.
    for (const quint64 seed : {1ULL, 12345ULL}) {
        ModuleEngine quiet(setupOf({}, seed));
        ModuleEngine noisy(setupOf({"--temp-noise", "5"}, seed));
        const QByteArray restart = frame(QStringLiteral("01 06 00 25 A5 5A"));
        // Each of the 61 rounds ends with a restart, which draws an ID, and has a noisy read
        // before it. If noise drew from the same sequence as the IDs, the two engines would part
        // after the first round.
        for (qint64 ms = 0; ms <= 600'000; ms += 10'000) {
            QCOMPARE(noisy.randomId(), quiet.randomId());
            QCOMPARE(readBack(noisy, kModuleTemperature, ms),
                     readBack(quiet, kModuleTemperature, ms));
            const QList<int> quietValues = temperatures(quiet, ms);
            const QList<int> noisyValues = temperatures(noisy, ms);
            QCOMPARE(noisyValues.size(), kChannels);
            for (int channel = 0; channel < kChannels; ++channel)
                QVERIFY(qAbs(noisyValues[channel] - quietValues[channel]) <= 50);
            // Both engines restart, so they have drawn equally many IDs when the next round
            // compares them.
            quiet.answer(restart, ms);
            noisy.answer(restart, ms);
        }
    }
}

void TestSimEngine::readingOptions_data() {
    // The two options as read, and as the start-up banner tells them.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QList<int>>("errors"); // CH1..CH8, tenths
    QTest::addColumn<int>("noise");         // tenths
    QTest::addColumn<QString>("described");
    const QList<int> none(kChannels, 0);
    QTest::newRow("neither") << QStringList{} << none << 0 << "";
    QTest::newRow("a list") << QStringList{"--sensor-error", "CH2=1.5,CH5=-0.7"}
                            << QList<int>{0, 15, 0, 0, -7, 0, 0, 0} << 0
                            << "--sensor-error CH2=1.5,CH5=-0.7";
    // Blanks and lower case are accepted, and a bare 8 means CH8. The description goes by channel,
    // so CH1 comes first although it was given last.
    QTest::newRow("bare numbers, the option twice, the range's ends")
        << QStringList{"--sensor-error", "8=-100", "--sensor-error", " ch1 = 100 "}
        << QList<int>{1000, 0, 0, 0, 0, 0, 0, -1000} << 0 << "--sensor-error CH1=100,CH8=-100";
    // 0.50 is told as 0.5. CH4 with an error of 0 is left out of the description, since nothing is
    // off there.
    QTest::newRow("a sign, a trailing zero, a zero")
        << QStringList{"--sensor-error", "CH3=+0.50,CH4=0,CH6=-0.1"}
        << QList<int>{0, 0, 5, 0, 0, -1, 0, 0} << 0 << "--sensor-error CH3=0.5,CH6=-0.1";
    // 1.55 is 15.5 tenths and goes to the even 16, while 0.25 is 2.5 tenths and goes to the even
    // 2. The description shows the rounded values, which are the ones in force.
    QTest::newRow("hundredths rounded half to even, as every value in tenths")
        << QStringList{"--sensor-error", "CH2=1.55,CH3=0.25", "--temp-noise", "0.25"}
        << QList<int>{0, 16, 2, 0, 0, 0, 0, 0} << 2
        << "--sensor-error CH2=1.6,CH3=0.2 --temp-noise 0.2";
    QTest::newRow("noise 0.2") << QStringList{"--temp-noise", "0.2"} << none << 2
                               << "--temp-noise 0.2";
    QTest::newRow("noise 5") << QStringList{"--temp-noise", "5"} << none << 50 << "--temp-noise 5";
    QTest::newRow("noise 0 is none") << QStringList{"--temp-noise", "0"} << none << 0 << "";
    // The 7 names channel 7 and not station 7: the error belongs to the one set-up the options
    // describe, at the seventh place of the list.
    QTest::newRow("both, on a bus")
        << QStringList{"--temp-noise", "1.5", "--stations", "3,7", "--sensor-error", "7=2"}
        << QList<int>{0, 0, 0, 0, 0, 0, 20, 0} << 15 << "--sensor-error CH7=2 --temp-noise 1.5";
}

void TestSimEngine::readingOptions() {
    QFETCH(QStringList, args);
    QFETCH(QList<int>, errors);
    QFETCH(int, noise);
    QFETCH(QString, described);
    const ParsedOptions parsed = parseSimOptions(QStringList{"velkor-sim", "--seed", "1"} + args);
    QCOMPARE(parsed.outcome, ParsedOptions::Outcome::Run);
    const ModuleSetup& module = parsed.options.module;
    // The set-up's own container is copied into a QList, so that both sides of the comparison have
    // one type.
    QCOMPARE(QList<int>(module.errorTenths.begin(), module.errorTenths.end()), errors);
    QCOMPARE(module.noiseTenths, noise);
    QCOMPARE(describeReadings(module), described);
}

void TestSimEngine::framing_data() {
    // Chunks as "MS:HEX" (arrival time, bytes); what comes out, requests
    // joined by '|', and the fragments thrown away, joined the same way.
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<QString>("requests");
    QTest::addColumn<QString>("discarded");
    const QString read = QStringLiteral("01 03 00 28 00 01 04 02");
    // Function 10 has a variable length: 7 bytes up to the byte count, then the data it announces
    // and 2 of CRC, so 7 + 4 + 2 = 13 here.
    const QString write16 =
        QStringLiteral("01 10 01 F4 00 02 04 00 0A FF FB 00 00"); // CRC does not matter here
    QTest::newRow("whole") << QStringList{"0:" + read} << read << "";
    // The time allowed runs from the piece before, not from the first byte: the steps are 10, 50
    // and 50 ms, while the whole request takes 110.
    QTest::newRow("in pieces within the gap")
        << QStringList{"0:01", "10:03 00 28", "60:00 01 04", "110:02"} << read << "";
    QTest::newRow("two in one chunk")
        << QStringList{"0:" + read + " " + read} << read + "|" + read << "";
    // The first chunk is one byte short of the 13. The next 00 completes the request, and the 99
    // waits as the start of another one, which is not counted as discarded.
    QTest::newRow("16 waits for its byte count")
        << QStringList{"0:01 10 01 F4 00 02 04 00 0A FF FB 00", "5:00 99"} << write16 << "";
    // With no known length the framer takes the first 8 bytes. The ninth, 01, is left waiting.
    QTest::newRow("unknown function: 8 bytes")
        << QStringList{"0:01 2B 0E 01 00 00 11 22 01"} << "01 2B 0E 01 00 00 11 22"
        << "";
    QTest::newRow("a gap of the floor keeps the start")
        << QStringList{"0:01 03 00 28", "50:00 01 04 02"} << read << "";
    // One millisecond over the floor of 50 drops the start. The late rest then counts as a start
    // of its own and is dropped in turn when the chunk at 1000 arrives.
    QTest::newRow("a longer gap drops it")
        << QStringList{"0:01 03 00 28", "51:00 01 04 02", "1000:" + read} << read
        << "01 03 00 28|00 01 04 02";
    QTest::newRow("stale bytes before a request")
        << QStringList{"0:FF 00", "1000:" + read} << read << "FF 00";
}

void TestSimEngine::framing() {
    QFETCH(QStringList, chunks);
    QFETCH(QString, requests);
    QFETCH(QString, discarded);
    // 10 bits to a character at 9600 bit/s give a gap under the floor, so the floor applies. The
    // rows' 50 and 51 ms depend on that, and the next check guards it.
    RequestFramer framer(RequestFramer::gapFor(9600, 10));
    QCOMPARE(RequestFramer::gapFor(9600, 10), RequestFramer::kGapFloorMs);
    QStringList gotRequests;
    QStringList gotDiscarded;
    for (const QString& chunk : chunks) {
        // A chunk splits at its colon: "60:00 01 04" is the moment 60 and three bytes.
        const RequestFramer::Result result =
            framer.feed(QByteArray::fromHex(chunk.section(u':', 1).toLatin1()),
                        chunk.section(u':', 0, 0).toLongLong());
        for (const QByteArray& request : result.requests)
            gotRequests << spaced(request);
        if (!result.discarded.isEmpty())
            gotDiscarded << spaced(result.discarded);
    }
    QCOMPARE(gotRequests.join(u'|'), requests);
    QCOMPARE(gotDiscarded.join(u'|'), discarded);
}

void TestSimEngine::faultedReplies_data() {
    // A request (without CRC; "!": sent as written) to the default module
    // with faults; the bursts that go out (" / " between them, see fits()),
    // the gap between them, and whether the request was carried out: it
    // writes 12.7 to CH1's offset.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("bursts");
    QTest::addColumn<int>("gapMs");
    QTest::addColumn<bool>("carriedOut");
    const QString write = QStringLiteral("01 06 01 F4 00 7F");
    // A write is answered with its own bytes. The last two, 88 24, are the CRC that the faults
    // below cut off, invert or move into the second burst.
    const QString echo = QStringLiteral("01 06 01 F4 00 7F 88 24");

    QTest::newRow("no fault") << QStringList{} << write << echo << 0 << true;
    QTest::newRow("silent") << QStringList{"--silent"} << write << "" << 0 << false;
    // Noise replaces the reply, not the work: the module has carried out the write before its
    // answer is spoiled.
    QTest::newRow("noise") << QStringList{"--noise"} << write << "random 1-32" << 0 << true;
    QTest::newRow("truncate: first half")
        << QStringList{"--truncate"} << write << "01 06 01 F4" << 0 << true;
    // 88 inverted is 77. The high byte, 24, stays as it was.
    QTest::newRow("bad CRC: low byte inverted")
        << QStringList{"--bad-crc"} << write << "01 06 01 F4 00 7F 77 24" << 0 << true;
    QTest::newRow("split") << QStringList{"--split", "300"} << write << "01 06 01 F4 / 00 7F 88 24"
                           << 300 << true;
    // Zero still means two bursts, just without a pause between them.
    QTest::newRow("split 0") << QStringList{"--split", "0"} << write << "01 06 01 F4 / 00 7F 88 24"
                             << 0 << true;
    QTest::newRow("flood") << QStringList{"--flood", "50"} << write << "random 50" << 0 << true;
    // An exception is sent instead of doing the work, so the offset keeps its 0.
    QTest::newRow("exception 2") << QStringList{"--exception", "2"} << write << "01 86 02 C3 A1"
                                 << 0 << false;
    QTest::newRow("exception 255 at station 0")
        << QStringList{"--exception", "255"} << "00 06 01 F4 00 7F"
        << "01 86 FF 02 20" << 0 << false;
    QTest::newRow("exception with a bad CRC")
        << QStringList{"--exception", "3", "--bad-crc"} << write << "01 86 03 FD 61" << 0 << false;
    // Half of an exception's 5 bytes is rounded down to 2.
    QTest::newRow("exception cut short")
        << QStringList{"--exception", "1", "--truncate"} << write << "01 86" << 0 << false;
    // The faults act in turn: truncate leaves 4 of the 8 bytes, and split then halves those.
    QTest::newRow("split after truncate")
        << QStringList{"--truncate", "--split", "90"} << write << "01 06 / 01 F4" << 90 << true;
    QTest::newRow("split with a bad CRC") << QStringList{"--bad-crc", "--split", "150"} << write
                                          << "01 06 01 F4 / 00 7F 77 24" << 150 << true;
    QTest::newRow("split exception") << QStringList{"--exception", "2", "--split", "10000"} << write
                                     << "01 86 / 02 C3 A1" << 10000 << false;
    // An odd length puts the spare byte into the second burst: 51 gives 25 and 26.
    QTest::newRow("split flood") << QStringList{"--flood", "51", "--split", "20"} << write
                                 << "random 25 / random 26" << 20 << true;

    // What the module would not hear stays unanswered, whatever the fault.
    QTest::newRow("noise: another station") << QStringList{"--noise"} << "02 06 01 F4 00 7F"
                                            << "" << 0 << false;
    QTest::newRow("exception: another station")
        << QStringList{"--exception", "2"} << "02 06 01 F4 00 7F"
        << "" << 0 << false;
    // The CRC should end in 24, so 25 makes the frame invalid. The "!" keeps frame() from adding a
    // correct CRC of its own.
    QTest::newRow("exception: bad CRC")
        << QStringList{"--exception", "2"} << "! 01 06 01 F4 00 7F 88 25"
        << "" << 0 << false;
    QTest::newRow("flood: bad CRC") << QStringList{"--flood", "50"} << "! 01 06 01 F4 00 7F 88 25"
                                    << "" << 0 << false;
    // Here the CRC is right, as frame() adds it, but one byte too many makes 9 where function 06
    // has 8.
    QTest::newRow("bad CRC: wrong length") << QStringList{"--bad-crc"} << "01 06 01 F4 00 7F 00"
                                           << "" << 0 << false;
}

void TestSimEngine::faultedReplies() {
    QFETCH(QStringList, args);
    QFETCH(QString, request);
    QFETCH(QString, bursts);
    QFETCH(int, gapMs);
    QFETCH(bool, carriedOut);
    LoneModule lone(args);
    const QByteArray sent =
        request.startsWith(u'!') ? QByteArray::fromHex(request.mid(1).toLatin1()) : frame(request);
    const ReplyFaults::Outgoing out = lone.send(sent);

    const QStringList expected = bursts.isEmpty() ? QStringList() : bursts.split(" / ");
    QStringList got;
    for (const QByteArray& burst : out.bursts)
        got << spaced(burst);
    // The number of bursts is checked first, since the loop below indexes out.bursts by the
    // expected list.
    QCOMPARE(out.bursts.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i)
        QVERIFY2(fits(out.bursts[i], expected[i]), qPrintable(got.join(" / ")));
    if (out.bursts.size() > 1)
        QCOMPARE(out.gapMs, gapMs);
    // Asks the engine behind the bus, where no fault touches the answer. The offset reads 0x7F if
    // the write was carried out and its initial 0 if not.
    QCOMPARE(readBack(lone.bus.module(0), kOffsetCH1), carriedOut ? 0x7F : 0);
}

void TestSimEngine::floodAnswersTheFirstHeardRequestOnly() {
    LoneModule lone({"--flood", "1000000"});
    const QByteArray read = frame(QStringLiteral("01 03 00 28 00 01"));
    const QByteArray reply = frame(QStringLiteral("01 03 02 00 FD"));
    // A request for another station is not answered and must not use up the flood, which the next
    // request still gets.
    QVERIFY(lone.send(frame(QStringLiteral("02 03 00 28 00 01"))).bursts.isEmpty());
    const ReplyFaults::Outgoing flood = lone.send(read);
    QCOMPARE(flood.bursts.size(), 1);
    QCOMPARE(flood.bursts[0].size(), 1'000'000);
    // Evenly spread random bytes would give each value about 3900 places in a million, so 100000
    // leaves ample room and still catches a repeated byte.
    QVERIFY(flood.bursts[0].count(flood.bursts[0][0]) < 100'000); // not one byte over and over
    // After the flood the module answers as usual: 00 FD is 253, CH1's base.
    for (int i = 0; i < 3; ++i) {
        const ReplyFaults::Outgoing next = lone.send(read);
        QCOMPARE(next.bursts.size(), 1);
        QCOMPARE(spaced(next.bursts[0]), spaced(reply));
    }
}

void TestSimEngine::noiseIsShortGarbageRepeatedBySeed() {
    const QByteArray read = frame(QStringLiteral("01 03 00 28 00 01"));
    const auto run = [&](quint64 seed) {
        // A new module for each run starts the random sequence from the beginning. value(0) turns
        // a missing burst into an empty array, which fails the length check below.
        LoneModule lone({"--noise"}, seed);
        QList<QByteArray> noise;
        for (int i = 0; i < 2000; ++i)
            noise << lone.send(read).bursts.value(0);
        return noise;
    };
    const QList<QByteArray> noise = run(7);
    QSet<qsizetype> sizes;
    for (const QByteArray& bytes : noise) {
        QVERIFY(bytes.size() >= 1 && bytes.size() <= ReplyFaults::kMaxNoiseBytes);
        // One byte and a two-byte CRC are the least that can pass a CRC check, so shorter noise is
        // exempt. Longer noise must not pass as a valid frame by accident.
        QVERIFY2(bytes.size() < 3 || !FrameCodec::CheckCRC(bytes, qint16(bytes.size())),
                 qPrintable(spaced(bytes)));
        sizes << bytes.size();
    }
    // Every length from 1 to 32 turns up, two thousand draws being plenty.
    QCOMPARE(sizes.size(), ReplyFaults::kMaxNoiseBytes);
    QCOMPARE(run(7), noise);
    QVERIFY(run(8) != noise);
}

void TestSimEngine::lineNoiseGoesBeforeSomeReplies_data() {
    // The faults --line-noise goes with: the bytes go out as they would
    // without it, a stray byte or two ahead of about every other reply.
    QTest::addColumn<QStringList>("faults");
    QTest::newRow("alone") << QStringList{};
    QTest::newRow("split: ahead of the first half") << QStringList{"--split", "20"};
    QTest::newRow("bad CRC") << QStringList{"--bad-crc"};
    QTest::newRow("exception cut short") << QStringList{"--exception", "2", "--truncate"};
    // Random bytes of their own: the flood's are those of the same seed
    // without stray bytes.
    QTest::newRow("flood") << QStringList{"--flood", "30"};
}

void TestSimEngine::lineNoiseGoesBeforeSomeReplies() {
    QFETCH(QStringList, faults);
    const QByteArray read = frame(QStringLiteral("01 03 00 28 00 01"));
    constexpr int kReplies = 400;
    // The stray bytes before each reply, checking all the rest on the way.
    const auto strays = [&](quint64 seed) {
        // Two modules with the same seed and faults get the same requests, one of them with stray
        // bytes. What they send may differ in nothing but the front of the first burst.
        LoneModule noisy(faults + QStringList{"--line-noise"}, seed);
        LoneModule clean(faults, seed);
        QList<QByteArray> found;
        for (int i = 0; i < kReplies; ++i) {
            const ReplyFaults::Outgoing got = noisy.send(read);
            const ReplyFaults::Outgoing want = clean.send(read);
            if (got.bursts.size() != want.bursts.size() || got.gapMs != want.gapMs ||
                got.bursts.mid(1) != want.bursts.mid(1) ||
                !got.bursts.value(0).endsWith(want.bursts.value(0))) {
                qWarning("reply %d: [%s], without stray bytes [%s]", i,
                         qPrintable(spaced(got.bursts.join())),
                         qPrintable(spaced(want.bursts.join())));
                // QVERIFY leaves a function with a plain return, which a lambda that returns a
                // list does not allow. A failure is therefore a warning and an empty list, which
                // the size check after the first call catches.
                return QList<QByteArray>();
            }
            // chopped() takes the clean reply off the end and leaves the stray bytes, or nothing.
            const QByteArray stray = got.bursts[0].chopped(want.bursts[0].size());
            // At most two bytes, each of them 00 or FF: the two counts together must make up the
            // whole length. If there are any, the note has to tell them too.
            if (stray.size() > 2 || stray.count('\x00') + stray.count('\xFF') != stray.size() ||
                (!stray.isEmpty() &&
                 !got.note.contains(
                     QStringLiteral("--line-noise, %1 before the reply").arg(spaced(stray))))) {
                qWarning("reply %d: stray bytes [%s], note %s", i, qPrintable(spaced(stray)),
                         qPrintable(got.note));
                return QList<QByteArray>();
            }
            found << stray;
        }
        return found;
    };
    const QList<QByteArray> found = strays(5);
    QCOMPARE(found.size(), kReplies);
    QMap<QString, int> kinds;
    for (const QByteArray& stray : found)
        ++kinds[spaced(stray)];
    // About half clean; one byte and two, each of 0x00 and 0xFF, turn up.
    const int clean = kinds.value(QString());
    // Of 400 replies, 141 to 259 may be clean. With even odds the standard deviation is 10, so the
    // limits lie about six of them away from 200.
    QVERIFY2(clean > kReplies / 2 - 60 && clean < kReplies / 2 + 60,
             qPrintable(QString::number(clean)));
    for (const char* kind : {"00", "FF", "00 00", "00 FF", "FF 00", "FF FF"})
        QVERIFY2(kinds.value(QLatin1String(kind)) > 0, kind);
    QCOMPARE(strays(5), found);
    QVERIFY(strays(6) != found);
}

void TestSimEngine::faultPairs_data() {
    // Every two faults: --flap, --split and --line-noise go with all that
    // send something, an exception reply may be cut short or get a bad CRC;
    // the rest clash.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("accepted");
    // The order here matters: it is the help's, and the pair names built from it are the keys
    // looked up in the set and the order expected in the messages.
    const QList<QStringList> faults{{"--silent"},       {"--flap", "1:5"},    {"--noise"},
                                    {"--truncate"},     {"--bad-crc"},        {"--split", "90"},
                                    {"--flood", "100"}, {"--exception", "2"}, {"--line-noise"}};
    // Lists the pairs to be accepted. A pair left out, such as --noise with --line-noise, has to
    // be refused.
    const QSet<QString> accepted{
        "--flap --noise",          "--flap --truncate",     "--flap --bad-crc",
        "--flap --split",          "--flap --flood",        "--flap --exception",
        "--flap --line-noise",     "--noise --split",       "--truncate --split",
        "--bad-crc --split",       "--split --flood",       "--split --exception",
        "--truncate --exception",  "--bad-crc --exception", "--truncate --line-noise",
        "--bad-crc --line-noise",  "--split --line-noise",  "--flood --line-noise",
        "--exception --line-noise"};
    for (qsizetype first = 0; first < faults.size(); ++first) {
        for (qsizetype second = first + 1; second < faults.size(); ++second) {
            // Made from the option names alone, without their values, as in the set above. Nine
            // faults give 36 pairs and, in both orders, 72 rows.
            const QString pair = faults[first][0] + u' ' + faults[second][0];
            // Given in both orders: the message names them in the help's order.
            QTest::newRow(qPrintable(pair))
                << faults[first] + faults[second] << accepted.contains(pair);
            QTest::newRow(qPrintable(pair + " reversed"))
                << faults[second] + faults[first] << accepted.contains(pair);
        }
    }
}

void TestSimEngine::faultPairs() {
    QFETCH(QStringList, args);
    QFETCH(bool, accepted);
    const ParsedOptions parsed = parseSimOptions(QStringList{"velkor-sim", "--seed", "1"} + args);
    if (accepted) {
        QCOMPARE(parsed.outcome, ParsedOptions::Outcome::Run);
        return;
    }
    QCOMPARE(parsed.outcome, ParsedOptions::Outcome::Error);
    // The row's name doubles as the expected text. "--silent --noise reversed" loses its last word
    // and becomes "--silent and --noise", the same as for the row that is not reversed.
    const QString names = QString(QTest::currentDataTag()).remove(QLatin1String(" reversed"));
    const QString both = names.section(u' ', 0, 0) + " and " + names.section(u' ', 1, 1);
    QVERIFY2(parsed.text.startsWith(both + " cannot go together: "), qPrintable(parsed.text));
}

void TestSimEngine::faultValues_data() {
    // The options' values as read, told by describe(), which the start-up
    // banner shows.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("described");
    // Options that are no faults must not show up in the description, nor make any() true.
    QTest::newRow("none") << QStringList{"--no-drift", "--verbose"} << "";
    QTest::newRow("split 0") << QStringList{"--split", "0"} << "--split 0";
    // The blank in front of the number is accepted and does not reach the description.
    QTest::newRow("split 10000") << QStringList{"--split", " 10000"} << "--split 10000";
    QTest::newRow("flood 1") << QStringList{"--flood", "1"} << "--flood 1";
    QTest::newRow("flood 1000000") << QStringList{"--flood", "1000000"} << "--flood 1000000";
    QTest::newRow("exception 1") << QStringList{"--exception", "1"} << "--exception 1";
    QTest::newRow("all that go together, in the help's order")
        << QStringList{"--exception", "255", "--split", "150", "--bad-crc"}
        << "--bad-crc --split 150 --exception 255";
    QTest::newRow("silent") << QStringList{"--silent"} << "--silent";
    // The station list is needed because --flap takes just a station that is served, and the
    // default module is station 1.
    QTest::newRow("flap") << QStringList{"--bad-crc", "--stations", "1-3", "--flap", "2:5"}
                          << "--flap 2:5 --bad-crc";
    QTest::newRow("truncate split")
        << QStringList{"--truncate", "--split", "5"} << "--truncate --split 5";
    QTest::newRow("noise split") << QStringList{"--split", "5", "--noise"} << "--noise --split 5";
    QTest::newRow("line noise last")
        << QStringList{"--line-noise", "--split", "5"} << "--split 5 --line-noise";
}

void TestSimEngine::faultValues() {
    QFETCH(QStringList, args);
    QFETCH(QString, described);
    const ParsedOptions parsed = parseSimOptions(QStringList{"velkor-sim", "--seed", "1"} + args);
    QCOMPARE(parsed.outcome, ParsedOptions::Outcome::Run);
    QCOMPARE(parsed.options.faults.describe(), described);
    // any() and the description have to agree: a fault in force is told, and an empty text means
    // that there is none.
    QCOMPARE(parsed.options.faults.any(), !described.isEmpty());
}

// Runs without an application object. None of these tests needs an event loop, since time and
// bytes are handed in directly; one that did would need another main.
QTEST_APPLESS_MAIN(TestSimEngine)
#include "test_sim_engine.moc"
