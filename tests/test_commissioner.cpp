// The commissioning loop in virtual time, on a jig a test plugs modules
// into and takes them out of: each module leaves with its row's settings,
// a failed one leaves its row to the next module, the jig must fall silent
// between modules, and a stop lets the write under way finish.
#include "ccomm.h"
#include "commissioner.h"
#include "linemodel.h"
#include "moduleengine.h"
#include "moduleregisters.h"
#include "virtualclock.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace ModuleRegisters;

namespace {

constexpr int kPort = 1;

// A bench jig on one port: empty, or one module at the settings it runs at.
struct Jig {
    Jig() {
        line.module = [this](const QByteArray& request) -> QByteArray {
            if (!module)
                return {};
            const ModuleEngine::Answer a = module->answer(request, clock.now());
            if (a.restarted)
                line.moduleRate = module->line().rate;
            return a.reply;
        };
        open(LineSettings{});
        poll->setInterval(2);
        commissioner.setLine([this](const LineSettings& s) {
            reopens << s;
            return open(s);
        });
    }
    bool open(const LineSettings& s) {
        if (comm.PortOpen())
            comm.CloseComm();
        return comm.OpenComm(kPort, s.rate, s.twoStopBits() ? 1 : 0, s.parityIndex) == 0;
    }
    ModuleEngine& plug(bool locked = false) {
        ModuleSetup setup;
        setup.seed = ++seed;
        setup.locked = locked;
        setup.faulty = faulty;
        module = std::make_unique<ModuleEngine>(setup);
        line.moduleRate = setup.line.rate;
        return *module;
    }
    // Advances until the commissioner reaches stage, or the time is up.
    bool advanceTo(Commissioner::Stage stage, qint64 limitMs = 20'000) {
        for (qint64 t = 0; t < limitMs && commissioner.stage() != stage; t += 10)
            clock.advance(10);
        return commissioner.stage() == stage;
    }
    // Frames written since mark that were not probes at station 0.
    int requestsSince(qsizetype mark) const {
        int n = 0;
        for (qsizetype i = mark; i < line.written.size(); ++i)
            n += quint8(line.written[i].at(0)) != 0;
        return n;
    }

    VirtualClock clock;
    LineModel line{clock};
    QObject owner;
    LentTimer* poll = clock.createTimer(&owner);
    LentTimer* waits = clock.createTimer(&owner);
    cComm comm{line, clock};
    ModbusClient client{comm, *poll, clock};
    Commissioner commissioner{client, *waits, clock};
    std::unique_ptr<ModuleEngine> module;
    std::array<bool, kChannels> faulty{};
    quint64 seed = 0;
    QList<LineSettings> reopens;
};

Commission::PlanRow row(int station, const QString& tag, RegisterMap overrides = {}) {
    Commission::PlanRow r;
    r.station = quint8(station);
    r.tag = tag;
    r.overrides = std::move(overrides);
    return r;
}

// 19200 bit/s, even parity, PT1000 on CH1, +0.5 °C on CH2; station 5, which no module gets.
RegisterMap plantTemplate() {
    return {{kStationAddress, 5}, {kBaudIndex, 6 /* 19200 */}, {kParity, 2},
            {kStopBits, 0},       {kSensorTypeCH1, 1},         {quint16(kOffsetCH1 + 1), 5}};
}

// The modules handled, as spy caught them: not the rows put on record
// before the temperatures were read.
QList<Commission::ReportRow> results(const QSignalSpy& spy) {
    QList<Commission::ReportRow> rows;
    for (const QList<QVariant>& args : spy) {
        const auto r = args.at(0).value<Commission::ReportRow>();
        if (r.failure != Commission::Failure::Pending)
            rows << r;
    }
    return rows;
}

Commission::ReportRow reportAt(const QSignalSpy& spy, qsizetype i) {
    return results(spy).at(i);
}

} // namespace

class TestCommissioner : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { qRegisterMetaType<Commission::ReportRow>(); }
    void modulesLeaveWithTheirRowsSettings();
    void failedModuleLeavesItsRowToTheNext();
    void brokenSensorIsAWarning();
    void stopLetsTheWriteUnderWayFinish();
    void stopWhileWaitingEndsAtOnce();
    void lineThatCannotReopenStopsTheRun();
    void quickSwapStartsTheNextRow_data();
    void quickSwapStartsTheNextRow();
    void writeProtectedModuleFailsAtOnce();
    void rerunFinishesTheModuleLeftUnfinished_data();
    void rerunFinishesTheModuleLeftUnfinished();
};

