// velkor-cli when things go wrong, end to end against velkor-sim on
// pseudo-terminals: replies that come late, changes cut short by a signal or
// a lost port, output that cannot be written, ports that will not open.
#include "clibench.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kConfigHead =
    QStringLiteral(R"({"format": "velkor-module-configuration", "version": 1)");

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& text) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// Reads what a running velkor-cli -v writes to stderr until it has sent n
// frames starting with prefix ("01 06"); false if it ends or takes too long.
bool waitForFrames(QProcess& p, QString& err, const QString& prefix, int n) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30'000) {
        if (err.count(QStringLiteral("-> ") + prefix) >= n)
            return true;
        if (p.state() == QProcess::NotRunning)
            return false;
        p.waitForReadyRead(50);
        err += QString::fromLocal8Bit(p.readAllStandardError());
    }
    return false;
}

// The CSV cells of a watch's rows, without the header and the times.
QList<QStringList> csvRows(const QString& text) {
    QList<QStringList> rows;
    const QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    for (const QString& line : lines.mid(1))
        rows.append(line.split(u',').mid(1));
    return rows;
}

} // namespace

class TestCliFaults : public QObject {
    Q_OBJECT
private slots:
    void lateRepliesNeverPassForAnotherBlock();
    void moduleResumingWithTwoRequestsQueued();
    void stoppedApplySaysWhatChanged_data();
    void stoppedApplySaysWhatChanged();
    void interruptedSetSaysItWrote();
    void interruptedCalibrationIsRecorded();
    void applyLeavesTheStationAlone();
    void outputThatCannotBeWritten();
    void watchFollowsThePortAway();
    void messages_data();
    void messages();
    void scanTriesOnlyWhatIsGiven();
    void lateReplyStaysWithItsProgram_data();
    void lateReplyStaysWithItsProgram();
    void watchKeepsItsPaceAfterALateReply_data();
    void watchKeepsItsPaceAfterALateReply();
    void scanFindsASlowModule();
};

void TestCliFaults::lateRepliesNeverPassForAnotherBlock() {
    // A module that answers 400 ms after each request, with offsets and
    // types that differ, so that one block taken for another shows. At a
    // 300 ms time-out every run must fail with a clear message; at 1000 ms
    // every run must print exactly the module's values.
    Bench bench;
    QVERIFY(bench.sim(9, {"--no-drift", "--temp-noise", "0", "--temps",
                          "20.1,21.2,22.3,23.4,24.5,25.6,26.7,27.8", "--reply-delay", "400"}));
    const QStringList slow{"-p", "COM9", "--timeout", "2000"};
    for (const QStringList& set :
         {QStringList{"set", "offset", "1", "-2.2"}, QStringList{"set", "offset", "2", "1.5"},
          QStringList{"set", "type", "3", "PT1000"}}) {
        const Run r = bench.cli(slow + set);
        QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
    }
    const QString offsets = QStringLiteral("CH1\t-2.2\nCH2\t1.5\nCH3\t0\nCH4\t0\nCH5\t0\nCH6\t0\n"
                                           "CH7\t0\nCH8\t0\n");
    const QString types = QStringLiteral("CH1\tPT100\nCH2\tPT100\nCH3\tPT1000\nCH4\tPT100\n"
                                         "CH5\tPT100\nCH6\tPT100\nCH7\tPT100\nCH8\tPT100\n");
    const QStringList temps{"17.9", "22.7", "22.3", "23.4", "24.5", "25.6", "26.7", "27.8"};
    const QString record = bench.config.filePath("calibration.jsonl");

    struct Case {
        QStringList args;
        std::function<bool(const QString&)> exact; // the module's values, and only them
    };
    const QList<Case> cases{
        {{"read", "offsets"}, [&](const QString& out) { return out == offsets; }},
        {{"read", "types"}, [&](const QString& out) { return out == types; }},
        {{"dump"},
         [&](const QString& out) {
             const QJsonObject o = QJsonDocument::fromJson(out.toUtf8()).object();
             const QJsonArray ch = o.value("channels").toArray();
             return o.value("station").toInt() == 1 && o.value("baud").toInt() == 9600 &&
                    ch.size() == 8 && ch[0].toObject().value("offset").toDouble() == -2.2 &&
                    ch[1].toObject().value("offset").toDouble() == 1.5 &&
                    ch[2].toObject().value("type").toString() == "PT1000" &&
                    ch[3].toObject().value("type").toString() == "PT100" &&
                    ch[4].toObject().value("offset").toDouble() == 0;
         }},
        {{"watch", "--count", "2", "--interval", "0.2"},
         [&](const QString& out) {
             const QList<QStringList> rows = csvRows(out);
             return rows.size() == 2 && rows[0] == temps && rows[1] == temps;
         }},
        {{"calibrate", "--ref", "20", "--channels", "1", "--samples", "2", "--interval", "0.1",
          "--yes", "--record", record},
         [&](const QString& out) {
             // The old offset, and the one that brings 17.9 to 20.0.
             return out.contains(QStringLiteral("CH1\t20.0\t17.90\t0.0\t-2.2\t-0.1\n"));
         }},
    };
    for (const int timeout : {300, 1000}) {
        for (const Case& c : cases) {
            const Run r = bench.cli(
                QStringList{"-p", "COM9", "--timeout", QString::number(timeout)} + c.args);
            const QString what = QStringLiteral("%1 at %2 ms: %3")
                                     .arg(c.args.join(u' '))
                                     .arg(timeout)
                                     .arg(describe(r));
            if (timeout == 300) {
                QVERIFY2(r.exitCode == 1 && r.err.contains("no reply within 300 ms") &&
                             r.err.contains("too late"),
                         qPrintable(what));
                // Nothing printed but empty rows.
                if (c.args.first() == "watch")
                    QVERIFY2(csvRows(r.out) == QList<QStringList>(2, QStringList(8, QString())),
                             qPrintable(what));
                else
                    QVERIFY2(r.out.isEmpty(), qPrintable(what));
            } else {
                QVERIFY2(r.exitCode == 0 && c.exact(r.out), qPrintable(what));
            }
        }
    }
}

