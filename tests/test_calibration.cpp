// The guided offset calibration in virtual time: a ModbusClient on the fake
// port layer, and behind it velkor-sim's module engine, whose temperature
// reads a test may replace by a script of its own. The frames spelled out in
// hex were worked out outside the project (CRC-16/MODBUS in Python).
#include "calibration.h"
#include "ccomm.h"
#include "fakeportlayer.h"
#include "framecodec.h"
#include "moduleengine.h"
#include "virtualclock.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <csignal>
#include <functional>
#include <optional>
#ifndef Q_OS_WIN
#include <sys/resource.h>
#endif

using namespace ModuleRegisters;
using Refusal = ChannelCalibration::Refusal;
using Status = ModbusResult::Status;
using Registers = std::array<qint16, kChannels>;

namespace {

constexpr int kPort = 1;
const QList<int> kAllChannels{0, 1, 2, 3, 4, 5, 6, 7};

QByteArray hex(const char* text) {
    return QByteArray::fromHex(text); // spaces are skipped
}

quint16 word(const QByteArray& frame, qsizetype at) {
    return quint16(quint8(frame[at]) << 8 | quint8(frame[at + 1]));
}

QString name(Refusal refusal) {
    switch (refusal) {
    case Refusal::None:
        return QStringLiteral("None");
    case Refusal::SensorError:
        return QStringLiteral("SensorError");
    case Refusal::Unstable:
        return QStringLiteral("Unstable");
    case Refusal::OutOfRange:
        return QStringLiteral("OutOfRange");
    }
    return QStringLiteral("?");
}

QString name(Status status) {
    return ModbusResult::statusName(status);
}

// A module whose eight channels all read 25.0 °C, steadily.
ModuleSetup steadyModule(quint8 station = 1) {
    ModuleSetup setup;
    setup.station = station;
    setup.baseTenths.fill(250);
    setup.drift = false;
    return setup;
}

// Eight register values of which one differs.
Registers withChannel(int channel, qint16 value, qint16 others = 250) {
    Registers r;
    r.fill(others);
    r[size_t(channel)] = value;
    return r;
}

// One request as it went out on the port.
struct Request {
    qint64 at;
    QByteArray frame;

    quint8 function() const { return quint8(frame[1]); }
    quint16 address() const { return word(frame, 2); }
    // A function-16 write as "01F8: -5 -6", its address and signed values.
    QString write() const {
        QString text = QString::number(address(), 16).toUpper().rightJustified(4, u'0') + u':';
        for (int i = 0; i < word(frame, 4); ++i)
            text += u' ' + QString::number(qint16(word(frame, 7 + 2 * i)));
        return text;
    }
};

// A calibration on a client over the fake port, and the module behind it.
struct Bench {
    explicit Bench(const ModuleSetup& setup) : engine(setup) {
        sio.openable = {kPort};
        sio.onWrite = [this](int port, int, const QByteArray& frame) {
            requests.append({clock.now(), frame});
            const QByteArray reply = answer(frame);
            if (!reply.isEmpty())
                sio.queueRead(port, reply);
        };
        QObject::connect(&client, &ModbusClient::finished, &owner,
                         [this](const ModbusResult&) { replyTimes.append(clock.now()); });
        if (comm.OpenComm(kPort, 9600, 0, 0) != 0)
            qFatal("the fake port does not open");
    }

    QByteArray answer(const QByteArray& frame) {
        if (fault) {
            if (std::optional<QByteArray> reply = fault(requests.size() - 1, frame))
                return *reply;
        }
        const bool temperatures =
            quint8(frame[1]) == 0x03 && word(frame, 2) == kTemperatureCH1 && word(frame, 4) == 8;
        if (temperatures && !script.isEmpty()) {
            QByteArray reply = frame.left(2) + char(2 * kChannels);
            for (const qint16 value : script.takeFirst()) {
                reply.append(char(quint16(value) >> 8));
                reply.append(char(value & 0xFF));
            }
            quint8 crcL = 0;
            quint8 crcH = 0;
            FrameCodec::GetCRC(reply, qint16(reply.size()), crcL, crcH);
            return reply + char(crcL) + char(crcH);
        }
        return engine.answer(frame, clock.now()).reply;
    }

    CalibrationPlan plan(const QList<int>& channels, int samples = 3, int intervalMs = 1000,
                         double reference = 25.0) const {
        CalibrationPlan p;
        p.station = engine.station();
        p.channels = channels;
        p.reference.fill(reference);
        p.samples = samples;
        p.intervalMs = intervalMs;
        return p;
    }

    // Sets the module's offsets as if written earlier (the engine ignores it when locked).
    void presetOffsets(const Registers& offsets) {
        QList<quint16> values;
        for (const qint16 o : offsets)
            values.append(quint16(o));
        engine.answer(ModbusRequest::writeMany(engine.station(), kOffsetCH1, values).frame(), 0);
    }
    Registers engineOffsets() {
        Registers r{};
        for (int ch = 0; ch < kChannels; ++ch) {
            quint16 value = 0;
            engine.readRegister(quint16(kOffsetCH1 + ch), clock.now(), value);
            r[size_t(ch)] = qint16(value);
        }
        return r;
    }

    // Runs the clock until the calibration has come to rest.
    [[nodiscard]] bool settle() {
        const qint64 end = clock.now() + 120'000;
        while (cal.busy() && clock.now() < end)
            clock.advance(10);
        return !cal.busy();
    }
    [[nodiscard]] bool measure(const CalibrationPlan& p) {
        QSignalSpy measured(&cal, &Calibration::measured);
        cal.measure(p);
        return settle() && measured.count() == 1;
    }
    [[nodiscard]] bool write() {
        QSignalSpy written(&cal, &Calibration::written);
        cal.write();
        return settle() && written.count() == 1;
    }