void TestCommissioner::modulesLeaveWithTheirRowsSettings() {
    Jig jig;
    QSignalSpy reported(&jig.commissioner, &Commissioner::reported);
    QSignalSpy finished(&jig.commissioner, &Commissioner::finished);
    jig.commissioner.start(plantTemplate(),
                           {row(11, QStringLiteral("TT-101")),
                            row(12, QStringLiteral("TT-102"), {{quint16(kOffsetCH1 + 2), 0xFFFB}})},
                           LineSettings{});

    // An empty jig: only probes at station 0, at the factory settings.
    const qsizetype mark = jig.line.written.size();
    jig.clock.advance(3000);
    QCOMPARE(jig.commissioner.stage(), Commissioner::Stage::WaitingForModule);
    QCOMPARE(jig.requestsSince(mark), 0);
    QVERIFY2(jig.line.written.size() - mark >= 3,
             qPrintable(QString::number(jig.line.written.size() - mark)));

    const quint16 firstId = jig.plug().randomId();
    QVERIFY(jig.advanceTo(Commissioner::Stage::TakeOut));
    QCOMPARE(results(reported).size(), 1);
    Commission::ReportRow r = reportAt(reported, 0);
    QVERIFY2(r.ok, qPrintable(r.reason));
    QCOMPARE(r.station, quint8(11));
    QCOMPARE(r.tag, QStringLiteral("TT-101"));
    QVERIFY(r.randomId && *r.randomId != firstId);
    QVERIFY(r.line && r.line->rate == 19200 && r.line->parityIndex == 2);
    QVERIFY(r.time.isValid());
    for (const auto& t : r.tenths)
        QVERIFY(t.has_value());
    QCOMPARE(jig.module->station(), quint8(11));
    QCOMPARE(jig.module->line().rate, 19200);

    // Still on the jig: the loop waits, asking at the module's new settings.
    jig.clock.advance(5000);
    QCOMPARE(jig.commissioner.stage(), Commissioner::Stage::TakeOut);
    QCOMPARE(results(reported).size(), 1);
    jig.module.reset();
    QVERIFY(jig.advanceTo(Commissioner::Stage::WaitingForModule));
    QCOMPARE(jig.reopens.last().rate, 9600);

    ModuleEngine& second = jig.plug();
    QVERIFY(jig.advanceTo(Commissioner::Stage::TakeOut));
    QCOMPARE(results(reported).size(), 2);
    r = reportAt(reported, 1);
    QVERIFY2(r.ok, qPrintable(r.reason));
    QCOMPARE(second.station(), quint8(12));
    quint16 offset = 0;
    QVERIFY(second.readRegister(kOffsetCH1 + 2, jig.clock.now(), offset));
    QCOMPARE(offset, quint16(0xFFFB)); // the row's -0.5 °C
    QVERIFY(second.readRegister(kOffsetCH1 + 1, jig.clock.now(), offset));
    QCOMPARE(offset, quint16(5)); // the template's

    // The last row done: the run ends once the jig is silent.
    QVERIFY(finished.isEmpty());
    jig.module.reset();
    jig.clock.advance(5000);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QVERIFY(!jig.commissioner.running());
}