void TestCliFaults::moduleResumingWithTwoRequestsQueued() {
    // The module stops while a read of the temperatures waits, which gives
    // up; the next program reads the offsets, and the module, resumed, answers
    // both requests back to back. The offsets, or a failure: never the
    // temperatures.
    Bench bench;
    SimProcess* sim = bench.sim(9, {"--no-drift", "--temps", "25.3,24.8"});
    QVERIFY(sim);
    QCOMPARE(bench.cli({"-p", "COM9", "set", "offset", "1", "-2.2"}).exitCode, 0);
    ::kill(pid_t(sim->process.processId()), SIGSTOP);
    const Run first =
        bench.cli({"-p", "COM9", "--timeout", "200", "--retries", "0", "read", "temps"});
    QVERIFY2(first.exitCode == 1, qPrintable(describe(first)));
    const auto second = bench.start({"-p", "COM9", "--timeout", "3000", "read", "offsets"});
    QThread::msleep(500);
    ::kill(pid_t(sim->process.processId()), SIGCONT);
    const Run r = Bench::finish(*second);
    QVERIFY2(r.exitCode == 0 || r.exitCode == 1, qPrintable(describe(r)));
    if (r.exitCode == 0)
        QVERIFY2(r.out.startsWith("CH1\t-2.2\nCH2\t0\n"), qPrintable(describe(r)));
    else
        QVERIFY2(r.out.isEmpty() && !r.err.isEmpty(), qPrintable(describe(r)));
}

void TestCliFaults::stoppedApplySaysWhatChanged_data() {
    QTest::addColumn<bool>("signal"); // Ctrl-C; else the module goes away
    QTest::newRow("Ctrl-C") << true;
    QTest::newRow("module gone") << false;
}

