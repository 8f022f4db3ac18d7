// Who switches an RS-485 line's direction: the mode names and delays, the
// switch's calls on a scripted device in virtual time (order, delays, RTS
// released only once the transmitter is empty, refusals), and the system's
// own calls on a real pseudo-terminal.
#include "linedirection.h"
#include "portlayer.h"

#include <QScopeGuard>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

namespace {
// A device in virtual microseconds: a written frame leaves the transmitter
// at charUs a byte; every call is logged with the time it was made.
class ScriptedDevice final : public DirectionCalls {
public:
    qint64 now = 0;
    qint64 charUs = 1042; // 9600 bit/s, 10 bits a character
    qint64 emptyAt = 0;
    bool neverEmpties = false;
    // Calls that fail, with their error number.
    QMap<QString, int> refusing;
    Rs485Config driver;             // what the driver holds
    quint32 driverDrops = 0;        // flags the driver will not keep
    quint32 driverMaxDelayMs = 100; // the driver clamps delays to this
    bool hasToggle = false;
    // Where each configuration written lands, also once the switch has let
    // the device go.
    Rs485Config* written = nullptr;
    QStringList log;

    void transmit(int bytes) {
        emptyAt = qMax(now, emptyAt) + bytes * charUs;
        note(QStringLiteral("write %1").arg(bytes));
    }

    int getRs485(Rs485Config& config) override {
        if (const int r = call(QStringLiteral("get")))
            return r;
        config = driver;
        return 0;
    }
    int setRs485(const Rs485Config& config) override {
        if (const int r = call(QStringLiteral("set %1 %2,%3")
                                   .arg(config.flags)
                                   .arg(config.beforeMs)
                                   .arg(config.afterMs)))
            return r;
        if (written)
            *written = config;
        driver = config;
        driver.flags &= ~driverDrops;
        driver.beforeMs = qMin(driver.beforeMs, driverMaxDelayMs);
        driver.afterMs = qMin(driver.afterMs, driverMaxDelayMs);
        return 0;
    }
    int setRts(bool high) override {
        return call(high ? QStringLiteral("rts high") : QStringLiteral("rts low"));
    }
    // Not logged: whether it was taken shows in the report and the frames.
    int driverToggle() override { return hasToggle ? 0 : kNoSuchCall; }
    int transmitterEmpty(bool& empty) override {
        if (refusing.contains(QStringLiteral("lsr")))
            return call(QStringLiteral("lsr"));
        empty = !neverEmpties && now >= emptyAt;
        return 0;
    }
    int drain() override {
        if (const int r = call(QStringLiteral("drain")))
            return r;
        now = qMax(now, emptyAt);
        return 0;
    }
    qint64 nowUs() override { return now; }
    void sleepUs(qint64 us) override {
        if (us >= 1000)
            note(QStringLiteral("sleep %1 ms").arg(us / 1000));
        now += us;
    }

    // Times at which RTS changed, in order.
    QList<qint64> rtsTimes;

private:
    int call(const QString& name) {
        note(name);
        if (name.startsWith(QLatin1String("rts")))
            rtsTimes.append(now);
        for (auto it = refusing.cbegin(); it != refusing.cend(); ++it) {
            if (name.startsWith(it.key()))
                return it.value();
        }
        return 0;
    }
    void note(const QString& what) {
        if (log.isEmpty() || log.constLast() != what)
            log.append(what);
    }
};

// A device the switch owns, with the test still able to look at it.
struct Rig {
    ScriptedDevice* device;
    DirectionSwitch change;
    explicit Rig(const LineDirection& d, const std::function<void(ScriptedDevice&)>& setUp = {})
        : device(new ScriptedDevice), change(wrap(device, setUp), d) {}
    static std::unique_ptr<DirectionCalls> wrap(ScriptedDevice* d,
                                                const std::function<void(ScriptedDevice&)>& setUp) {
        if (setUp)
            setUp(*d);
        return std::unique_ptr<DirectionCalls>(d);
    }
    int send(int bytes, int timeoutMs = 512) {
        return change.send(
            [this, bytes] {
                device->transmit(bytes);
                return bytes;
            },
            timeoutMs);
    }
};

LineDirection direction(LineDirection::Mode mode, int before = 0, int after = 0) {
    return {mode, before, after};
}
} // namespace

Q_DECLARE_METATYPE(LineDirection)
Q_DECLARE_METATYPE(Rs485Config)

