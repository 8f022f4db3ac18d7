// velkor-cli commission against velkor-sim's jig, in real time: modules
// plugged in and taken out one after another, one of them refusing writes;
// the report, a rerun with nothing left, and a scan of the modules made.
#include "clibench.h"
#include "commissionplan.h"
#include "labelcodes.h"
#include "moduleconfig.h"
#include "moduleregisters.h"
#include "refusaltext.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>
#include <QTimeZone>

#include <csignal>

using namespace ModuleRegisters;

namespace {

constexpr int kWaitMs = 30'000; // generous: the machine is shared

// 19200 bit/s, odd parity, PT1000 on CH1, +0.5 °C on CH2, as a dump of
// another module (its station is not for these).
const char* const kTemplate = R"({"format": "velkor-module-configuration", "version": 1,
 "station": 5, "randomId": 4660, "baud": 19200, "parity": "odd", "stopBits": "1",
 "channels": [{"channel": 1, "type": "PT1000"}, {"channel": 2, "offset": 0.5}]})";

const char* const kPlan = "station,tag,ch3Offset\r\n"
                          "11,TT-101,\r\n"
                          "12,\"TT-102, pump\",-0.5\r\n"
                          "13,TT-103,\r\n";

bool writeText(const QString& path, const QByteArray& text) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

// Reads what p writes on standard error until it holds text count times.
bool waitForErr(QProcess& p, QString& err, const QString& text, int count) {
    QElapsedTimer t;
    t.start();
    while (err.count(text) < count) {
        if (t.elapsed() > kWaitMs || p.state() == QProcess::NotRunning)
            return false;
        p.waitForReadyRead(200);
        err += QString::fromLocal8Bit(p.readAllStandardError());
    }
    return true;
}

// Writes the template and the plan into dir and starts velkor-cli's
// commission on COM9 with them, answering yes; nullptr if a file fails.
std::unique_ptr<QProcess> startCommission(const Bench& bench, const QDir& dir,
                                          const QByteArray& templ, const QByteArray& plan) {
    if (!writeText(dir.filePath(QStringLiteral("template.json")), templ) ||
        !writeText(dir.filePath(QStringLiteral("plan.csv")), plan))
        return nullptr;
    return bench.start({QStringLiteral("-p"), QStringLiteral("COM9"), QStringLiteral("commission"),
                        QStringLiteral("--template"), dir.filePath(QStringLiteral("template.json")),
                        QStringLiteral("--plan"), dir.filePath(QStringLiteral("plan.csv")),
                        QStringLiteral("--report"), dir.filePath(QStringLiteral("report.csv")),
                        QStringLiteral("--yes")});
}

// The module's configuration as the jig prints it when it is taken out: a
// JSON line, after the banner's lines.
QJsonObject takeOut(SimProcess& sim, QByteArray& out) {
    ::kill(pid_t(sim.process.processId()), SIGUSR2);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < kWaitMs) {
        out += sim.process.readAllStandardOutput();
        while (out.contains('\n')) {
            const qsizetype end = out.indexOf('\n');
            const QByteArray line = out.left(end);
            out.remove(0, end + 1);
            if (line.startsWith('{'))
                return QJsonDocument::fromJson(line).object();
        }
        sim.process.waitForReadyRead(200);
    }
    return {};
}

// The command line of a run over the files in dir, at COM9.
QStringList commissionArgs(const QDir& dir, const QStringList& extra = {QStringLiteral("--yes")}) {
    return QStringList{QStringLiteral("-p"),
                       QStringLiteral("COM9"),
                       QStringLiteral("commission"),
                       QStringLiteral("--template"),
                       dir.filePath(QStringLiteral("template.json")),
                       QStringLiteral("--plan"),
                       dir.filePath(QStringLiteral("plan.csv")),
                       QStringLiteral("--report"),
                       dir.filePath(QStringLiteral("report.csv"))} +
           extra;
}