void TestCommissioner::failedModuleLeavesItsRowToTheNext() {
    Jig jig;
    QSignalSpy reported(&jig.commissioner, &Commissioner::reported);
    jig.commissioner.start(plantTemplate(), {row(21, {})}, LineSettings{});
    jig.plug(true); // answers writes, changes nothing
    QVERIFY(jig.advanceTo(Commissioner::Stage::TakeOut));
    QCOMPARE(results(reported).size(), 1);
    const Commission::ReportRow failed = reportAt(reported, 0);
    QVERIFY(!failed.ok);
    QVERIFY2(!failed.reason.isEmpty(), "a failure says why");
    QCOMPARE(jig.commissioner.rowsLeft(), 1);

    // Left on the jig, it is not taken for the next module: it still runs
    // at the factory settings, where the take-out rounds ask as well.
    jig.clock.advance(10'000);
    QCOMPARE(jig.commissioner.stage(), Commissioner::Stage::TakeOut);
    QCOMPARE(results(reported).size(), 1);

    jig.module.reset();
    QVERIFY(jig.advanceTo(Commissioner::Stage::WaitingForModule));
    jig.plug();
    QVERIFY(jig.advanceTo(Commissioner::Stage::TakeOut));
    QCOMPARE(results(reported).size(), 2);
    QVERIFY(reportAt(reported, 1).ok);
    QCOMPARE(reportAt(reported, 1).station, quint8(21));
    QCOMPARE(jig.module->station(), quint8(21));
    QCOMPARE(jig.commissioner.rowsLeft(), 0);
}

void TestCommissioner::brokenSensorIsAWarning() {
    Jig jig;
    jig.faulty[2] = true;
    QSignalSpy reported(&jig.commissioner, &Commissioner::reported);
    jig.commissioner.start(plantTemplate(), {row(3, {})}, LineSettings{});
    jig.plug();
    QVERIFY(jig.advanceTo(Commissioner::Stage::TakeOut));
    const Commission::ReportRow r = reportAt(reported, 0);
    QVERIFY(r.ok);
    QCOMPARE(r.tenths[2], std::optional<qint16>(kErrorValue));
    QCOMPARE(r.warnings.size(), 1);
    QVERIFY(r.warnings[0].contains(QStringLiteral("CH3")));
}

void TestCommissioner::stopLetsTheWriteUnderWayFinish() {
    Jig jig;
    QSignalSpy reported(&jig.commissioner, &Commissioner::reported);
    QSignalSpy finished(&jig.commissioner, &Commissioner::finished);
    const QList<Commission::PlanRow> rows{row(30, {})};
    jig.commissioner.start(plantTemplate(), rows, LineSettings{});
    jig.plug();
    QVERIFY(jig.advanceTo(Commissioner::Stage::Writing));
    jig.clock.advance(1); // the first write is on the line
    const qsizetype mark = jig.line.written.size();
    QVERIFY(jig.client.busy());
    jig.commissioner.stop();
    jig.clock.advance(3000);

    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QCOMPARE(jig.line.written.size(), mark); // nothing after the write under way
    QCOMPARE(results(reported).size(), 1);
    QVERIFY(!reportAt(reported, 0).ok);
    QVERIFY(reportAt(reported, 0).reason.contains(QStringLiteral("unfinished")));
    quint16 type = 0;
    QVERIFY(jig.module->readRegister(kSensorTypeCH1, jig.clock.now(), type));
    QCOMPARE(type, quint16(1)); // the write under way was carried out

    // A rerun picks the same module up where it stands.
    jig.commissioner.start(plantTemplate(), rows, LineSettings{});
    QVERIFY(jig.advanceTo(Commissioner::Stage::TakeOut));
    QCOMPARE(results(reported).size(), 2);
    QVERIFY(reportAt(reported, 1).ok);
    QCOMPARE(jig.module->station(), quint8(30));
}

void TestCommissioner::stopWhileWaitingEndsAtOnce() {
    Jig jig;
    QSignalSpy reported(&jig.commissioner, &Commissioner::reported);
    QSignalSpy finished(&jig.commissioner, &Commissioner::finished);
    jig.commissioner.start(plantTemplate(), {row(1, {})}, LineSettings{});
    jig.clock.advance(700); // between probes
    jig.commissioner.stop();
    jig.clock.advance(1000);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(results(reported).size(), 0);
    QVERIFY(!jig.client.busy());
}

void TestCommissioner::lineThatCannotReopenStopsTheRun() {
    Jig jig;
    QSignalSpy lost(&jig.commissioner, &Commissioner::lineLost);
    QSignalSpy reported(&jig.commissioner, &Commissioner::reported);
    QSignalSpy finished(&jig.commissioner, &Commissioner::finished);
    jig.commissioner.setLine([](const LineSettings&) { return false; });
    jig.commissioner.start(plantTemplate(), {row(9, {})}, LineSettings{});
    jig.plug();
    jig.clock.advance(10'000);
    QCOMPARE(lost.count(), 1);
    QCOMPARE(lost.at(0).at(0).value<LineSettings>().rate, 19200);
    QCOMPARE(finished.count(), 1);
    // The module was written and restarted: it is reported, unfinished.
    QCOMPARE(results(reported).size(), 1);
    QVERIFY(!reportAt(reported, 0).ok);
}

void TestCommissioner::quickSwapStartsTheNextRow_data() {
    QTest::addColumn<int>("gapMs");
    QTest::addColumn<bool>("factoryLine"); // the template keeps the factory's line settings
    QTest::newRow("swapped at once, new settings") << 0 << false;
    QTest::newRow("0.3 s, new settings") << 300 << false;
    QTest::newRow("0.3 s, the factory's settings") << 300 << true;
}

// The operator pulls the module done and pushes in the next straight away:
// the fresh one answers with another random ID and gets the next row at
// once, while the one done, left in, is never taken for a fresh one.
void TestCommissioner::quickSwapStartsTheNextRow() {
    QFETCH(int, gapMs);
    QFETCH(bool, factoryLine);
    Jig jig;
    QSignalSpy reported(&jig.commissioner, &Commissioner::reported);
    RegisterMap templ = plantTemplate();
    if (factoryLine)
        templ[kBaudIndex] = 3, templ[kParity] = 0; // 9600, none
    jig.commissioner.start(templ, {row(11, {}), row(12, {}), row(13, {})}, LineSettings{});

    jig.plug();
    QVERIFY(jig.advanceTo(Commissioner::Stage::TakeOut));
    // Left in for a while, the module done starts nothing.
    jig.clock.advance(3000);
    QCOMPARE(jig.commissioner.stage(), Commissioner::Stage::TakeOut);
    QCOMPARE(results(reported).size(), 1);
    for (int next = 2; next <= 3; ++next) {
        jig.module.reset();
        jig.clock.advance(gapMs);
        jig.plug();
        const qint64 swapped = jig.clock.now();
        QVERIFY(jig.advanceTo(Commissioner::Stage::Reading, 5000));
        QVERIFY2(jig.clock.now() - swapped <= 1500,
                 qPrintable(QString::number(jig.clock.now() - swapped)));
        QCOMPARE(jig.commissioner.row().station, quint8(10 + next));
        QVERIFY(jig.advanceTo(Commissioner::Stage::TakeOut));
        QCOMPARE(results(reported).size(), next);
        QVERIFY2(reportAt(reported, next - 1).ok, qPrintable(reportAt(reported, next - 1).reason));
        QCOMPARE(jig.module->station(), quint8(10 + next));
    }
}

// A module that acknowledges every write and keeps none of them: its new
// station address, read back before anything goes there, says so.
void TestCommissioner::writeProtectedModuleFailsAtOnce() {
    Jig jig;
    QSignalSpy reported(&jig.commissioner, &Commissioner::reported);
    jig.commissioner.start(plantTemplate(), {row(21, {})}, LineSettings{});
    jig.clock.advance(600);
    const quint16 id = jig.plug(true).randomId();
    const qint64 plugged = jig.clock.now();
    QVERIFY(jig.advanceTo(Commissioner::Stage::TakeOut));
    QVERIFY2(jig.clock.now() - plugged < 2000,
             qPrintable(QString::number(jig.clock.now() - plugged)));
    const Commission::ReportRow r = reportAt(reported, 0);
    QCOMPARE(r.failure, Commission::Failure::NotKept);
    QCOMPARE(r.address, kStationAddress);
    QCOMPARE(r.reason,
             QStringLiteral("the module did not keep its station address: write-protected?"));
    QCOMPARE(r.randomId, std::optional<quint16>(id)); // read at the start
}

void TestCommissioner::rerunFinishesTheModuleLeftUnfinished_data() {
    QTest::addColumn<Commissioner::Stage>("stoppedAt");
    QTest::newRow("reading back") << Commissioner::Stage::Verifying;
    QTest::newRow("restarting") << Commissioner::Stage::Restarting;
    QTest::newRow("reading the temperatures") << Commissioner::Stage::ReadingTemperatures;
}

// Stopped once the module has restarted at its new settings: the report row
// names its new random ID and settings, and a rerun finds it there, reads it
// back and finishes it, writing nothing.
void TestCommissioner::rerunFinishesTheModuleLeftUnfinished() {
    QFETCH(Commissioner::Stage, stoppedAt);
    Jig jig;
    QSignalSpy reported(&jig.commissioner, &Commissioner::reported);
    const QList<Commission::PlanRow> rows{row(31, QStringLiteral("TT-31")), row(32, {})};
    jig.commissioner.start(plantTemplate(), rows, LineSettings{});
    jig.plug();
    QVERIFY(jig.advanceTo(stoppedAt));
    jig.commissioner.stop();
    jig.clock.advance(5000);
    QVERIFY(!jig.commissioner.running());
    const Commission::ReportRow left = reportAt(reported, 0);
    QVERIFY(!left.ok);
    QCOMPARE(left.failure, Commission::Failure::Stopped);
    QVERIFY(left.randomId && left.line);
    QCOMPARE(*left.randomId, jig.module->randomId());
    QCOMPARE(left.line->rate, 19200);

    // The rerun, on a port opened at the factory settings again, with the
    // report's row as it reads it back from the file.
    QVERIFY(jig.open(LineSettings{}));
    QHash<quint8, Commission::ReportRead::Unfinished> unfinished{
        {quint8(31), {*left.randomId, *left.line}}};
    jig.commissioner.start(plantTemplate(), rows, LineSettings{}, unfinished);
    const qsizetype mark = jig.line.written.size();
    QVERIFY(jig.advanceTo(Commissioner::Stage::TakeOut));
    for (qsizetype i = mark; i < jig.line.written.size(); ++i)
        QVERIFY2(quint8(jig.line.written[i].at(1)) == 0x03, "a read, and nothing written");
    const Commission::ReportRow done = reportAt(reported, 1);
    QVERIFY2(done.ok, qPrintable(done.reason));
    QCOMPARE(done.station, quint8(31));
    QCOMPARE(done.tag, QStringLiteral("TT-31"));
    QCOMPARE(done.randomId, left.randomId);
    QCOMPARE(jig.commissioner.rowsLeft(), 1);
}

QTEST_GUILESS_MAIN(TestCommissioner)
#include "test_commissioner.moc"