    const ChannelCalibration& channel(int ch) const {
        for (const ChannelCalibration& c : cal.channels()) {
            if (c.channel == ch)
                return c;
        }
        qFatal("channel %d was not calibrated", ch);
    }
    QList<QByteArray> framesSince(qsizetype from) const {
        QList<QByteArray> frames;
        for (qsizetype i = from; i < requests.size(); ++i)
            frames.append(requests[i].frame);
        return frames;
    }
    QStringList writesSince(qsizetype from) const {
        QStringList writes;
        for (qsizetype i = from; i < requests.size(); ++i) {
            if (requests[i].function() == 0x10)
                writes << requests[i].write();
        }
        return writes;
    }

    ModuleEngine engine;
    // Register values for the next temperature reads, one set per read,
    // answered instead of the engine's while there are any.
    QList<Registers> script;
    // Called first with each request's index and frame: a reply to send
    // instead (empty: silence), or nothing to let the module answer.
    std::function<std::optional<QByteArray>(qsizetype, const QByteArray&)> fault;
    QList<Request> requests;
    QList<qint64> replyTimes; // when each exchange finished

    FakePortLayer sio;
    VirtualClock clock;
    QObject owner;
    LentTimer* poll = clock.createTimer(&owner);
    LentTimer* wait = clock.createTimer(&owner);
    cComm comm{sio, clock};
    ModbusClient client{comm, *poll, clock};
    Calibration cal{client, *wait};
};

} // namespace

class TestCalibration : public QObject {
    Q_OBJECT
private slots:
    void calibratesAModuleThatReadsOff();
    void averagesAndRoundsHalfToEven_data();
    void averagesAndRoundsHalfToEven();
    void refusesChannels_data();
    void refusesChannels();
    void writesOneRunPerAdjacentGroup_data();
    void writesOneRunPerAdjacentGroup();
    void takesCurrentOffsetsIntoAccount_data();
    void takesCurrentOffsetsIntoAccount();
    void checksTheWrite_data();
    void checksTheWrite();
    void checksAgainstADriftingModule();
    void readBackDiffersOnALockedModule();
    void restoresThePreviousOffsets();
    void failures_data();
    void failures();
    void stopsAfterTheWriteUnderWay();
    void record();
    void appendRecord();
    void appendRecordOnAFullDisk();
};