// velkor-sim's jig at COM9 with simArgs, and the template and plan in the
// bench's folder; null when the sim did not start.
SimProcess* jigWithFiles(Bench& bench, const QStringList& simArgs, const QByteArray& plan) {
    const QDir dir(bench.config.path());
    if (!writeText(dir.filePath(QStringLiteral("template.json")), kTemplate) ||
        !writeText(dir.filePath(QStringLiteral("plan.csv")), plan))
        return nullptr;
    return bench.sim(9, QStringList{QStringLiteral("--hot-swap")} + simArgs);
}

// Waits for cli to wait for a module, plugs one in, waits for cli to say
// text, then interrupts it as Ctrl-C does: how it ended, with everything it
// said on standard error.
Run interruptAt(SimProcess& sim, QProcess& cli, const QString& text) {
    QString err;
    if (waitForErr(cli, err, QStringLiteral("waiting for a module"), 1)) {
        ::kill(pid_t(sim.process.processId()), SIGUSR1);
        if (waitForErr(cli, err, text, 1))
            ::kill(pid_t(cli.processId()), SIGINT);
    }
    Run run = Bench::finish(cli, kWaitMs);
    run.err.prepend(err);
    return run;
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestCommission : public QObject {
    Q_OBJECT
private slots:
    void jigOfFourModulesOneLocked();
    void ctrlCMidModule();
    void evenParityTemplate();
    void labelsAndRecordsOfThisRun();
    void quickSwapsOneAfterAnother();
    void lockedModuleSaysSo();
    void rerunFinishesTheModuleStoppedWhileReadingBack();
    void refusals_data();
    void refusals();
    void dryRunAndLargeOffsets();
};

void TestCommission::jigOfFourModulesOneLocked() {
    Bench bench;
    SimProcess* sim =
        jigWithFiles(bench, {QStringLiteral("--locked-plug"), QStringLiteral("2")}, kPlan);
    QVERIFY(sim);
    QByteArray simOut;

    const QDir dir(bench.config.path());
    const QStringList args =
        commissionArgs(dir, {QStringLiteral("--yes"), QStringLiteral("--labels"),
                             dir.filePath(QStringLiteral("labels.pdf"))});
    const std::unique_ptr<QProcess> cli = bench.start(args);

    // Four modules: the second refuses writes, so its row goes to the third.
    QString err;
    QList<QJsonObject> dumps;
    for (int module = 1; module <= 4; ++module) {
        QVERIFY2(waitForErr(*cli, err, QStringLiteral("waiting for a module"), module),
                 qPrintable(err));
        ::kill(pid_t(sim->process.processId()), SIGUSR1);
        QVERIFY2(waitForErr(*cli, err, QStringLiteral("take the module out"), module),
                 qPrintable(err));
        dumps << takeOut(*sim, simOut);
    }
    Run run = Bench::finish(*cli, kWaitMs);
    run.err.prepend(err);
    QVERIFY2(run.exitCode == 0, qPrintable(describe(run).right(900)));

    // The three good modules leave with the template and their rows.
    const QList<int> planned{11, 0, 12, 13};
    for (int i = 0; i < 4; ++i) {
        ModuleConfig::Refusal why;
        const auto registers = ModuleConfig::fromJson(dumps[i], &why);
        QVERIFY2(registers, qPrintable(RefusalText::of(QStringLiteral("dump"), why)));
        if (planned[i] == 0) {
            QCOMPARE(registers->value(kStationAddress), quint16(1)); // locked: as it came
            continue;
        }
        QCOMPARE(registers->value(kStationAddress), quint16(planned[i]));
        QCOMPARE(registers->value(kBaudIndex), quint16(6)); // 19200
        QCOMPARE(registers->value(kParity), quint16(1));    // odd
        QCOMPARE(registers->value(kSensorTypeCH1), quint16(1));
        QCOMPARE(registers->value(kOffsetCH1 + 1), quint16(5));
        QCOMPARE(registers->value(kOffsetCH1 + 2), planned[i] == 12 ? quint16(0xFFFB) : quint16(0));
    }

    QFile report(dir.filePath(QStringLiteral("report.csv")));
    QVERIFY(report.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = report.readAll().trimmed().split('\n');
    QCOMPARE(lines.size(), 5); // the header and a row per module
    QVERIFY(lines[1].contains(",11,TT-101,ok,"));
    QVERIFY(lines[2].contains(",12,\"TT-102, pump\",failed,"));
    QVERIFY(lines[3].contains(",12,\"TT-102, pump\",ok,"));
    QVERIFY(lines[4].contains(",13,TT-103,ok,"));
    QVERIFY(lines[4].contains(",19200,odd,1,"));

    QFile labels(dir.filePath(QStringLiteral("labels.pdf")));
    QVERIFY(labels.open(QIODevice::ReadOnly));
    QVERIFY(labels.read(5) == "%PDF-");

    // A rerun has nothing to do, and touches no module.
    const Run again = bench.cli(args.mid(2) /* no port needed */);
    QVERIFY2(again.exitCode == 0 && again.err.contains(QStringLiteral("nothing is left")),
             qPrintable(describe(again)));

    // The three as a bus: a scan lists each planned station once.
    QVERIFY(bench.sim(10, {QStringLiteral("--stations"), QStringLiteral("11,12,13"),
                           QStringLiteral("--baud"), QStringLiteral("19200"),
                           QStringLiteral("--parity"), QStringLiteral("odd")}));
    const Run scan =
        bench.cli({QStringLiteral("-p"), QStringLiteral("COM10"), QStringLiteral("-b"),
                   QStringLiteral("19200"), QStringLiteral("--parity"), QStringLiteral("odd"),
                   QStringLiteral("scan"), QStringLiteral("--stations"), QStringLiteral("1-20")});
    QVERIFY2(scan.exitCode == 0, qPrintable(describe(scan)));
    for (const char* station : {"11", "12", "13"})
        QCOMPARE(scan.out.count(QRegularExpression(QStringLiteral("\\b%1\\s*$").arg(station),
                                                   QRegularExpression::MultilineOption)),
                 1);
}

// Ctrl-C while a module is being written (one slow to answer, so that the
// writes take seconds): the write under way finishes, nothing more is
// sent, the module is reported unfinished, and the exit status says so.
void TestCommission::ctrlCMidModule() {
    Bench bench;
    SimProcess* sim =
        jigWithFiles(bench, {QStringLiteral("--reply-delay"), QStringLiteral("80")}, kPlan);
    QVERIFY(sim);
    const QDir dir(bench.config.path());
    const std::unique_ptr<QProcess> cli = bench.start(commissionArgs(dir));
    const Run run = interruptAt(*sim, *cli, QStringLiteral("writing"));
    QVERIFY2(run.exitCode == 130, qPrintable(describe(run).right(900)));
    QFile report(dir.filePath(QStringLiteral("report.csv")));
    QVERIFY(report.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = report.readAll().trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[1].contains(",11,TT-101,failed,unfinished"), lines[1].constData());
}

// Even parity, the Modbus default, on the jig's pseudo-terminal: the module
// comes at 8N1, is restarted into 19200 8E1 and checked there.
void TestCommission::evenParityTemplate() {
    Bench bench;
    SimProcess* sim = bench.sim(9, {QStringLiteral("--hot-swap")});
    QVERIFY(sim);
    const QDir dir(bench.config.path());
    const std::unique_ptr<QProcess> cli =
        startCommission(bench, dir, QByteArray(kTemplate).replace("\"odd\"", "\"even\""),
                        "station,tag\r\n21,TT-201\r\n");
    QVERIFY(cli);
    QString err;
    QVERIFY2(waitForErr(*cli, err, QStringLiteral("waiting for a module"), 1), qPrintable(err));
    ::kill(pid_t(sim->process.processId()), SIGUSR1);
    QVERIFY2(waitForErr(*cli, err, QStringLiteral("take the module out"), 1), qPrintable(err));
    QByteArray simOut;
    const QJsonObject dump = takeOut(*sim, simOut);
    Run run = Bench::finish(*cli, kWaitMs);
    run.err.prepend(err);
    QVERIFY2(run.exitCode == 0, qPrintable(describe(run).right(900)));

    ModuleConfig::Refusal why;
    const auto registers = ModuleConfig::fromJson(dump, &why);
    QVERIFY2(registers, qPrintable(RefusalText::of(QStringLiteral("dump"), why)));
    QCOMPARE(registers->value(kStationAddress), quint16(21));
    QCOMPARE(registers->value(kBaudIndex), quint16(6)); // 19200
    QCOMPARE(registers->value(kParity), quint16(2));    // even
    QFile report(dir.filePath(QStringLiteral("report.csv")));
    QVERIFY(report.open(QIODevice::ReadOnly));
    const QByteArray row = report.readAll().trimmed().split('\n').value(1);
    QVERIFY2(row.contains(",21,TT-201,ok,") && row.contains(",19200,even,1,"), row.constData());
}

// A report that holds station 11 from an earlier day: the run's sheet,
// started at label 3, holds 12 and 13 alone, coded with the random IDs the
// report gives them; each gets a record, its hostile tag made a plain name.
// --labels-all then labels all three, 11 with its own day.
void TestCommission::labelsAndRecordsOfThisRun() {
    if (const QStringList missing = LabelCodes::missingTools(); !missing.isEmpty())
        QSKIP(
            qPrintable(missing.join(u' ') + QStringLiteral(" not installed (scripts/setup-deps)")));
    Bench bench;
    SimProcess* sim = bench.sim(9, {QStringLiteral("--hot-swap")});
    QVERIFY(sim);
    QByteArray simOut;
    const QDir dir(bench.config.path());
    QVERIFY(writeText(dir.filePath(QStringLiteral("template.json")), kTemplate));
    QVERIFY(writeText(dir.filePath(QStringLiteral("plan.csv")),
                      "station,tag\n11,TT-101\n12,../../TT-102\n13,TT-103\n"));
    Commission::ReportRow earlier;
    earlier.time = QDateTime(QDate(2026, 11, 30), QTime(23, 50), QTimeZone(8 * 3600));
    earlier.station = 11;
    earlier.tag = QStringLiteral("TT-101");
    earlier.ok = true;
    earlier.randomId = 777;
    earlier.line = LineSettings{19200, 0, 1};
    QVERIFY(writeText(dir.filePath(QStringLiteral("report.csv")),
                      Commission::reportHeader() + Commission::reportLine(earlier)));
    QStringList files{QStringLiteral("commission")};
    for (const char* file : {"template.json", "plan.csv", "report.csv"})
        files << QStringLiteral("--") + QString::fromLatin1(file).section(u'.', 0, 0)
              << dir.filePath(QString::fromLatin1(file));
    files << QStringLiteral("--yes");
    const QString records = dir.filePath(QStringLiteral("records"));
    const std::unique_ptr<QProcess> cli =
        bench.start(QStringList{QStringLiteral("-p"), QStringLiteral("COM9")} + files +
                    QStringList{QStringLiteral("--labels"), dir.filePath(QStringLiteral("run.pdf")),
                                QStringLiteral("--labels-start"), QStringLiteral("3"),
                                QStringLiteral("--records"), records});
    QString err;
    for (int module = 1; module <= 2; ++module) {
        QVERIFY2(waitForErr(*cli, err, QStringLiteral("waiting for a module"), module),
                 qPrintable(err));
        ::kill(pid_t(sim->process.processId()), SIGUSR1);
        QVERIFY2(waitForErr(*cli, err, QStringLiteral("take the module out"), module),
                 qPrintable(err));
        takeOut(*sim, simOut);
    }
    Run run = Bench::finish(*cli, kWaitMs);
    run.err.prepend(err);
    QVERIFY2(run.exitCode == 0, qPrintable(describe(run).right(900)));

    const Commission::ReportRead report =
        Commission::readReport(dir.filePath(QStringLiteral("report.csv")));
    QCOMPARE(report.doneRows.size(), 3);
    QHash<int, int> idOf; // station -> random ID, as the report holds it
    for (const Commission::ReportRow& row : report.doneRows)
        idOf.insert(row.station, row.randomId.value_or(-1));

    QTemporaryDir work;
    QVERIFY(work.isValid());
    // Each label's station and random ID; zeros for a label without a code.
    const auto labelsOn = [&](const QString& pdf) {
        QList<std::pair<int, int>> labels;
        for (const QList<QByteArray>& codes : LabelCodes::firstPage(pdf, work.path())) {
            const QJsonObject code =
                codes.size() == 1 ? QJsonDocument::fromJson(codes[0]).object() : QJsonObject();
            labels.append({code.value(QStringLiteral("station")).toInt(),
                           code.value(QStringLiteral("randomId")).toInt()});
        }
        while (!labels.isEmpty() && labels.last().first == 0)
            labels.removeLast();
        return labels;
    };
    const auto expected = [&](const QList<int>& stations) {
        QList<std::pair<int, int>> labels;
        for (const int station : stations)
            labels.append({station, station ? idOf.value(station) : 0});
        return labels;
    };
    QCOMPARE(labelsOn(dir.filePath(QStringLiteral("run.pdf"))), expected({0, 0, 12, 13}));

    QCOMPARE(QDir(records).entryList(QDir::Files, QDir::Name),
             (QStringList{QStringLiteral("12-TT-102.json"), QStringLiteral("12-TT-102.pdf"),
                          QStringLiteral("13-TT-103.json"), QStringLiteral("13-TT-103.pdf")}));
    QFile record(QDir(records).filePath(QStringLiteral("13-TT-103.json")));
    QVERIFY(record.open(QIODevice::ReadOnly));
    const QJsonObject json = QJsonDocument::fromJson(record.readAll()).object();
    QCOMPARE(json.value(QStringLiteral("randomId")).toInt(), idOf.value(13));
    QVERIFY(json.value(QStringLiteral("program")).toString().startsWith(u"velkor-cli "));
    const QJsonObject config = json.value(QStringLiteral("configuration")).toObject();
    QCOMPARE(config.value(QStringLiteral("station")).toInt(), 13);
    QCOMPARE(config.value(QStringLiteral("baud")).toInt(), 19200);
    QCOMPARE(json.value(QStringLiteral("temperatures")).toArray().size(), kChannels);

    // Nothing left to do; every module done on the sheet, 11 dated its day.
    const QString all = dir.filePath(QStringLiteral("all.pdf"));
    const Run again = bench.cli(
        files + QStringList{QStringLiteral("--labels"), all, QStringLiteral("--labels-all")});
    QVERIFY2(again.exitCode == 0, qPrintable(describe(again)));
    QCOMPARE(labelsOn(all), expected({11, 12, 13}));
    QVERIFY(LabelCodes::text(all).contains("2026-11-30"));
}

void TestCommission::refusals_data() {
    QTest::addColumn<QByteArray>("plan");
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<QString>("said");
    QTest::newRow("duplicate station")
        << QByteArray("station\n3\n4\n3\n") << QStringList{"--yes"} << "plan.csv:4:";
    QTest::newRow("unknown column")
        << QByteArray("station,colour\n3,red\n") << QStringList{"--yes"} << "plan.csv:1:";
    QTest::newRow("no --yes without a terminal")
        << QByteArray("station\n3\n") << QStringList{} << "--yes";
    QTest::newRow("a start without a sheet")
        << QByteArray("station\n3\n") << QStringList{"--yes", "--labels-start", "3"}
        << "--labels-start needs --labels";
    QTest::newRow("a start off the sheet")
        << QByteArray("station\n3\n")
        << QStringList{"--yes", "--labels", "l.pdf", "--labels-start", "25"} << "1 to 24";
    QTest::newRow("records nowhere")
        << QByteArray("station\n3\n") << QStringList{"--yes", "--records="} << "--records";
}

// Refused before the port is opened: the report is not even made.
void TestCommission::refusals() {
    QFETCH(QByteArray, plan);
    QFETCH(QStringList, extra);
    QFETCH(QString, said);
    Bench bench;
    const QDir dir(bench.config.path());
    QVERIFY(writeText(dir.filePath(QStringLiteral("template.json")), kTemplate));
    QVERIFY(writeText(dir.filePath(QStringLiteral("plan.csv")), plan));
    const Run run = bench.cli(
        QStringList{QStringLiteral("-p"), QStringLiteral("COM77"), QStringLiteral("commission"),
                    QStringLiteral("--template"), dir.filePath(QStringLiteral("template.json")),
                    QStringLiteral("--plan"), dir.filePath(QStringLiteral("plan.csv")),
                    QStringLiteral("--report"), dir.filePath(QStringLiteral("report.csv"))} +
        extra);
    QVERIFY2(run.exitCode == 2 && run.err.contains(said), qPrintable(describe(run)));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("report.csv"))));
}

