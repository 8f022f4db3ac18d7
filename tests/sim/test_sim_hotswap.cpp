// velkor-sim --hot-swap as a program: a bench jig that starts empty, plugs a
// factory module in on SIGUSR1 and takes it out on SIGUSR2, printing its
// configuration as one JSON line.
#include "framecodec.h"
#include "modulecodes.h"
#include "moduleconfig.h"
#include "moduleengine.h"
#include "moduleregisters.h"
#include "simprocess.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <csignal>

using namespace ModuleRegisters;

namespace {

// A velkor-sim --hot-swap run, its port at 9600 8N1, and what it has said.
struct Jig {
    explicit Jig(const QStringList& args)
        : sim(QStringList{QStringLiteral("--hot-swap"), QStringLiteral("--no-pacing")} + args) {}

    bool start() {
        QString why;
        if (!sim.waitForLink(&why)) {
            qWarning("%s", qPrintable(why));
            return false;
        }
        return !note(QStringLiteral("jig empty: SIGUSR1 plugs in a factory module, SIGUSR2 "
                                    "takes it out"))
                    .isEmpty() &&
               port.open(sim.device);
    }

    void signal(int number) { ::kill(pid_t(sim.process.processId()), number); }

    // The next line on stderr that starts with start, once it is whole; an
    // empty string if none comes in time. Lines before it are passed over.
    QString note(const QString& start) {
        const QDeadlineTimer deadline(2 * kReplyWaitMs);
        for (;;) {
            errors += QString::fromLocal8Bit(sim.process.readAllStandardError());
            for (qsizetype end = errors.indexOf(u'\n'); end >= 0; end = errors.indexOf(u'\n')) {
                const QString line = errors.left(end);
                errors.remove(0, end + 1);
                if (line.startsWith(start))
                    return line;
            }
            if (deadline.hasExpired())
                return {};
            QTest::qWait(20);
        }
    }

    // The JSON lines on stdout so far, once whole: the dumps of the modules
    // taken out (the rest is the banner).
    QList<QByteArray> dumps() {
        output += sim.process.readAllStandardOutput();
        QList<QByteArray> lines = output.split('\n');
        lines.removeLast(); // unfinished, or empty after the last newline
        QList<QByteArray> json;
        for (const QByteArray& line : lines) {
            if (line.startsWith('{'))
                json << line;
        }
        return json;
    }

    QString plug() {
        signal(SIGUSR1);
        return note(QStringLiteral("plugged in module "));
    }

    // SIGUSR2, and the registers of the dump it prints; none if no dump, or
    // one that is no configuration, comes.
    RegisterMap takeOut() {
        const qsizetype before = dumps().size();
        signal(SIGUSR2);
        const QDeadlineTimer deadline(2 * kReplyWaitMs);
        while (dumps().size() == before && !deadline.hasExpired())
            QTest::qWait(20);
        const QList<QByteArray> all = dumps();
        if (all.size() != before + 1) {
            qWarning("%lld dumps instead of one", qlonglong(all.size() - before));
            return {};
        }
        QJsonParseError parsed{};
        const QJsonDocument document = QJsonDocument::fromJson(all.last(), &parsed);
        ModuleConfig::Refusal why;
        std::optional<RegisterMap> registers =
            document.isObject() ? ModuleConfig::fromJson(document.object(), &why) : std::nullopt;
        if (!registers)
            qWarning("dump %s: %s (refusal %d)", all.last().constData(),
                     qPrintable(parsed.errorString()), int(why.reason));
        return registers.value_or(RegisterMap());
    }

    // count registers from address, read at station; none when no whole
    // reply comes.
    QList<quint16> read(quint8 station, quint16 address, quint16 count) {
        QByteArray request(1, char(station));
        request.append(char(0x03));
        FrameCodec::AppendWord(request, address);
        FrameCodec::AppendWord(request, count);
        const qsizetype length = 5 + 2 * count;
        const QByteArray reply = exchange(FrameCodec::WithCRC(request), length);
        if (reply.size() != length || !FrameCodec::CheckCRC(reply, qint16(length)))
            return {};
        QList<quint16> values;
        for (int i = 0; i < count; ++i)
            values << quint16(quint8(reply[3 + 2 * i]) << 8 | quint8(reply[4 + 2 * i]));
        return values;
    }