class TestLineDirection : public QObject {
    Q_OBJECT
private slots:
    void namesAndDelays();
    void softwareSwitch_data();
    void softwareSwitch();
    void transmitterThatNeverEmpties();
    void kernelMode_data();
    void kernelMode();
    void kernelModeGivenBackAtClose();
    void rtsRefusals_data();
    void rtsRefusals();
    void driverToggle();
    void pseudoTerminal();
};

void TestLineDirection::namesAndDelays() {
    using M = LineDirection::Mode;
    const std::pair<const char*, std::optional<M>> names[] = {
        {"adapter", M::Adapter}, {"kernel", M::Kernel}, {"rts", M::Rts},
        {"rts-low", M::RtsLow},  {"RTS", std::nullopt}, {"rts_low", std::nullopt},
        {"", std::nullopt}};
    for (const auto& [name, mode] : names) {
        QCOMPARE(LineDirection::modeOf(QString::fromLatin1(name)), mode);
        if (mode)
            QCOMPARE(LineDirection::nameOf(*mode), QString::fromLatin1(name));
    }
    const std::pair<const char*, std::optional<std::pair<int, int>>> delays[] = {
        {"0,0", std::pair(0, 0)}, {"2,1", std::pair(2, 1)}, {" 5 , 100", std::pair(5, 100)},
        {"101,0", std::nullopt},  {"-1,0", std::nullopt},   {"1", std::nullopt},
        {"1,2,3", std::nullopt},  {"a,b", std::nullopt},    {"1.5,0", std::nullopt}};
    for (const auto& [text, want] : delays) {
        const auto got = LineDirection::withDelays(direction(M::Rts), QString::fromLatin1(text));
        QVERIFY2(got.has_value() == want.has_value(), text);
        if (want)
            QCOMPARE(std::pair(got->beforeMs, got->afterMs), *want);
    }
    // How the console stores a port's choice, and back.
    for (const LineDirection& d : {direction(M::Adapter), direction(M::Kernel, 3, 0),
                                   direction(M::RtsLow, 0, 7), direction(M::Rts)})
        QCOMPARE(LineDirection::fromText(d.text()), std::optional(d));
    QCOMPARE(direction(M::Rts, 2, 1).text(), QStringLiteral("rts 2,1"));
    QCOMPARE(LineDirection::fromText(QStringLiteral("rts 200,1")), std::nullopt);
    QCOMPARE(LineDirection::fromText(QStringLiteral("half")), std::nullopt);
}

void TestLineDirection::softwareSwitch_data() {
    QTest::addColumn<LineDirection>("asked");
    QTest::addColumn<bool>("lsrRefused");
    QTest::addColumn<QStringList>("log");
    using M = LineDirection::Mode;
    QTest::newRow("rts") << direction(M::Rts) << false
                         << QStringList{"rts high", "write 8", "rts low"};
    QTest::newRow("rts with delays")
        << direction(M::Rts, 2, 3) << false
        << QStringList{"rts high", "sleep 2 ms", "write 8", "sleep 3 ms", "rts low"};
    QTest::newRow("rts-low") << direction(M::RtsLow, 0, 1) << false
                             << QStringList{"rts low", "write 8", "sleep 1 ms", "rts high"};
    QTest::newRow("no LSR: tcdrain")
        << direction(M::Rts, 0, 1) << true
        << QStringList{"rts high", "write 8", "lsr", "drain", "sleep 1 ms", "rts low"};
}

void TestLineDirection::softwareSwitch() {
    QFETCH(LineDirection, asked);
    QFETCH(bool, lsrRefused);
    QFETCH(QStringList, log);
    Rig rig(asked, [&](ScriptedDevice& d) {
        if (lsrRefused)
            d.refusing[QStringLiteral("lsr")] = ENOTTY;
    });
    QVERIFY(!rig.change.engage().refused());
    // At open RTS goes to its idle level: receiving.
    const bool idleHigh = asked.mode == LineDirection::Mode::RtsLow;
    QCOMPARE(rig.device->log, QStringList{idleHigh ? "rts high" : "rts low"});
    // Two frames: the second finds the line as the first left it.
    for (int frame = 0; frame < 2; ++frame) {
        rig.device->log.clear();
        rig.device->rtsTimes.clear();
        const qint64 start = rig.device->now;
        QCOMPARE(rig.send(8), 8);
        // A driver that cannot tell is asked once, not for every frame.
        QStringList want = log;
        if (frame > 0)
            want.removeAll(QStringLiteral("lsr"));
        QCOMPARE(rig.device->log, want);
        const qint64 raised = rig.device->rtsTimes.at(0);
        const qint64 released = rig.device->rtsTimes.at(1);
        QCOMPARE(raised, start);
        // The first byte only once the wait before has passed; RTS back only
        // once the last stop bit has left and the wait after has passed, and
        // no later than one look at the transmitter beyond that.
        const qint64 empty = rig.device->emptyAt;
        QCOMPARE(empty, start + asked.beforeMs * 1000 + 8 * rig.device->charUs);
        QVERIFY2(released >= empty + asked.afterMs * 1000, qPrintable(QString::number(released)));
        QVERIFY2(released <= empty + asked.afterMs * 1000 + DirectionSwitch::kEmptyPollUs,
                 qPrintable(QString::number(released - empty)));
    }
}