// The operator swaps each module done for the next within 0.3 s: each
// fresh module gets the next row straight away. The plan is as a Chinese
// or European Excel saves it: BOM, CRLF, semicolons.
void TestCommission::quickSwapsOneAfterAnother() {
    Bench bench;
    SimProcess* sim = jigWithFiles(bench, {},
                                   "\xEF\xBB\xBFstation;tag;ch3Offset\r\n11;泵房 TT-101;\r\n"
                                   "12;\"TT-102; pump\";-0.5\r\n13;TT-103;\r\n");
    QVERIFY(sim);
    const QDir dir(bench.config.path());
    const std::unique_ptr<QProcess> cli = bench.start(commissionArgs(dir));
    QString err;
    QByteArray simOut;
    QVERIFY2(waitForErr(*cli, err, QStringLiteral("waiting for a module"), 1), qPrintable(err));
    const pid_t simPid = pid_t(sim->process.processId());
    ::kill(simPid, SIGUSR1);
    for (int module = 2; module <= 3; ++module) {
        QVERIFY2(waitForErr(*cli, err, QStringLiteral("take the module out"), module - 1),
                 qPrintable(err));
        const QJsonObject dump = takeOut(*sim, simOut);
        QCOMPARE(dump.value(QStringLiteral("station")).toInt(), 9 + module);
        QTest::qWait(300);
        ::kill(simPid, SIGUSR1);
    }
    QVERIFY2(waitForErr(*cli, err, QStringLiteral("take the module out"), 3), qPrintable(err));
    QCOMPARE(takeOut(*sim, simOut).value(QStringLiteral("station")).toInt(), 13);
    Run run = Bench::finish(*cli, kWaitMs);
    run.err.prepend(err);
    QVERIFY2(run.exitCode == 0, qPrintable(describe(run).right(900)));
    // Never stuck waiting for silence between modules.
    QCOMPARE(run.err.count(QStringLiteral("waiting for a module")), 1);

    const QByteArray report = readAll(dir.filePath(QStringLiteral("report.csv")));
    QVERIFY(report.startsWith("\xEF\xBB\xBFtime,station,"));
    const QList<QByteArray> lines = report.trimmed().split('\n');
    QCOMPARE(lines.size(), 4); // the header and a row per module
    QVERIFY(lines[1].contains(",11,泵房 TT-101,ok,"));
    QVERIFY(lines[2].contains(",12,TT-102; pump,ok,"));
    QVERIFY(lines[3].contains(",13,TT-103,ok,"));
}