void TestCliFaults::stoppedApplySaysWhatChanged() {
    QFETCH(bool, signal);
    // Eight type changes, cut short after the second write has gone out:
    // that one finishes, nothing more is sent, and both lists are printed.
    Bench bench;
    SimProcess* sim = bench.sim(9, {"--reply-delay", "150"});
    QVERIFY(sim);
    QByteArray json = kConfigHead.toUtf8() + R"(, "channels": [)";
    for (int ch = 1; ch <= 8; ++ch)
        json += (ch > 1 ? ", " : "") +
                QStringLiteral(R"({"channel": %1, "type": "PT1000"})").arg(ch).toUtf8();
    json += "]}";
    const QString file = writeFile(bench.config, "types.json", json);
    const auto p =
        bench.start({"-v", "-p", "COM9", "--timeout", "500", "--retries", "0", "apply", file});
    QString err;
    // A signal comes while the second write is out; the module goes away
    // with the third out, the second answered.
    QVERIFY2(waitForFrames(*p, err, "01 06", signal ? 2 : 3), qPrintable(err));
    if (signal)
        ::kill(pid_t(p->processId()), SIGINT);
    else
        QVERIFY(sim->stop(SIGKILL));
    Run r = Bench::finish(*p);
    r.err = err + r.err;
    const QStringList changed = r.out.split(u'\n', Qt::SkipEmptyParts);
    QVERIFY2(r.exitCode == (signal ? 130 : 1), qPrintable(describe(r)));
    QVERIFY2(changed.size() >= 2 && changed.size() < 8, qPrintable(describe(r)));
    for (int i = 0; i < changed.size(); ++i)
        QCOMPARE(changed[i], QStringLiteral("CH%1 type: PT100 -> PT1000").arg(i + 1));
    QVERIFY2(r.err.contains(QStringLiteral("%1 after %2 of 8 change(s); not changed:")
                                .arg(signal ? "interrupted" : "stopped")
                                .arg(changed.size())) &&
                 r.err.contains(QStringLiteral("  CH8 type: PT100 -> PT1000\n")),
             qPrintable(describe(r)));
    if (signal) {
        // The first write after the report's last was never sent.
        QCOMPARE(int(r.err.count("-> 01 06")), int(changed.size()));
        const Run types = bench.cli({"-p", "COM9", "read", "types"});
        for (int ch = 1; ch <= 8; ++ch)
            QVERIFY2(types.out.contains(QStringLiteral("CH%1\t%2\n")
                                            .arg(ch)
                                            .arg(ch <= changed.size() ? "PT1000" : "PT100")),
                     qPrintable(describe(types)));
    }
}

void TestCliFaults::interruptedSetSaysItWrote() {
    // Ctrl-C while the write is out: it finishes, is reported, and the
    // read-back is not sent.
    Bench bench;
    QVERIFY(bench.sim(9, {"--reply-delay", "300"}));
    const auto p = bench.start({"-v", "-p", "COM9", "set", "offset", "1", "2"});
    QString err;
    QVERIFY2(waitForFrames(*p, err, "01 06", 1), qPrintable(err));
    ::kill(pid_t(p->processId()), SIGINT);
    Run r = Bench::finish(*p);
    r.err = err + r.err;
    QVERIFY2(r.exitCode == 130 && r.out == "CH1 offset: 0 -> 2\n" &&
                 r.err.contains("interrupted: CH1 offset written, not read back."),
             qPrintable(describe(r)));
    QCOMPARE(int(r.err.count("-> ")), 2); // the read before, and the write
    r = bench.cli({"-p", "COM9", "read", "offsets"});
    QVERIFY2(r.out.startsWith("CH1\t2\n"), qPrintable(describe(r)));
}

void TestCliFaults::interruptedCalibrationIsRecorded() {
    // Three runs of offsets (CH1, CH3, CH5): Ctrl-C once the first write
    // is out. The record says so, and the old offsets are printed.
    Bench bench;
    QVERIFY(bench.sim(9, {"--no-drift", "--temp-noise", "0", "--temps", "26,25,24,25,23",
                          "--reply-delay", "150"}));
    const QString record = bench.config.filePath("calibration.jsonl");
    const auto p = bench.start({"-v", "-p", "COM9", "calibrate", "--ref", "25", "--channels",
                                "1,3,5", "--samples", "1", "--yes", "--record", record});
    QString err;
    QVERIFY2(waitForFrames(*p, err, "01 10", 1), qPrintable(err));
    ::kill(pid_t(p->processId()), SIGINT);
    Run r = Bench::finish(*p);
    r.err = err + r.err;
    QVERIFY2(r.exitCode == 130, qPrintable(describe(r)));
    QVERIFY2(r.out.contains("CH1 offset: 0 -> -1\n") && !r.out.contains("CH3 offset:"),
             qPrintable(describe(r)));
    QVERIFY2(r.err.contains("interrupted; not written:\n  CH3 offset: 0 -> 1\n  CH5 offset: 0 "
                            "-> 2\n") &&
                 r.err.contains("the previous offsets were CH1 0, CH3 0, CH5 0"),
             qPrintable(describe(r)));
    QCOMPARE(int(r.err.count("-> 01 10")), 1);
    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.size(), qsizetype(2));
    const QJsonObject line = QJsonDocument::fromJson(lines[0]).object();
    QCOMPARE(line.value("ending").toString(), QStringLiteral("interrupted"));
    const QJsonArray channels = line.value("channels").toArray();
    QCOMPARE(channels[0].toObject().value("written").toBool(), true);
    QCOMPARE(channels[1].toObject().value("written").toBool(), false);

    // A record that cannot be written: the offsets are in the module, so the
    // way back is printed instead, and the run does not pass for a success.
    r = bench.cli({"-p", "COM9", "calibrate", "--ref", "25", "--channels", "3", "--samples", "1",
                   "--yes", "--record", "/dev/full"});
    QVERIFY2(r.exitCode == 1 && r.err.contains("cannot write the record /dev/full") &&
                 r.err.contains("the previous offsets were CH3 0.") &&
                 r.err.contains(R"(the record: {"channels":[{"average":24)"),
             qPrintable(describe(r)));
}