void TestCalibration::calibratesAModuleThatReadsOff() {
    // CH2 reads 1.5 °C high and CH5 0.7 °C low against a 25.0 °C reference.
    ModuleSetup setup = steadyModule(3);
    setup.baseTenths[1] = 265;
    setup.baseTenths[4] = 243;
    Bench b(setup);
    QSignalSpy progress(&b.cal, &Calibration::progress);
    constexpr int kSamples = 4;
    constexpr int kInterval = 730;

    QVERIFY(b.measure(b.plan(kAllChannels, kSamples, kInterval)));
    const QByteArray readTemperatures = hex("03 03 00 28 00 08 C5 E6");
    QCOMPARE(b.framesSince(0),
             QList<QByteArray>({hex("03 03 00 21 00 01 D5 E2"), hex("03 03 01 F4 00 08 05 E0")}) +
                 QList<QByteArray>(kSamples, readTemperatures));
    // Each sample waits intervalMs on the lent timer after the last one's reply.
    for (qsizetype i = 3; i < b.requests.size(); ++i)
        QCOMPARE(b.requests[i].at - b.replyTimes[i - 1], qint64(kInterval));
    QCOMPARE(b.cal.randomId(), b.engine.randomId());

    const Registers expected{0, -15, 0, 0, 7, 0, 0, 0};
    const std::array<double, kChannels> averages{25.0, 26.5, 25.0, 25.0, 24.3, 25.0, 25.0, 25.0};
    QCOMPARE(b.cal.channels().size(), qsizetype(kChannels));
    for (int ch = 0; ch < kChannels; ++ch) {
        const ChannelCalibration& c = b.channel(ch);
        QCOMPARE(name(c.refusal), name(Refusal::None));
        QCOMPARE(c.samples, QList<qint16>(kSamples, setup.baseTenths[size_t(ch)]));
        QCOMPARE(c.average, averages[size_t(ch)]);
        QCOMPARE(c.spread, 0.0);
        QCOMPARE(c.oldOffset, qint16(0));
        QCOMPARE(c.newOffset, expected[size_t(ch)]);
        QVERIFY(!c.residual);
    }
    QCOMPARE(b.engineOffsets(), Registers{}); // nothing written yet

    const qsizetype mark = b.requests.size();
    QVERIFY(b.write());
    QCOMPARE(b.framesSince(mark),
             QList<QByteArray>({readTemperatures,
                                hex("03 10 01 F4 00 08 10 00 00 FF F1 00 00 00 00 00 07 "
                                    "00 00 00 00 00 00 FE 4B"),
                                hex("03 03 01 F4 00 08 05 E0")}) +
                 QList<QByteArray>(kSamples, readTemperatures));
    // The first check sample follows the read back at once, the others at the interval.
    for (qsizetype i = mark + 4; i < b.requests.size(); ++i)
        QCOMPARE(b.requests[i].at - b.replyTimes[i - 1], qint64(kInterval));
    QCOMPARE(b.engineOffsets(), expected);
    for (const ChannelCalibration& c : b.cal.channels()) {
        QCOMPARE(c.reading.value_or(-1), 25.0);
        QCOMPARE(c.residual.value_or(-1), 0.0);
        QCOMPARE(c.drift.value_or(-1), 0.0);
        QVERIFY(c.passedCheck());
    }
    QVERIFY(b.cal.allPassedCheck());

    QList<int> done;
    for (const QList<QVariant>& args : progress) {
        QCOMPARE(args.at(1).toInt(), kSamples);
        done << args.at(0).toInt();
    }
    QCOMPARE(done, (QList<int>{1, 2, 3, 4, 1, 2, 3, 4}));

    b.clock.advance(10'000);
    QCOMPARE(b.requests.size(), mark + 3 + kSamples); // and then quiet
}

void TestCalibration::averagesAndRoundsHalfToEven_data() {
    QTest::addColumn<QList<qint16>>("samples"); // CH4's register value, read by read
    QTest::addColumn<qint16>("oldOffset");      // tenths, in the module beforehand
    QTest::addColumn<double>("reference");
    QTest::addColumn<double>("average");
    QTest::addColumn<double>("spread");
    QTest::addColumn<int>("newOffset"); // tenths

    // Ties tell half to even from half up (+2.5 → 3, −1.5 → −1) and from
    // half away from zero (−0.5 → −1, +2.5 → 3).
    QTest::newRow("25.05: -0.05 to 0.0")
        << QList<qint16>{250, 251} << qint16(0) << 25.0 << 25.05 << 0.1 << 0;
    QTest::newRow("25.15: -0.15 to -0.2")
        << QList<qint16>{251, 252} << qint16(0) << 25.0 << 25.15 << 0.1 << -2;
    QTest::newRow("25.25: -0.25 to -0.2")
        << QList<qint16>{252, 253} << qint16(0) << 25.0 << 25.25 << 0.1 << -2;
    QTest::newRow("24.85: +0.15 to +0.2")
        << QList<qint16>{248, 249} << qint16(0) << 25.0 << 24.85 << 0.1 << 2;
    QTest::newRow("24.75: +0.25 to +0.2")
        << QList<qint16>{247, 248} << qint16(0) << 25.0 << 24.75 << 0.1 << 2;
    QTest::newRow("three samples, -0.067 to -0.1")
        << QList<qint16>{250, 251, 251} << qint16(0) << 25.0 << 752 / 30.0 << 0.1 << -1;
    QTest::newRow("four samples, -0.075 to -0.1")
        << QList<qint16>{250, 250, 250, 253} << qint16(0) << 25.0 << 25.075 << 0.3 << -1;
    QTest::newRow("old +0.3: raw 24.75, +0.25 to +0.2")
        << QList<qint16>{250, 251} << qint16(3) << 25.0 << 25.05 << 0.1 << 2;
    QTest::newRow("old -0.4: raw 25.45, -0.45 to -0.4")
        << QList<qint16>{250, 251} << qint16(-4) << 25.0 << 25.05 << 0.1 << -4;
    QTest::newRow("reference 23.7: -0.35 to -0.4")
        << QList<qint16>{240, 241} << qint16(0) << 23.7 << 24.05 << 0.1 << -4;
    // A reference in hundredths and five samples: the tie is exact in
    // decimals but not in binary, and must still go to the even tenth.
    QTest::newRow("24.96 against 25.01: +0.05 to 0.0")
        << QList<qint16>{250, 249, 250, 249, 250} << qint16(0) << 25.01 << 24.96 << 0.1 << 0;
    QTest::newRow("25.04 against 24.99: -0.05 to 0.0")
        << QList<qint16>{250, 251, 250, 251, 250} << qint16(0) << 24.99 << 25.04 << 0.1 << 0;
    QTest::newRow("24.04 against 24.99: +0.95 to +1.0")
        << QList<qint16>{240, 241, 240, 241, 240} << qint16(0) << 24.99 << 24.04 << 0.1 << 10;
    QTest::newRow("below zero: -9.55 against -10.0, -0.45 to -0.4")
        << QList<qint16>{-95, -96} << qint16(0) << -10.0 << -9.55 << 0.1 << -4;
}

void TestCalibration::averagesAndRoundsHalfToEven() {
    QFETCH(QList<qint16>, samples);
    QFETCH(qint16, oldOffset);
    QFETCH(double, reference);
    QFETCH(double, average);
    QFETCH(double, spread);
    QFETCH(int, newOffset);
    constexpr int kChannel = 3;
    const qint16 steady = qint16(std::lround(reference * 10));

    Bench b(steadyModule());
    b.presetOffsets(withChannel(kChannel, oldOffset, 0));
    for (const qint16 s : samples)
        b.script.append(withChannel(kChannel, s, steady));
    QVERIFY(b.measure(b.plan(kAllChannels, int(samples.size()), 500, reference)));
    QVERIFY(b.script.isEmpty());

    const ChannelCalibration& c = b.channel(kChannel);
    QCOMPARE(name(c.refusal), name(Refusal::None));
    QCOMPARE(c.samples, samples);
    QCOMPARE(c.average, average);
    QCOMPARE(c.spread, spread);
    QCOMPARE(c.oldOffset, oldOffset);
    QCOMPARE(int(c.newOffset), newOffset);
    // The other channels read the reference, to the tenth, throughout.
    for (const int ch : kAllChannels) {
        if (ch == kChannel)
            continue;
        QCOMPARE(b.channel(ch).average, steady / 10.0);
        QCOMPARE(b.channel(ch).newOffset, qint16(0));
    }
}

void TestCalibration::refusesChannels_data() {
    QTest::addColumn<QList<qint16>>("samples"); // CH4's register value, read by read
    QTest::addColumn<Refusal>("refusal");
    QTest::addColumn<int>("newOffset"); // tenths, when accepted

    QTest::newRow("error value in one sample")
        << QList<qint16>{250, kErrorValue, 251} << Refusal::SensorError << 0;
    QTest::newRow("error value in every sample")
        << QList<qint16>(3, kErrorValue) << Refusal::SensorError << 0;
    QTest::newRow("spread 0.6") << QList<qint16>{250, 256, 253} << Refusal::Unstable << 0;
    QTest::newRow("spread exactly 0.5") << QList<qint16>{250, 255, 252} << Refusal::None << -2;
    QTest::newRow("needs +12.8") << QList<qint16>(3, 122) << Refusal::OutOfRange << 0;
    QTest::newRow("needs +12.7") << QList<qint16>(3, 123) << Refusal::None << 127;
    QTest::newRow("needs -12.8") << QList<qint16>(3, 378) << Refusal::None << -128;
    QTest::newRow("needs -12.9") << QList<qint16>(3, 379) << Refusal::OutOfRange << 0;
}

void TestCalibration::refusesChannels() {
    QFETCH(QList<qint16>, samples);
    QFETCH(Refusal, refusal);
    QFETCH(int, newOffset);
    constexpr int kChannel = 3;

    Bench b(steadyModule());
    for (const qint16 s : samples)
        b.script.append(withChannel(kChannel, s));
    QVERIFY(b.measure(b.plan(kAllChannels, int(samples.size()))));

    const ChannelCalibration& c = b.channel(kChannel);
    QCOMPARE(name(c.refusal), name(refusal));
    QCOMPARE(c.accepted(), refusal == Refusal::None);
    if (c.accepted())
        QCOMPARE(int(c.newOffset), newOffset);
    for (const int ch : kAllChannels) {
        if (ch != kChannel)
            QCOMPARE(name(b.channel(ch).refusal), name(Refusal::None));
    }

    // Written: every channel but a refused one.
    const qsizetype mark = b.requests.size();
    QVERIFY(b.write());
    QStringList written;
    for (const Request& r : b.requests.mid(mark)) {
        if (r.function() == 0x10) {
            for (int i = 0; i < word(r.frame, 4); ++i)
                written << QStringLiteral("CH%1").arg(r.address() - kOffsetCH1 + i + 1);
        }
    }
    QStringList expected{"CH1", "CH2", "CH3", "CH4", "CH5", "CH6", "CH7", "CH8"};
    if (!c.accepted())
        expected.removeAt(kChannel);
    QCOMPARE(written, expected);
    QCOMPARE(b.engineOffsets()[kChannel], qint16(c.accepted() ? newOffset : 0));
    // A refused channel gets no check reading either.
    QCOMPARE(c.residual.has_value(), c.accepted());
}

void TestCalibration::writesOneRunPerAdjacentGroup_data() {
    QTest::addColumn<QList<int>>("channels");
    QTest::addColumn<QList<int>>("broken"); // sensors that read the error value
    QTest::addColumn<QStringList>("writes");

    // Channel n reads n tenths high, so its new offset is -n.
    QTest::newRow("all eight") << kAllChannels << QList<int>{}
                               << QStringList{"01F4: -1 -2 -3 -4 -5 -6 -7 -8"};
    QTest::newRow("CH1-CH3 and CH6")
        << QList<int>{0, 1, 2, 5} << QList<int>{} << QStringList{"01F4: -1 -2 -3", "01F9: -6"};
    QTest::newRow("CH4 refused") << kAllChannels << QList<int>{3}
                                 << QStringList{"01F4: -1 -2 -3", "01F8: -5 -6 -7 -8"};
    QTest::newRow("CH1 and CH8 refused")
        << kAllChannels << QList<int>{0, 7} << QStringList{"01F5: -2 -3 -4 -5 -6 -7"};
    QTest::newRow("CH2, CH4, CH6")
        << QList<int>{1, 3, 5} << QList<int>{} << QStringList{"01F5: -2", "01F7: -4", "01F9: -6"};
    QTest::newRow("CH8 alone") << QList<int>{7} << QList<int>{} << QStringList{"01FB: -8"};
    QTest::newRow("every chosen channel refused")
        << QList<int>{2, 3} << QList<int>{2, 3} << QStringList{};
}

void TestCalibration::writesOneRunPerAdjacentGroup() {
    QFETCH(QList<int>, channels);
    QFETCH(QList<int>, broken);
    QFETCH(QStringList, writes);

    ModuleSetup setup = steadyModule();
    Registers old{};
    for (int ch = 0; ch < kChannels; ++ch) {
        setup.baseTenths[size_t(ch)] = qint16(250 + ch + 1);
        old[size_t(ch)] = qint16(11 + ch); // what a channel left alone must keep
    }
    for (const int ch : broken)
        setup.faulty[size_t(ch)] = true;
    Bench b(setup);
    b.presetOffsets(old);
    QVERIFY(b.measure(b.plan(channels)));

    const qsizetype mark = b.requests.size();
    QSignalSpy written(&b.cal, &Calibration::written);
    b.cal.write();
    if (writes.isEmpty()) {
        // Nothing to write: nothing starts.
        QVERIFY(!b.cal.busy());
        b.clock.advance(10'000);
        QCOMPARE(b.requests.size(), mark);
        QCOMPARE(written.count(), 0);
        QCOMPARE(b.engineOffsets(), old);
        return;
    }
    QVERIFY(b.settle());
    QCOMPARE(written.count(), 1);
    QCOMPARE(b.writesSince(mark), writes);
    // One reading, the writes, then one read back, then the check's samples.
    const qsizetype n = writes.size();
    QCOMPARE(b.framesSince(mark).first(), hex("01 03 00 28 00 08 C4 04"));
    QCOMPARE(b.framesSince(mark + 1 + n).first(), hex("01 03 01 F4 00 08 04 02"));
    QCOMPARE(b.requests.size(), mark + 1 + n + 1 + 3);
    Registers now = old;
    for (const ChannelCalibration& c : b.cal.channels()) {
        if (c.accepted()) {
            now[size_t(c.channel)] = qint16(-(c.channel + 1));
            QCOMPARE(c.residual.value_or(-1), 0.0);
        }
    }
    QCOMPARE(b.engineOffsets(), now);
}

void TestCalibration::takesCurrentOffsetsIntoAccount_data() {
    QTest::addColumn<qint16>("base"); // CH3's sensor, before its offset, tenths
    QTest::addColumn<qint16>("oldOffset");
    QTest::addColumn<Refusal>("refusal");
    QTest::addColumn<qint16>("newOffset");

    // new = reference - (average - old), the reference 25.0 °C.
    QTest::newRow("25.0 with +0.5") << qint16(250) << qint16(5) << Refusal::None << qint16(0);
    QTest::newRow("26.5 with -1.0") << qint16(265) << qint16(-10) << Refusal::None << qint16(-15);
    QTest::newRow("24.0 with +12.7") << qint16(240) << qint16(127) << Refusal::None << qint16(10);
    QTest::newRow("37.8 with -12.8")
        << qint16(378) << qint16(-128) << Refusal::None << qint16(-128);
    // Reading 22.0 °C, 3.0 below the reference, but only with the old +10.0.
    QTest::newRow("12.0 with +10.0: +13.0 needed")
        << qint16(120) << qint16(100) << Refusal::OutOfRange << qint16(130);
    QTest::newRow("38.0 with -12.8: -13.0 needed")
        << qint16(380) << qint16(-128) << Refusal::OutOfRange << qint16(-130);
}

void TestCalibration::takesCurrentOffsetsIntoAccount() {
    QFETCH(qint16, base);
    QFETCH(qint16, oldOffset);
    QFETCH(Refusal, refusal);
    QFETCH(qint16, newOffset);
    constexpr int kChannel = 2;

    ModuleSetup setup = steadyModule();
    setup.baseTenths[kChannel] = base;
    Bench b(setup);
    // The neighbours' offsets are there to be kept as well.
    Registers old{4, -7, 0, 9, 0, 0, 0, -2};
    old[kChannel] = oldOffset;
    b.presetOffsets(old);
    QVERIFY(b.measure(b.plan({1, 2, 3})));

    const ChannelCalibration& c = b.channel(kChannel);
    QCOMPARE(c.oldOffset, oldOffset);
    QCOMPARE(c.average, (base + oldOffset) / 10.0);
    QCOMPARE(name(c.refusal), name(refusal));
    QCOMPARE(c.newOffset, newOffset);

    QVERIFY(b.write());
    Registers expected = old;
    expected[1] = 0; // CH2 and CH4 read 24.3 and 25.9 through their offsets
    expected[3] = 0;
    if (refusal == Refusal::None)
        expected[kChannel] = newOffset;
    QCOMPARE(b.engineOffsets(), expected);
    if (refusal == Refusal::None) {
        QCOMPARE(c.residual.value_or(-1), 0.0);
        QVERIFY(c.passedCheck());
    }
}

void TestCalibration::checksTheWrite_data() {
    // CH4's readings, tenths: the measure's three samples (1 s apart), the
    // one right before the write, and the check's three, new offset
    // included. The reference is 25.0 °C, so a measure at 24.0 writes +1.0.
    QTest::addColumn<QList<qint16>>("measure");
    QTest::addColumn<qint16>("before");
    QTest::addColumn<QList<qint16>>("check");
    QTest::addColumn<int>("pauseMs"); // the operator's time between measure and write
    QTest::addColumn<bool>("applied");
    QTest::addColumn<bool>("moved");
    QTest::addColumn<double>("residual");
    QTest::addColumn<double>("drift");

    const QList<qint16> steady(3, 240);
    QTest::newRow("steady, applied")
        << steady << qint16(240) << QList<qint16>(3, 250) << 0 << true << false << 0.0 << 0.0;
    QTest::newRow("within 0.1") << steady << qint16(240) << QList<qint16>(3, 251) << 0 << true
                                << false << -0.1 << 0.1;
    QTest::newRow("offset not applied")
        << steady << qint16(240) << QList<qint16>(3, 240) << 0 << false << false << 1.0 << -1.0;
    QTest::newRow("offset shows a sample late")
        << steady << qint16(240) << QList<qint16>{240, 250, 250} << 0 << true << false << 0.0
        << 0.0;
    // The bath jumped by 0.5 °C after the measure: the offset took, but the
    // reference is no longer what the sensors sit in.
    QTest::newRow("jumped 0.5 before the write")
        << steady << qint16(245) << QList<qint16>(3, 255) << 0 << true << true << -0.5 << 0.5;
    QTest::newRow("jumped 0.5 during the check")
        << steady << qint16(240) << QList<qint16>{250, 255, 255} << 0 << true << true << -0.33
        << 0.33;
    // A slow ramp of 0.1 °C a second, the operator 10 s before 写入: the
    // drift is what the measure's own trend carried forward says.
    QTest::newRow("ramp, explained by its trend")
        << QList<qint16>{239, 240, 241} << qint16(252) << QList<qint16>{262, 263, 264} << 10'000
        << true << false << -1.3 << 1.3;
    QTest::newRow("ramp, then a jump")
        << QList<qint16>{239, 240, 241} << qint16(258) << QList<qint16>{268, 269, 270} << 10'000
        << true << true << -1.9 << 1.9;
}

void TestCalibration::checksTheWrite() {
    QFETCH(QList<qint16>, measure);
    QFETCH(qint16, before);
    QFETCH(QList<qint16>, check);
    QFETCH(int, pauseMs);
    QFETCH(bool, applied);
    QFETCH(bool, moved);
    QFETCH(double, residual);
    QFETCH(double, drift);
    constexpr int kChannel = 3;

    Bench b(steadyModule());
    for (const qint16 s : measure + QList<qint16>{before} + check)
        b.script.append(withChannel(kChannel, s, 250));
    QVERIFY(b.measure(b.plan(kAllChannels)));
    QCOMPARE(b.channel(kChannel).newOffset, qint16(10));
    b.clock.advance(pauseMs);
    QVERIFY(b.write());
    QVERIFY(b.script.isEmpty());

    const ChannelCalibration& c = b.channel(kChannel);
    QCOMPARE(c.applied, applied);
    QCOMPARE(c.referenceMoved, moved);
    QCOMPARE(std::round(c.residual.value_or(-99) * 100) / 100, residual);
    QCOMPARE(std::round(c.drift.value_or(-99) * 100) / 100, drift);
    QCOMPARE(c.passedCheck(), applied && !moved);
    QCOMPARE(b.cal.allPassedCheck(), applied && !moved);
    QVERIFY(b.channel(0).passedCheck()); // the steady channels pass
}

void TestCalibration::checksAgainstADriftingModule() {
    // velkor-sim's drift at the dialog's defaults, from many points of its
    // waves: every write is confirmed and no reference is taken as moved.
    for (quint64 seed = 1; seed <= 40; ++seed) {
        ModuleSetup setup = steadyModule();
        setup.drift = true;
        setup.seed = seed;
        Bench b(setup);
        b.clock.advance(qint64(seed) * 4'513 % 180'000);
        QVERIFY(b.measure(b.plan(kAllChannels, 5, 1000, 24.0)));
        QVERIFY(b.write());
        for (const ChannelCalibration& c : b.cal.channels())
            QVERIFY2(c.passedCheck(),
                     qPrintable(QStringLiteral("seed %1 CH%2: applied %3, drift %4, residual %5")
                                    .arg(seed)
                                    .arg(c.channel + 1)
                                    .arg(c.applied)
                                    .arg(c.drift.value_or(99))
                                    .arg(c.residual.value_or(99))));
    }
}

void TestCalibration::readBackDiffersOnALockedModule() {
    // Writes are echoed but nothing is stored: CH2 and CH5 still read 0.
    ModuleSetup setup = steadyModule();
    setup.baseTenths[1] = 265;
    setup.baseTenths[4] = 243;
    setup.locked = true;
    Bench b(setup);
    QVERIFY(b.measure(b.plan(kAllChannels)));

    const qsizetype mark = b.requests.size();
    QSignalSpy differs(&b.cal, &Calibration::readBackDiffers);
    QSignalSpy written(&b.cal, &Calibration::written);
    QSignalSpy failed(&b.cal, &Calibration::failed);
    b.cal.write();
    QVERIFY(b.settle());
    QCOMPARE(differs.count(), 1);
    QCOMPARE(differs.at(0).at(0).toString(), QStringLiteral("CH2, CH5"));
    QCOMPARE(written.count(), 0);
    QCOMPARE(failed.count(), 0);
    // No check follows a failed read back.
    b.clock.advance(10'000);
    QCOMPARE(b.writesSince(mark), QStringList{"01F4: 0 -15 0 0 7 0 0 0"});
    QCOMPARE(b.requests.size(), mark + 3); // a reading, the write, the read back
    for (const ChannelCalibration& c : b.cal.channels())
        QVERIFY(!c.residual);
}

void TestCalibration::restoresThePreviousOffsets() {
    ModuleSetup setup = steadyModule();
    setup.baseTenths[0] = 252;
    setup.baseTenths[1] = 248;
    setup.baseTenths[7] = 245;
    setup.faulty[2] = true; // chosen, refused, and left as it was
    Bench b(setup);
    const Registers old{-128, 127, 5, -3, 6, 0, 0, 12};
    b.presetOffsets(old);
    const QList<int> chosen{0, 1, 2, 3, 7};
    QVERIFY(b.measure(b.plan(chosen)));
    QVERIFY(b.write());
    QCOMPARE(b.engineOffsets(), (Registers{-2, 2, 5, 0, 6, 0, 0, 5}));

    const qsizetype mark = b.requests.size();
    QSignalSpy restored(&b.cal, &Calibration::restored);
    QSignalSpy progress(&b.cal, &Calibration::progress);
    b.cal.restore();
    QVERIFY(b.settle());
    QCOMPARE(restored.count(), 1);
    QCOMPARE(b.engineOffsets(), old);
    // The chosen channels get their old offsets, then are read back; no sampling.
    QStringList writes = b.writesSince(mark);
    QCOMPARE(writes, (QStringList{"01F4: -128 127 5 -3", "01FB: 12"}));
    QCOMPARE(b.framesSince(mark + writes.size()),
             QList<QByteArray>{hex("01 03 01 F4 00 08 04 02")});
    QCOMPARE(progress.count(), 0);
    b.clock.advance(10'000);
    QCOMPARE(b.requests.size(), mark + writes.size() + 1);
}

void TestCalibration::failures_data() {
    QTest::addColumn<int>("at");        // the request that goes wrong, counted from 0
    QTest::addColumn<int>("code");      // the exception it earns; 0: silence from there on
    QTest::addColumn<int>("completed"); // measured, written and restored before
    QTest::addColumn<QString>("what");
    QTest::addColumn<Status>("status");

    // 0 random ID, 1 offsets, 2-4 samples; 5 reading, 6 write, 7 read back,
    // 8-10 check; 11 restore, 12 read back.
    const QString temperatures = QStringLiteral("reading the temperatures");
    const QString readBack = QStringLiteral("reading the offsets back");
    QTest::newRow("silent module")
        << 0 << 0 << 0 << QStringLiteral("reading the random ID") << Status::NoReply;
    QTest::newRow("offsets refused")
        << 1 << 2 << 0 << QStringLiteral("reading the offsets") << Status::Exception;
    QTest::newRow("silent after a sample") << 3 << 0 << 0 << temperatures << Status::NoReply;
    QTest::newRow("silent before the write") << 5 << 0 << 1 << temperatures << Status::NoReply;
    QTest::newRow("write refused")
        << 6 << 4 << 1 << QStringLiteral("writing the offsets") << Status::Exception;
    QTest::newRow("silent at the read back") << 7 << 0 << 1 << readBack << Status::NoReply;
    QTest::newRow("check refused") << 9 << 6 << 1 << temperatures << Status::Exception;
    QTest::newRow("silent at the restore")
        << 11 << 0 << 2 << QStringLiteral("writing the previous offsets") << Status::NoReply;
    QTest::newRow("restore read back refused") << 12 << 2 << 2 << readBack << Status::Exception;
}

void TestCalibration::failures() {
    QFETCH(int, at);
    QFETCH(int, code);
    QFETCH(int, completed);
    QFETCH(QString, what);
    QFETCH(Status, status);

    ModuleSetup setup = steadyModule();
    setup.baseTenths[1] = 265;
    Bench b(setup);
    b.fault = [&](qsizetype index, const QByteArray& frame) -> std::optional<QByteArray> {
        if (index < at)
            return std::nullopt;
        return code == 0 ? QByteArray() : b.engine.refuse(frame, quint8(code));
    };
    QSignalSpy failed(&b.cal, &Calibration::failed);
    QSignalSpy measured(&b.cal, &Calibration::measured);
    QSignalSpy written(&b.cal, &Calibration::written);
    QSignalSpy restored(&b.cal, &Calibration::restored);
    b.cal.measure(b.plan(kAllChannels));
    QVERIFY(b.settle());
    if (failed.isEmpty()) {
        b.cal.write();
        QVERIFY(b.settle());
    }
    if (failed.isEmpty()) {
        b.cal.restore();
        QVERIFY(b.settle());
    }

    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), what);
    const ModbusResult result = failed.at(0).at(1).value<ModbusResult>();
    QCOMPARE(name(result.status), name(status));
    QCOMPARE(int(result.exceptionCode), code);
    QCOMPARE(int(measured.count() + written.count() + restored.count()), completed);
    // Over: the failed request was the last, tried three times in silence.
    b.clock.advance(10'000);
    QCOMPARE(b.requests.size(), qsizetype(at + (code == 0 ? 3 : 1)));
    QVERIFY(!b.cal.busy());
}

void TestCalibration::stopsAfterTheWriteUnderWay() {
    // Three runs of writes (CH1, CH3, CH5): stopped while the first is out,
    // that one finishes and nothing more is sent.
    ModuleSetup setup = steadyModule();
    setup.baseTenths[0] = 262;
    setup.baseTenths[2] = 238;
    setup.baseTenths[4] = 255;
    Bench b(setup);
    QVERIFY(b.measure(b.plan({0, 2, 4}, 2, 100)));
    const qsizetype before = b.requests.size();
    QSignalSpy stopped(&b.cal, &Calibration::stopped);
    b.cal.write();
    // The temperatures are read once before the first write.
    for (int i = 0; i < 1000 && b.writesSince(before).isEmpty(); ++i)
        b.clock.advance(1);
    QCOMPARE(b.writesSince(before).size(), 1);
    const qsizetype outBeforeStop = b.requests.size();
    QVERIFY(b.client.busy());
    b.cal.stop();
    QVERIFY(b.cal.busy()); // the write under way is waited for
    QVERIFY(b.settle());
    QCOMPARE(stopped.count(), 1);
    b.clock.advance(10'000);
    QCOMPARE(b.requests.size(), outBeforeStop);
    QVERIFY(b.channel(0).written);
    QVERIFY(!b.channel(2).written);
    QVERIFY(!b.channel(4).written);
    QVERIFY(b.cal.anyWritten());
    QCOMPARE(b.engineOffsets()[0], qint16(-12));
    QCOMPARE(b.engineOffsets()[2], qint16(0));

    const QJsonObject r = b.cal.record(QDateTime::currentDateTime(), QStringLiteral("COM9"),
                                       QStringLiteral("interrupted"));
    QCOMPARE(r.value("ending").toString(), QStringLiteral("interrupted"));
    const QJsonArray channels = r.value("channels").toArray();
    QCOMPARE(channels.size(), 3);
    QCOMPARE(channels[0].toObject().value("written").toBool(), true);
    QCOMPARE(channels[1].toObject().value("written").toBool(), false);
    // A run that ended well carries neither.
    const QJsonObject whole = b.cal.record(QDateTime::currentDateTime(), QStringLiteral("COM9"));
    QVERIFY(!whole.contains("ending"));
    QVERIFY(!whole.value("channels").toArray()[0].toObject().contains("written"));

    // Between samples nothing is under way: it stops at once.
    QSignalSpy stoppedAgain(&b.cal, &Calibration::stopped);
    b.cal.measure(b.plan({0}, 5, 1000));
    while (b.client.busy())
        b.clock.advance(10);
    const qsizetype sent = b.requests.size();
    b.clock.advance(10); // waiting for the next sample
    b.cal.stop();
    QCOMPARE(stoppedAgain.count(), 1);
    QVERIFY(!b.cal.busy());
    b.clock.advance(10'000);
    QCOMPARE(b.requests.size(), sent);
}

void TestCalibration::record() {
    ModuleSetup setup = steadyModule(5);
    setup.baseTenths[1] = 265;
    setup.faulty[6] = true;
    Bench b(setup);
    b.presetOffsets(withChannel(0, 3, 0));
    QVERIFY(b.measure(b.plan({0, 1, 6})));
    const QDateTime time(QDate(2024, 5, 17), QTime(9, 30, 15, 250), QTimeZone(7200));

    const QString expected = QStringLiteral(R"({
        "time": "2024-05-17T09:30:15.250+02:00", "port": "COM9", "station": 5,
        "randomId": %1, "samples": 3,
        "channels": [
            {"channel": 1, "reference": 25, "average": 25.3, "spread": 0,
             "oldOffset": 0.3, "newOffset": 0, "residual": %2%3},
            {"channel": 2, "reference": 25, "average": 26.5, "spread": 0,
             "oldOffset": 0, "newOffset": -1.5, "residual": %2%3},
            {"channel": 7, "reference": 25, "average": -204.8, "spread": 0,
             "oldOffset": 0, "refused": "sensor error"}]})")
                                 .arg(b.engine.randomId());
    const auto compact = [](const QJsonObject& o) {
        return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
    };
    const auto parsed = [&](const QString& text) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError)
            qFatal("%s", qPrintable(error.errorString()));
        return compact(doc.object());
    };
    // Before writing there is no residual yet.
    QCOMPARE(compact(b.cal.record(time, QStringLiteral("COM9"))),
             parsed(expected.arg(QStringLiteral("null"), QString())));
    QVERIFY(b.write());
    QCOMPARE(compact(b.cal.record(time, QStringLiteral("COM9"))),
             parsed(expected.arg(QStringLiteral("0"), QStringLiteral(", \"drift\": 0"))));
}

void TestCalibration::appendRecord() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("records/velkor/calibration.jsonl"));
    const QJsonObject first{{"port", "COM9"}, {"randomId", 4660}};
    const QJsonObject second{{"port", "COM3"}, {"channels", QJsonArray{1, 2}}};
    QString error;
    QVERIFY2(Calibration::appendRecord(path, first, &error), qPrintable(error));
    QVERIFY2(Calibration::appendRecord(path, second, &error), qPrintable(error));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY(text.endsWith('\n'));
    const QList<QByteArray> lines = text.chopped(1).split('\n');
    QCOMPARE(lines.size(), qsizetype(2));
    QCOMPARE(QJsonDocument::fromJson(lines[0]).object(), first);
    QCOMPARE(QJsonDocument::fromJson(lines[1]).object(), second);

    // A folder that cannot be made: a file stands in its place.
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    error.clear();
    QVERIFY(!Calibration::appendRecord(dir.filePath(QStringLiteral("blocker/calibration.jsonl")),
                                       first, &error));
    QVERIFY(!error.isEmpty());
}