// A module that acknowledges writes and keeps nothing is named as such, with
// the random ID it was read with.
void TestCommission::lockedModuleSaysSo() {
    Bench bench;
    SimProcess* sim = jigWithFiles(bench, {QStringLiteral("--locked")}, "station\n21\n");
    QVERIFY(sim);
    const QDir dir(bench.config.path());
    const std::unique_ptr<QProcess> cli = bench.start(commissionArgs(dir));
    const Run run = interruptAt(*sim, *cli, QStringLiteral("take the module out"));
    QVERIFY2(run.out.contains(QStringLiteral("failed station 21, random ID ")) &&
                 run.out.contains(QStringLiteral(
                     "the module did not keep its station address: write-protected?")),
             qPrintable(describe(run)));
    const QList<QByteArray> lines =
        readAll(dir.filePath(QStringLiteral("report.csv"))).trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    QVERIFY2(QRegularExpression(QStringLiteral(",21,,failed,the module did not keep its station "
                                               "address: write-protected\\?,[0-9]+,"))
                 .match(QString::fromUtf8(lines[1]))
                 .hasMatch(),
             lines[1].constData());
}

// Ctrl-C while the module is read back at its new settings: the rerun, with
// the module still in the jig, finds it there by its random ID and
// finishes its row without writing it again.
void TestCommission::rerunFinishesTheModuleStoppedWhileReadingBack() {
    Bench bench;
    SimProcess* sim = jigWithFiles(bench, {QStringLiteral("--reply-delay"), QStringLiteral("80")},
                                   "station,tag\n11,TT-101\n");
    QVERIFY(sim);
    const QDir dir(bench.config.path());
    std::unique_ptr<QProcess> cli = bench.start(commissionArgs(dir));
    Run run = interruptAt(*sim, *cli, QStringLiteral("reading it back"));
    QVERIFY2(run.exitCode == 130, qPrintable(describe(run)));
    QList<QByteArray> lines =
        readAll(dir.filePath(QStringLiteral("report.csv"))).trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[1].contains(",11,TT-101,failed,unfinished: stopped,") &&
                 lines[1].contains(",19200,odd,1,"),
             lines[1].constData());

    cli = bench.start(commissionArgs(dir));
    QString err;
    QVERIFY2(waitForErr(*cli, err, QStringLiteral("take the module out"), 1), qPrintable(err));
    QVERIFY2(!err.contains(QStringLiteral("writing")), qPrintable(err));
    QByteArray simOut;
    QCOMPARE(takeOut(*sim, simOut).value(QStringLiteral("station")).toInt(), 11);
    run = Bench::finish(*cli, kWaitMs);
    QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
    lines = readAll(dir.filePath(QStringLiteral("report.csv"))).trimmed().split('\n');
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[2].contains(",11,TT-101,ok,") && lines[2].contains(",19200,odd,1,"),
             lines[2].constData());
    // The same module: the random ID it came back with from its one restart.
    QCOMPARE(lines[2].split(',').value(5), lines[1].split(',').value(5));
}