    // Whether a write of value at station is acknowledged, as writes are
    // whether they take effect or not.
    bool write(quint8 station, quint16 address, quint16 value) {
        QByteArray request(1, char(station));
        request.append(char(0x06));
        FrameCodec::AppendWord(request, address);
        FrameCodec::AppendWord(request, value);
        request = FrameCodec::WithCRC(request);
        const QByteArray reply = exchange(request, request.size());
        return reply.mid(1, 5) == request.mid(1, 5) &&
               FrameCodec::CheckCRC(reply, qint16(reply.size()));
    }

    // Whether a read at station goes unanswered.
    bool silentAt(quint8 station) {
        QByteArray request(1, char(station));
        request.append(char(0x03));
        FrameCodec::AppendWord(request, kStationAddress);
        FrameCodec::AppendWord(request, 1);
        return exchange(FrameCodec::WithCRC(request), 0).isEmpty();
    }

    QByteArray exchange(const QByteArray& request, qsizetype expected) {
        if (!port.write(request))
            return QByteArrayLiteral("(write failed)");
        return expected > 0 ? port.read(expected, kReplyWaitMs) : port.read(1, kSilenceMs);
    }

    SimProcess sim;
    PortEnd port;
    QString errors;    // stderr not yet looked at
    QByteArray output; // all of stdout
};

const quint16 k9600 = quint16(ModuleCodes::indexOfRate(9600));
const quint16 k19200 = quint16(ModuleCodes::indexOfRate(19200));

// A dump as its file shows it, for comparisons that show what differs.
QByteArray shown(const RegisterMap& registers) {
    return ModuleConfig::toText(registers);
}

// What a factory module's dump holds: station 1, 9600 8N1, PT100 and offset 0
// on every channel.
RegisterMap factoryConfiguration(quint16 randomId) {
    RegisterMap registers{{kStationAddress, 1},
                          {kRandomId, randomId},
                          {kBaudIndex, k9600},
                          {kParity, 0},
                          {kStopBits, 0}};
    for (int i = 0; i < kChannels; ++i) {
        registers[quint16(kSensorTypeCH1 + i)] = 0;
        registers[quint16(kOffsetCH1 + i)] = 0;
    }
    return registers;
}

} // namespace

class TestSimHotSwap : public QObject {
    Q_OBJECT
private slots:
    void plugsAndTakesOutFactoryModules();
    void keepsWhatItIsToldUntilTakenOut();
    void seedsRunOnFromSeed();
    void locksTheModulesAskedFor_data();
    void locksTheModulesAskedFor();
};