void TestCliFaults::applyLeavesTheStationAlone() {
    Bench bench;
    QVERIFY(bench.sim(9, {}));
    const QString file = writeFile(bench.config, "other.json",
                                   kConfigHead.toUtf8() + R"(, "station": 5, "channels": [
                                       {"channel": 2, "type": "PT1000"}]})");
    // No terminal to ask at: the rest is written, the station left and said.
    Run r = bench.cli({"-p", "COM9", "apply", file});
    QVERIFY2(r.exitCode == 0 && r.out == "CH2 type: PT100 -> PT1000\n" &&
                 r.err.contains("the station is left at 1 (the file has 5): --station-too"),
             qPrintable(describe(r)));
    r = bench.cli({"-p", "COM9", "apply", file, "--dry-run"});
    QVERIFY2(r.exitCode == 0 && r.out == "nothing to change\n" && r.err.contains("left at 1"),
             qPrintable(describe(r)));
    r = bench.cli({"-p", "COM9", "apply", file, "--station-too"});
    QVERIFY2(r.exitCode == 0 && r.out == "station: 1 -> 5\n", qPrintable(describe(r)));
    r = bench.cli({"-p", "COM9", "-s", "5", "read", "types"});
    QVERIFY2(r.exitCode == 0 && r.out.contains("CH2\tPT1000"), qPrintable(describe(r)));
}