// --dry-run checks the files without a jig; an offset beyond 10 °C is
// named, and without a terminal only --yes goes on with it.
void TestCommission::dryRunAndLargeOffsets() {
    Bench bench;
    const QDir dir(bench.config.path());
    QVERIFY(writeText(dir.filePath(QStringLiteral("template.json")), kTemplate));
    QVERIFY(writeText(dir.filePath(QStringLiteral("plan.csv")),
                      "station,tag,ch2Offset\n3,a,12.5\n4,b,\n"));
    const QStringList dry{QStringLiteral("--dry-run")};
    Run run = bench.cli(commissionArgs(dir, dry));
    QVERIFY2(run.exitCode == 0 && run.out.contains(QStringLiteral("station 3 (a)")) &&
                 run.out.contains(QStringLiteral("station 4 (b)")) &&
                 run.err.contains(QStringLiteral("station 3, CH2 offset 12.5 °C is beyond")),
             qPrintable(describe(run)));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("report.csv"))));

    // A missing plan or template is the command line's fault, as a bad one is.
    for (const char* missing : {"plan.csv", "template.json"}) {
        QStringList args = commissionArgs(dir, dry);
        args.replaceInStrings(QString::fromLatin1(missing), QStringLiteral("missing"));
        run = bench.cli(args);
        QVERIFY2(run.exitCode == 2, qPrintable(describe(run)));
    }
}

QTEST_GUILESS_MAIN(TestCommission)
#include "test_commission.moc"