void TestSimHotSwap::plugsAndTakesOutFactoryModules() {
    // The module options other than its station and line go with every module.
    Jig jig({"--no-drift", "--temps", "30,20", "--fault", "CH2"});
    QVERIFY(jig.start());
    QVERIFY(jig.silentAt(0));
    jig.signal(SIGUSR2);
    QVERIFY(!jig.note(QStringLiteral("jig empty: no module to take out")).isEmpty());

    QList<quint16> ids;
    for (int number = 1; number <= 2; ++number) {
        const QString plugged = jig.plug();
        const QString factory =
            QStringLiteral("plugged in module %1: station 1, 9600 8N1, random ID ").arg(number);
        QVERIFY2(plugged.startsWith(factory), qPrintable(plugged));
        // At station 0, as the console's search asks, and at its own.
        QCOMPARE(jig.read(0, kStationAddress, 3), (QList<quint16>{1, 0, k9600}));
        const QList<quint16> line = jig.read(1, kRandomId, 3);
        QCOMPARE(line.size(), 3);
        const quint16 id = line[0];
        QCOMPARE(plugged.mid(factory.size()).section(u',', 0, 0).toUInt(), id);
        QCOMPARE(line.mid(1), (QList<quint16>{0, 0}));
        QCOMPARE(jig.read(1, kSensorTypeCH1, kChannels), QList<quint16>(kChannels, 0));
        QCOMPARE(jig.read(1, kOffsetCH1, kChannels), QList<quint16>(kChannels, 0));
        QCOMPARE(jig.read(1, kTemperatureCH1, 2), (QList<quint16>{300, quint16(kErrorValue)}));

        QCOMPARE(shown(jig.takeOut()), shown(factoryConfiguration(id)));
        QVERIFY(!jig.note(QStringLiteral("took out module %1").arg(number)).isEmpty());
        QVERIFY(jig.silentAt(0));
        ids << id;
    }
    QVERIFY(ids[0] != ids[1]);

    QVERIFY(jig.sim.stop(SIGTERM));
    QCOMPARE(jig.sim.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(jig.sim.process.exitCode(), 0);
    // One line for each module taken out, none for the empty jig's SIGUSR2.
    QCOMPARE(jig.dumps().size(), 2);
}

void TestSimHotSwap::keepsWhatItIsToldUntilTakenOut() {
    Jig jig({});
    QVERIFY(jig.start());
    QVERIFY(!jig.plug().isEmpty());
    QVERIFY(jig.write(0, kStationAddress, 11));
    QVERIFY(jig.write(11, kBaudIndex, k19200));
    QVERIFY(jig.write(11, kParity, 2));
    QVERIFY(jig.write(11, kRestart, kRestartCode));

    // Restarted at 19200: silent at 9600, answering at its new station.
    QVERIFY(jig.silentAt(11));
    QVERIFY(jig.port.setLine(19200, false));
    QVERIFY(jig.silentAt(1));
    QCOMPARE(jig.read(11, kStationAddress, 3), (QList<quint16>{11, 0, k19200}));
    const QList<quint16> id = jig.read(11, kRandomId, 1);
    QCOMPARE(id.size(), 1);

    // A second SIGUSR1 leaves the module on the jig as it is.
    jig.signal(SIGUSR1);
    QVERIFY(!jig.note(QStringLiteral("module 1 is on the jig already")).isEmpty());
    QCOMPARE(jig.read(11, kRandomId, 3), (QList<quint16>{id[0], 0, 2}));

    RegisterMap told = factoryConfiguration(id[0]);
    told[kStationAddress] = 11;
    told[kBaudIndex] = k19200;
    told[kParity] = 2;
    QCOMPARE(shown(jig.takeOut()), shown(told));

    // The next one comes in as from the factory.
    QVERIFY(!jig.plug().isEmpty());
    QVERIFY(jig.silentAt(0));
    QVERIFY(jig.port.setLine(9600, false));
    QCOMPARE(jig.read(0, kStationAddress, 3), (QList<quint16>{1, 0, k9600}));
}

void TestSimHotSwap::seedsRunOnFromSeed() {
    // The first module is the one a lone run with the same --seed gives; the
    // next ones run on from it, so that a session repeats.
    Jig jig({"--seed", "41"});
    QVERIFY(jig.start());
    for (const quint64 seed : {41, 42}) {
        ModuleSetup setup;
        setup.seed = seed;
        const quint16 id = ModuleEngine(setup).randomId();
        const QString plugged = jig.plug();
        QVERIFY2(plugged.endsWith(QStringLiteral(", random ID %1, seed %2").arg(id).arg(seed)),
                 qPrintable(plugged));
        QCOMPARE(jig.takeOut().value(kRandomId), id);
    }
}

void TestSimHotSwap::locksTheModulesAskedFor_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QList<bool>>("locked"); // module 1, 2, 3
    QTest::newRow("the second") << QStringList{"--locked-plug", "2"}
                                << QList<bool>{false, true, false};
    QTest::newRow("the first and the third")
        << QStringList{"--locked-plug", "3,1"} << QList<bool>{true, false, true};
    QTest::newRow("every one") << QStringList{"--locked"} << QList<bool>{true, true, true};
}

void TestSimHotSwap::locksTheModulesAskedFor() {
    QFETCH(QStringList, args);
    QFETCH(QList<bool>, locked);
    Jig jig(args);
    QVERIFY(jig.start());
    for (qsizetype i = 0; i < locked.size(); ++i) {
        const QString plugged = jig.plug();
        QVERIFY2(plugged.startsWith(QStringLiteral("plugged in module %1:").arg(i + 1)),
                 qPrintable(plugged));
        QCOMPARE(plugged.endsWith(QLatin1String(", locked")), locked[i]);
        // Answered either way; kept only by a module that is not locked.
        QVERIFY(jig.write(0, kOffsetCH1, 5));
        const RegisterMap dumped = jig.takeOut();
        QVERIFY(dumped.contains(kOffsetCH1));
        QCOMPARE(dumped.value(kOffsetCH1), quint16(locked[i] ? 0 : 5));
    }
}

QTEST_GUILESS_MAIN(TestSimHotSwap)
#include "test_sim_hotswap.moc"