void TestLineDirection::transmitterThatNeverEmpties() {
    // A transmitter held (CTS, a stuck UART): RTS is released at the write
    // time-out, and the frame reported as not sent.
    Rig rig(direction(LineDirection::Mode::Rts), [](ScriptedDevice& d) { d.neverEmpties = true; });
    rig.change.engage();
    rig.device->rtsTimes.clear();
    QCOMPARE(rig.send(8, 100), int(PortWriteTimeout));
    QCOMPARE(rig.device->rtsTimes.size(), 2);
    QVERIFY(rig.device->rtsTimes[1] >= 100'000 && rig.device->rtsTimes[1] <= 100'000 + 200);
    QCOMPARE(rig.device->log.constLast(), QStringLiteral("rts low"));
}

void TestLineDirection::kernelMode_data() {
    QTest::addColumn<Rs485Config>("found");
    QTest::addColumn<QString>("refuse"); // the call the driver refuses
    QTest::addColumn<quint32>("drops");  // flags the driver does not keep
    QTest::addColumn<int>("refusal");
    QTest::addColumn<int>("call");
    QTest::addColumn<QStringList>("log");
    using R = DirectionReport::Refusal;
    using C = DirectionReport::Call;
    // Bus termination (bit 5) is the operator's and stays; receiving while
    // sending and RTS after sending are switched off; the delays are ours.
    const Rs485Config found{(1u << 5) | Rs485Config::kRxDuringTx | Rs485Config::kRtsAfterSend, 9,
                            9};
    const QString set = QStringLiteral("set %1 5,100").arg((1u << 5) | 3);
    QTest::newRow("taken") << found << "" << 0u << int(R::None) << int(C::None)
                           << QStringList{"get", set, "get"};
    QTest::newRow("no mode: read refused")
        << found << "get" << 0u << int(R::NoRs485Mode) << int(C::GetRs485) << QStringList{"get"};
    QTest::newRow("no mode: write refused") << found << "set" << 0u << int(R::NoRs485Mode)
                                            << int(C::SetRs485) << QStringList{"get", set};
    QTest::newRow("left off") << found << "" << Rs485Config::kEnabled << int(R::NotEnabled)
                              << int(C::None) << QStringList{"get", set, "get"};
}

void TestLineDirection::kernelMode() {
    QFETCH(Rs485Config, found);
    QFETCH(QString, refuse);
    QFETCH(quint32, drops);
    QFETCH(int, refusal);
    QFETCH(int, call);
    QFETCH(QStringList, log);
    // 100 ms after is more than this driver takes: it keeps 50.
    Rig rig(direction(LineDirection::Mode::Kernel, 5, 100), [&](ScriptedDevice& d) {
        d.driver = found;
        d.driverDrops = drops;
        d.driverMaxDelayMs = 50;
        if (!refuse.isEmpty())
            d.refusing[refuse] = ENOTTY;
    });
    const DirectionReport& report = rig.change.engage();
    QCOMPARE(int(report.refusal), refusal);
    QCOMPARE(int(report.call), call);
    QCOMPARE(rig.device->log, log);
    if (refusal == int(DirectionReport::Refusal::NoRs485Mode)) {
        QCOMPARE(report.error, ENOTTY);
        QVERIFY(report.refusalText().contains(DirectionCalls::nameOf(report.call)));
    }
    if (!report.refused()) {
        // What was read back, not what was asked.
        QCOMPARE(report.accepted, (Rs485Config{(1u << 5) | 3, 5, 50}));
        QVERIFY2(report.acceptedText().contains(QStringLiteral("50 ms (100 asked) after")),
                 qPrintable(report.acceptedText()));
        // Frames go out as they are: the driver switches.
        rig.device->log.clear();
        QCOMPARE(rig.send(8), 8);
        QCOMPARE(rig.device->log, QStringList{"write 8"});
    }
}