void TestCalibration::appendRecordOnAFullDisk() {
    // A file-size limit stands in for a full disk: the write stops part way
    // with EFBIG, as it would with ENOSPC.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("calibration.jsonl"));
    const QJsonObject record{{"port", "COM9"}, {"randomId", 4660}, {"note", QString(200, u'x')}};
    QString error;
    QVERIFY2(Calibration::appendRecord(path, record, &error), qPrintable(error));

#ifndef Q_OS_WIN // no file-size limit there
    const qint64 size = QFileInfo(path).size();
    struct rlimit old {};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = old;
    tight.rlim_cur = rlim_t(size + 95); // room for part of a line only
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &tight), 0);
    const bool appended = Calibration::appendRecord(path, record, &error);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previousHandler);
    QVERIFY(!appended);
    QVERIFY(!error.isEmpty());
    QCOMPARE(QFileInfo(path).size(), size); // the part written is cut off again
#endif

    // A torn line a crash left is cut off before the next record.
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        file.write(R"({"port": "CO)");
    }
    QVERIFY2(Calibration::appendRecord(path, record, &error), qPrintable(error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.size(), qsizetype(3)); // two records and the empty rest
    QCOMPARE(QJsonDocument::fromJson(lines[0]).object(), record);
    QCOMPARE(QJsonDocument::fromJson(lines[1]).object(), record);
}

QTEST_GUILESS_MAIN(TestCalibration)
#include "test_calibration.moc"