void TestCliFaults::outputThatCannotBeWritten() {
    Bench bench;
    QVERIFY(bench.sim(9, {}));
    const QStringList port{"-p", "COM9"};
    // A full device: standard output, a dump file, a CSV file.
    for (const QStringList& args : {QStringList{"read", "temps"}, QStringList{"dump"}}) {
        QProcess p;
        p.setProcessEnvironment(bench.env);
        p.setStandardOutputFile(QStringLiteral("/dev/full"));
        p.start(QStringLiteral(VELKOR_CLI_EXE), port + args);
        const Run r = Bench::finish(p);
        QVERIFY2(r.exitCode == 1 && r.err.contains("cannot write to standard output"),
                 qPrintable(describe(r)));
    }
    Run r = bench.cli(port + QStringList{"dump", "/dev/full"});
    QVERIFY2(r.exitCode == 1 && r.err.contains("cannot write /dev/full"), qPrintable(describe(r)));
    struct stat st {};
    QVERIFY(::stat("/dev/full", &st) == 0 && S_ISCHR(st.st_mode)); // still the device
    r = bench.cli(port + QStringList{"watch", "--count", "2", "--csv", "/dev/full"});
    QVERIFY2(r.exitCode == 1 && r.err.contains("cannot write /dev/full"), qPrintable(describe(r)));

    // A FIFO is written in place: its reader gets the dump, and it stays a FIFO.
    const QString fifo = bench.config.filePath("dump.fifo");
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    QProcess reader;
    reader.start(QStringLiteral("cat"), {fifo});
    QVERIFY(reader.waitForStarted());
    r = bench.cli(port + QStringList{"dump", fifo});
    QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
    QVERIFY(reader.waitForFinished(10'000));
    QVERIFY(reader.readAllStandardOutput().startsWith("{\n  \"format\""));
    QVERIFY(::stat(QFile::encodeName(fifo).constData(), &st) == 0 && S_ISFIFO(st.st_mode));
    // ... and so is a link to one.
    const QString link = bench.config.filePath("dump.link");
    QVERIFY(QFile::link(fifo, link));
    reader.start(QStringLiteral("cat"), {fifo});
    QVERIFY(reader.waitForStarted());
    r = bench.cli(port + QStringList{"dump", link});
    QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
    QVERIFY(reader.waitForFinished(10'000));
    QVERIFY(reader.readAllStandardOutput().startsWith("{\n  \"format\""));
    QVERIFY(QFileInfo(link).isSymLink());

    // Endless or huge input is refused after 1 MiB.
    r = bench.cli(port + QStringList{"apply", "/dev/zero"}, 20'000);
    QVERIFY2(r.exitCode == 2 && r.err.contains("more than 1 MiB"), qPrintable(describe(r)));
}

void TestCliFaults::watchFollowsThePortAway() {
    // The module's port goes away for a while: said once, empty rows, and
    // said again when it is back, the rows full again.
    Bench bench;
    QVERIFY(bench.sim(9, {"--no-drift", "--temps", "25.3"}));
    const QString csv = bench.config.filePath("run.csv");
    const auto p = bench.start({"-p", "COM9", "--timeout", "200", "--retries", "0", "watch",
                                "--interval", "0.25", "--count", "40", "--csv", csv});
    QThread::msleep(1000);
    QVERIFY(bench.sims.back()->stop(SIGTERM));
    QThread::msleep(1500);
    QVERIFY(bench.sim(9, {"--no-drift", "--temps", "25.3"}));
    const Run r = Bench::finish(*p);
    QVERIFY2(r.exitCode == 1 && r.err.count("COM9 is gone") == 1 &&
                 r.err.count("COM9 is back") == 1 &&
                 r.err.indexOf("is gone") < r.err.indexOf("is back"),
             qPrintable(describe(r)));
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QStringList> rows = csvRows(QString::fromUtf8(file.readAll()));
    QCOMPARE(rows.size(), 40);
    QVERIFY2(rows.first()[0] == "25.3" && rows.last()[0] == "25.3", qPrintable(rows.last()[0]));
    QVERIFY(rows.contains(QStringList(8, QString())));
}

void TestCliFaults::messages_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");
    QTest::newRow("refused connection") << QStringList{"-p", "tcp://127.0.0.1:1", "read", "temps"}
                                        << 1 << "does not open: connection refused by 127.0.0.1:1.";
    QTest::newRow("unknown host") << QStringList{"-p", "tcp://no-such-host.invalid:5020", "read",
                                                 "temps"}
                                  << 1 << "unknown host no-such-host.invalid";
    QTest::newRow("no such device") << QStringList{"-p", "/dev/ttyVELKORNONE", "read", "temps"} << 1
                                    << "does not open: no such device.";
    QTest::newRow("block name") << QStringList{"-p",  "COM9",      "-s", "7",    "--timeout",
                                               "100", "--retries", "0",  "read", "temps"}
                                << 1 << "reading the temperatures at station 7 of COM9:";
    QTest::newRow("port in use") << QStringList{"-p", "COM9", "read", "temps"} << 1
                                 << "does not open: in use by another program.";
    QTest::newRow("JSON list") << QStringList{"-p", "COM9", "apply", "list.json"} << 2
                               << "not a configuration object";
    QTest::newRow("no version") << QStringList{"-p", "COM9", "apply", "noversion.json"} << 2
                                << "\"version\" must be a number";
}

void TestCliFaults::messages() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    Bench bench;
    QVERIFY(bench.sim(9, {}));
    writeFile(bench.config, "list.json", "[1, 2]");
    writeFile(bench.config, "noversion.json", R"({"format": "velkor-module-configuration"})");
    for (QString& a : args) {
        if (a.endsWith(".json"))
            a = bench.config.filePath(a);
    }
    std::unique_ptr<QProcess> holder;
    if (QString(QTest::currentDataTag()) == "port in use") {
        holder = bench.start({"-p", "COM9", "watch", "--interval", "0.2", "--count", "50"});
        QVERIFY(holder->waitForReadyRead(10'000)); // its header: the port is open
    }
    const Run r = bench.cli(args);
    if (holder)
        holder->kill(), holder->waitForFinished();
    QVERIFY2(r.exitCode == exitCode && r.err.contains(says) && r.out.isEmpty(),
             qPrintable(describe(r)));
    // One message, of velkor-cli's own: no Qt warning beside it.
    QVERIFY2(!r.err.contains("Qt") && !r.err.contains("QSocket") && !r.err.contains("QObject"),
             qPrintable(describe(r)));
}

void TestCliFaults::scanTriesOnlyWhatIsGiven() {
    Bench bench;
    QVERIFY(bench.sim(9, {"--baud", "19200"}));
    QVERIFY(bench.sim(10, {}));
    // -p and -b: that port at that rate, nothing else.
    Run r = bench.cli({"-v", "-p", "COM9", "-b", "19200", "scan"});
    QVERIFY2(r.exitCode == 0 && r.out == "COM9\t19200\tstation 1\n", qPrintable(describe(r)));
    const QStringList sent = r.err.split(u'\n').filter(QStringLiteral("-> "));
    QCOMPARE(sent.size(), 1);
    // A device path given is named as given.
    const QString device = QFileInfo(bench.sims[1]->linkPath).symLinkTarget();
    r = bench.cli({"-p", device, "-b", "9600", "scan"});
    QVERIFY2(r.exitCode == 0 && r.out == device + "\t9600\tstation 1\n", qPrintable(describe(r)));
    // A port given that does not open is said; found by listing, only with -v.
    r = bench.cli({"-p", "COM33", "-b", "9600", "scan"});
    QVERIFY2(r.exitCode == 1 && r.err.contains("COM33 does not open"), qPrintable(describe(r)));
}

void TestCliFaults::lateReplyStaysWithItsProgram_data() {
    QTest::addColumn<QStringList>("module"); // velkor-sim's fault options
    QTest::addColumn<QString>("says");
    QTest::addColumn<int>("atLeastMs"); // how long the failing run must take
    // The reply comes 700 ms after the request: the failing run takes it in
    // and drops it, and lets the port go once the line has been quiet for
    // the window after it.
    QTest::newRow("late reply") << QStringList{"--reply-delay", "700"}
                                << "no reply within 300 ms; a reply came 7" << 700 + 1000;
    QTest::newRow("every reply late") << QStringList{"--late-every", "1", "--late-ms", "700"}
                                      << "no reply within 300 ms; a reply came 7" << 700 + 1000;
    // Nothing comes: the window alone is waited out.
    QTest::newRow("silent") << QStringList{"--silent"} << "no reply within 300 ms; waited "
                            << 300 + 1000;
}

void TestCliFaults::lateReplyStaysWithItsProgram() {
    QFETCH(QStringList, module);
    QFETCH(QString, says);
    QFETCH(int, atLeastMs);
    // Temperatures that cannot be taken for the offsets (all 0).
    Bench bench;
    QVERIFY(bench.sim(9, QStringList{"--no-drift", "--temp-noise", "0", "--temps",
                                     "20.1,21.2,22.3,23.4,24.5,25.6,26.7,27.8"} +
                             module));
    const QString offsets = QStringLiteral("CH1\t0\nCH2\t0\nCH3\t0\nCH4\t0\nCH5\t0\nCH6\t0\n"
                                           "CH7\t0\nCH8\t0\n");

    QElapsedTimer clock;
    clock.start();
    const Run failed =
        bench.cli({"-p", "COM9", "--timeout", "300", "--retries", "0", "read", "temps"});
    const qint64 took = clock.elapsed();
    QVERIFY2(failed.exitCode == 1 && failed.out.isEmpty() && failed.err.contains(says) &&
                 failed.err.contains("before letting the port go"),
             qPrintable(describe(failed)));
    if (failed.err.contains("a reply came"))
        QVERIFY2(failed.err.contains("too late") && failed.err.contains("try --timeout"),
                 qPrintable(describe(failed)));
    // The time-out and the wait, and not much more (a loaded machine aside).
    QVERIFY2(took >= atLeastMs - 50 && took < atLeastMs + 3000, qPrintable(QString::number(took)));

    // Started at once: its own reply, or a failure; never the temperatures.
    const Run next = bench.cli({"-p", "COM9", "--timeout", "1500", "read", "offsets"});
    if (next.exitCode == 0)
        QVERIFY2(next.out == offsets, qPrintable(describe(next)));
    else
        QVERIFY2(next.exitCode == 1 && next.out.isEmpty(), qPrintable(describe(next)));
    QVERIFY2(!next.out.contains("20.1") && !next.out.contains("21.2"), qPrintable(describe(next)));
}

void TestCliFaults::watchKeepsItsPaceAfterALateReply_data() {
    QTest::addColumn<int>("lateMs");
    QTest::addColumn<int>("withinMs"); // the whole run, 16 samples 0.5 s apart
    // Late within the window after the time-out: the sample costs the
    // window, once.
    QTest::newRow("700 ms late") << 700 << 7'500 + 2'000 + 1'500;
    // Later than the window: taken for the retry's reply, whose own is waited
    // for in turn; once, not at every sample after it.
    QTest::newRow("1400 ms late") << 1400 << 7'500 + 3'500 + 1'500;
}

void TestCliFaults::watchKeepsItsPaceAfterALateReply() {
    QFETCH(int, lateMs);
    QFETCH(int, withinMs);
    // The tenth reply alone is late.
    Bench bench;
    QVERIFY(bench.sim(9, {"--late-every", "10", "--late-ms", QString::number(lateMs)}));
    QElapsedTimer clock;
    clock.start();
    const Run r = bench.cli(
        {"-p", "COM9", "--timeout", "300", "watch", "--interval", "0.5", "--count", "16"});
    const qint64 took = clock.elapsed();
    QVERIFY2(r.exitCode == 0, qPrintable(describe(r)));
    const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts).mid(1);
    QCOMPARE(lines.size(), 16);
    QList<qint64> gaps;
    QDateTime before;
    for (const QString& line : lines) {
        QVERIFY2(!line.contains(",,"), qPrintable(r.out)); // every sample answered
        const QDateTime at = QDateTime::fromString(line.section(u',', 0, 0), Qt::ISODateWithMs);
        QVERIFY2(at.isValid(), qPrintable(line));
        if (before.isValid())
            gaps << before.msecsTo(at);
        before = at;
    }
    const QString shown = QStringLiteral("took %1 ms; gaps %2").arg(took).arg([&] {
        QStringList list;
        for (const qint64 g : gaps)
            list << QString::number(g);
        return list.join(u' ');
    }());
    QVERIFY2(took < withinMs, qPrintable(shown));
    // The late sample's row says when it was read: well after its time.
    QVERIFY2(*std::max_element(gaps.begin(), gaps.end()) >= 1'000, qPrintable(shown));
    // No burst of rows after it, and no gaps that grow: the interval again.
    QVERIFY2(*std::min_element(gaps.begin(), gaps.end()) >= 150, qPrintable(shown));
    QVERIFY2(std::count_if(gaps.begin(), gaps.end(), [](qint64 g) { return g > 900; }) <= 2,
             qPrintable(shown));
    for (const qint64 g : gaps.mid(gaps.size() - 4))
        QVERIFY2(g >= 300 && g <= 800, qPrintable(shown));
}

void TestCliFaults::scanFindsASlowModule() {
    // Station 3 turns round in 40 ms, twice what the scan allows: its reply
    // comes while station 4 is asked.
    Bench bench;
    QVERIFY(bench.sim(9, {"--stations", "3,5", "--turnaround", "3:40"}));
    const QStringList scan{"-p", "COM9", "-b", "9600", "scan", "--stations", "1-6"};
    Run r = bench.cli(scan);
    QVERIFY2(r.exitCode == 0 && r.out.contains("COM9\t9600\tstation 3\n") &&
                 r.out.contains("COM9\t9600\tstation 5\n") && !r.err.contains("garbled"),
             qPrintable(describe(r)));
    const QRegularExpression hint(
        QStringLiteral("station 3 answered (\\d+) ms after it was asked.*try --turnaround (\\d+)"));
    const QRegularExpressionMatch m = hint.match(r.err);
    QVERIFY2(m.hasMatch() && !r.err.contains("station 5 answered"), qPrintable(describe(r)));
    QVERIFY2(m.captured(1).toInt() >= 40 && m.captured(2).toInt() > 40, qPrintable(describe(r)));
    // The turnaround suggested finds it in its own wait, without a word.
    r = bench.cli(scan + QStringList{"--turnaround", m.captured(2)});
    QVERIFY2(r.exitCode == 0 && r.out == "COM9\t9600\tstation 3\nCOM9\t9600\tstation 5\n" &&
                 !r.err.contains("answered"),
             qPrintable(describe(r)));
    // The last station asked: its reply is waited for longer.
    r = bench.cli({"-p", "COM9", "-b", "9600", "scan", "--stations", "2-3"});
    QVERIFY2(r.exitCode == 0 && r.out == "COM9\t9600\tstation 3\n" &&
                 r.err.contains("station 3 answered"),
             qPrintable(describe(r)));
}

QTEST_GUILESS_MAIN(TestCliFaults)
#include "test_cli_faults.moc"