void TestLineDirection::kernelModeGivenBackAtClose() {
    // The driver's mode is left as found when the port closes.
    const Rs485Config found{1u << 5, 7, 0};
    Rs485Config last;
    {
        Rig rig(direction(LineDirection::Mode::Kernel), [&](ScriptedDevice& d) {
            d.driver = found;
            d.written = &last;
        });
        QVERIFY(!rig.change.engage().refused());
        QCOMPARE(last, (Rs485Config{(1u << 5) | 3, 0, 0}));
    }
    QCOMPARE(last, found);
}

void TestLineDirection::rtsRefusals_data() {
    QTest::addColumn<LineDirection>("asked");
    QTest::addColumn<int>("call");
    using M = LineDirection::Mode;
    QTest::newRow("rts") << direction(M::Rts, 1, 0) << int(DirectionReport::Call::LowerRts);
    QTest::newRow("rts-low") << direction(M::RtsLow) << int(DirectionReport::Call::RaiseRts);
}

void TestLineDirection::rtsRefusals() {
    QFETCH(LineDirection, asked);
    QFETCH(int, call);
    // A device without modem lines refuses the idle level at open: nothing
    // is sent, and a send on a refused switch does not touch RTS.
    Rig rig(asked, [](ScriptedDevice& d) { d.refusing[QStringLiteral("rts")] = ENOTTY; });
    const DirectionReport& report = rig.change.engage();
    QCOMPARE(int(report.refusal), int(DirectionReport::Refusal::NoRtsLine));
    QCOMPARE(int(report.call), call);
    QCOMPARE(rig.device->log,
             QStringList{asked.mode == LineDirection::Mode::Rts ? "rts low" : "rts high"});
}

void TestLineDirection::driverToggle() {
    using M = LineDirection::Mode;
    // Where the driver toggles RTS itself, frames go out untouched; with
    // delays asked, or where it has no toggle, the program switches.
    struct Case {
        LineDirection asked;
        bool toggles;
        bool driverToggles;
        QStringList sendLog;
    };
    const Case cases[] = {
        {direction(M::Rts), true, true, {"write 8"}},
        {direction(M::Rts, 0, 2), true, false, {"rts high", "write 8", "sleep 2 ms", "rts low"}},
        {direction(M::Rts), false, false, {"rts high", "write 8", "rts low"}},
        {direction(M::RtsLow), true, false, {"rts low", "write 8", "rts high"}},
    };
    for (const Case& c : cases) {
        Rig rig(c.asked, [&](ScriptedDevice& d) { d.hasToggle = c.toggles; });
        QVERIFY(!rig.change.engage().refused());
        QCOMPARE(rig.change.report().driverToggles, c.driverToggles);
        rig.device->log.clear();
        QCOMPARE(rig.send(8), 8);
        QCOMPARE(rig.device->log, c.sendLog);
    }
}

void TestLineDirection::pseudoTerminal() {
    // The system's calls on a real pseudo-terminal: no RS-485 mode, no RTS
    // line, and the listing says so.
    int master = -1, slave = -1;
    char name[128] = {};
    QCOMPARE(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    const auto closeBoth = qScopeGuard([&] {
        ::close(master);
        ::close(slave);
    });
    QCOMPARE(DirectionCalls::supportOf(QString::fromLocal8Bit(name)),
             DirectionCalls::Support::None);
    for (const auto& [mode, refusal] :
         {std::pair(LineDirection::Mode::Kernel, DirectionReport::Refusal::NoRs485Mode),
          std::pair(LineDirection::Mode::Rts, DirectionReport::Refusal::NoRtsLine)}) {
        DirectionSwitch change(DirectionCalls::onDevice(slave), direction(mode));
        const DirectionReport& report = change.engage();
        QCOMPARE(report.refusal, refusal);
        QCOMPARE(report.error, ENOTTY);
    }
    // A pseudo-terminal has no transmitter to look at; tcdrain it has.
    const auto calls = DirectionCalls::onDevice(slave);
    bool empty = false;
    QCOMPARE(calls->transmitterEmpty(empty), ENOTTY);
    QCOMPARE(::write(slave, "x", 1), 1);
    QCOMPARE(calls->drain(), 0);
}

QTEST_GUILESS_MAIN(TestLineDirection)
#include "test_linedirection.moc"
