// Network ports end to end, in real time: the window offscreen and
// velkor-cli reach velkor-sim through its own RFC 2217, raw TCP and Modbus
// TCP servers, through Debian's ser2net in front of velkor-sim's
// pseudo-terminal, and modules behind an independent Modbus TCP server
// (Debian's pymodbus). Only loopback addresses are used.
#include "ccomm.h"
#include "configdialog.h"
#include "frmmain.h"
#include "portdirectory.h"
#include "qtportlayer.h"
#include "recordingprompter.h"
#include "simprocess.h"
#include "timebase.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <csignal>
#include <memory>
#include <unistd.h>

namespace {

// Upper limit for one wait. The QTRY macros return as soon as their condition holds, so a long
// limit costs time only when a test fails.
constexpr int kAnswerMs = 8000;
// One reading per channel, in the order CH1 to CH8. The first two are also written out as literals
// in the velkor-cli check, and 25.3 again in the scanner test, so change them together.
const QStringList kTemps = {"25.3", "-12.8", "0", "100.5", "-0.5", "22.7", "27.4", "24.5"};
// Built from kTemps when the program starts, so it must stay below it. The readings are compared
// as exact text, hence --no-drift.
const QStringList kSimArgs = {"--no-drift", "--temps", kTemps.join(u',')};

// Listening on port 0 makes the system choose a free port. The listener is closed again on return,
// so ser2net can bind the number, or a connection to it is refused.
quint16 freePort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// The console's configuration folder, its ports folder, and what serves COM5.
class Bench {
public:
    Bench() {
        portsFolder = config.filePath("velkor-console/ports");
        QDir().mkpath(portsFolder);
        env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", config.path());
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    }
    ~Bench() {
        for (QProcess* server : {&ser2net, &pymodbus}) {
            if (server->state() != QProcess::NotRunning) {
                server->terminate();
                if (!server->waitForFinished(kAnswerMs))
                    server->kill();
            }
        }
    }

    // COM<n> names url.
    bool pin(int n, const QString& url) {
        // The URL becomes the text of a symbolic link, which need not lead to a file. A number can
        // be pinned once per Bench, because linking fails when the name is taken.
        urls[n] = url;
        return QFile::link(url, QDir(portsFolder).filePath(QStringLiteral("COM%1").arg(n)));
    }

    // velkor-sim serving "tcp" or "rfc2217" itself; COM5 names it.
    bool simServing(const QString& kind, QStringList args = kSimArgs) {
        // The plus binds before the stream operator, so "tcp" appends "--tcp" and "0". The list is
        // a copy, so kSimArgs stays as it is. The port really used comes from waitForListening,
        // with 0 for failure.
        sim = std::make_unique<SimProcess>(args << "--" + kind << "0");
        QString why;
        const quint16 port = sim->waitForListening(&why);
        if (port == 0)
            qWarning("%s", qPrintable(why));
        return port != 0 && pin(5, QStringLiteral("%1://127.0.0.1:%2").arg(kind).arg(port));
    }

    // velkor-sim on a pseudo-terminal behind ser2net's RFC 2217; COM5 names ser2net.
    bool simBehindSer2net(QStringList args = kSimArgs) {
        // With folders given, the search covers just these and not PATH, which often lacks
        // /usr/sbin for ordinary users.
        const QString exe = QStandardPaths::findExecutable("ser2net", {"/usr/sbin", "/usr/bin"});
        if (exe.isEmpty())
            return false;
        QTemporaryDir* links = new QTemporaryDir; // the pty link, out of the ports folder
        // linksDir owns the folder from here on, and links stays usable as a plain pointer to it.
        // A link in portsFolder instead could show up as a second port, while readsAllEight
        // expects exactly one.
        linksDir.reset(links);
        sim = std::make_unique<SimProcess>(args << "--ports-dir" << links->path() << "--port"
                                                << "9");
        QString why;
        if (!sim->waitForLink(&why)) {
            qWarning("%s", qPrintable(why));
            return false;
        }
        // ser2net takes its port from the configuration, so the number has to be known before it
        // starts.
        const quint16 port = freePort();
        // ser2net's configuration, line by line: one RFC 2217 accepter on
        // loopback in front of the pty, starting at 9600 8N1.
        ser2net.start(
            exe,
            {"-n", "-u", "-P", links->filePath("ser2net.pid"), "-Y", "connection: &velkor", "-Y",
             QStringLiteral("  accepter: telnet(rfc2217),tcp,127.0.0.1,%1").arg(port), "-Y",
             QStringLiteral("  connector: serialdev,%1,9600n81,local").arg(sim->device)});
        // This says that the process runs, not that it listens yet, so the loop below tries to
        // connect.
        if (!ser2net.waitForStarted(kAnswerMs))
            return false;
        // Ready once it accepts; the probe's session ends at once.
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            // A fresh socket for each try. Its destructor closes the connection, also on the way
            // out through break.
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            if (probe.waitForConnected(500))
                break;
            // A ser2net that has already ended, for example over its configuration, stops the wait
            // at once instead of after 8 s.
            if (waited.elapsed() > kAnswerMs || ser2net.state() == QProcess::NotRunning) {
                qWarning("ser2net does not listen: %s", ser2net.readAllStandardError().constData());
                return false;
            }
            // Paces the retries, since a refused connection returns immediately, and runs the
            // event loop, through which QProcess notices that ser2net has ended.
            QTest::qWait(50);
        }
        return pin(5, QStringLiteral("rfc2217://127.0.0.1:%1").arg(port));
    }

    // Whether Debian's pymodbus is there to run.
    static bool havePymodbus() {
        return QProcess::execute("/usr/bin/python3", {"-c", "import pymodbus.server"}) == 0;
    }

    // pymodbus serving units (modbus-tcp-server.py's UNIT=REG:VALUES...);
    // COM5 names it.
    bool pymodbusServing(const QStringList& units) {
        const quint16 port = freePort();
        pymodbus.start("/usr/bin/python3",
                       QStringList{VELKOR_MODBUS_TCP_SERVER, QString::number(port)} + units);
        if (!waitForServer("ready")) {
            qWarning("pymodbus does not start: %s", pymodbus.readAllStandardError().constData());
            return false;
        }
        return pin(5, QStringLiteral("modbus-tcp://127.0.0.1:%1").arg(port));
    }
    // Waits for a line of pymodbus' output ("write UNIT REG VALUE" when a
    // register was written).
    bool waitForServer(const QString& line) {
        QElapsedTimer waited;
        waited.start();
        while (!serverSaid.split(u'\n').contains(line)) {
            if (waited.elapsed() > kAnswerMs || pymodbus.state() == QProcess::NotRunning)
                return false;
            pymodbus.waitForReadyRead(100);
            serverSaid += QString::fromLocal8Bit(pymodbus.readAllStandardOutput());
        }
        return true;
    }

    // The window on the real port layer, with only the ports folder's links.
    frmMain& window() {
        // The empty device list keeps the machine's own serial ports out of ComboPort. Pin the
        // ports first and call window() once per Bench, because a second call would replace the
        // directory and the layer under the existing window.
        directory =
            std::make_unique<PortDirectory>(portsFolder, [] { return QList<SystemDevice>{}; });
        sio = std::make_unique<QtPortLayer>(*directory);
        win = std::make_unique<frmMain>(ConsoleServices{
            *sio, time, prompter, QStringLiteral("velkor-console-net"), directory.get(), {}});
        win->show();
        return *win;
    }
    // Needs window() to have run. The result is null when no child has both this name and this
    // type, and click() and open() use it unchecked.
    template <class T> T* get(const QString& name) { return win->findChild<T*>(name); }
    void click(const QString& name) { QTest::mouseClick(get<QPushButton>(name), Qt::LeftButton); }
    // Reads PortOpen() straight after the click, so the result counts an opening that is finished
    // when the click handler returns.
    bool open(const QString& port, const QString& rate) {
        get<QComboBox>("ComboPort")->setCurrentText(port);
        get<QComboBox>("Combt")->setCurrentText(rate);
        click("cmdOpenPort");
        return win->oComm().PortOpen();
    }

    // An exit code of -1 remains when velkor-cli does not start or does not finish in time, and so
    // matches none of the codes the tests expect.
    struct Run {
        int exitCode = -1;
        QString out;
        QString err;
    };
    Run cli(const QStringList& args) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(VELKOR_CLI_EXE), args);
        Run r;
        if (!p.waitForFinished(60'000)) {
            // The second wait collects the killed process, so that p is not destroyed while it is
            // still running.
            p.kill();
            p.waitForFinished();
            return r;
        }
        r.exitCode = p.exitCode();
        r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
        r.err = QString::fromLocal8Bit(p.readAllStandardError());
        return r;
    }

    QTemporaryDir config;
    QString portsFolder;
    QMap<int, QString> urls; // what each pinned COMn names
    QProcessEnvironment env;
    std::unique_ptr<QTemporaryDir> linksDir;
    std::unique_ptr<SimProcess> sim;
    QProcess ser2net;
    QProcess pymodbus;
    QString serverSaid; // pymodbus' output so far
    // The order from here to win matters. Members are destroyed in reverse, so the window goes
    // first, then the prompter, the time base, the layer and the directory it was built on.
    std::unique_ptr<PortDirectory> directory;
    std::unique_ptr<QtPortLayer> sio;
    SystemTimeBase time;
    RecordingPrompter prompter;
    std::unique_ptr<frmMain> win;
};

// Modules at stations 1 and 3 behind a Modbus TCP server: velkor-sim's own
// ("sim", its modules' temperatures kTemps), or pymodbus with the registers
// of kGatewayTemps; COM5 names the server.
const QMap<int, QStringList> kGatewayTemps = {
    {1, kTemps}, {3, {"21.5", "-0.1", "0", "0.1", "error", "327.6", "-327.6", "10"}}};

bool startGateway(Bench& b, const QString& server) {
    if (server == QLatin1String("sim"))
        return b.simServing("modbus-tcp", kSimArgs + QStringList{"--stations", "1,3"});
    // Temperatures from register 40 (0x0028), in tenths.
    return b.pymodbusServing(
        {"1=40:253,-128,0,1005,-5,227,274,245", "3=40:215,-1,0,1,-2048,3276,-3276,100"});
}

QMap<int, QStringList> gatewayTemps(const QString& server) {
    return server == QLatin1String("sim") ? QMap<int, QStringList>{{1, kTemps}, {3, kTemps}}
                                          : kGatewayTemps;
}

QString tempsText(const QStringList& temps) {
    QString text;
    for (int n = 1; n <= temps.size(); ++n)
        text += QStringLiteral("CH%1\t%2\n").arg(n).arg(temps[n - 1]);
    return text;
}

// Any server other than "ser2net" is passed on as both the simulator's option name and the URL
// scheme.
bool start(Bench& b, const QString& server, const QStringList& args = kSimArgs) {
    if (server == QLatin1String("ser2net"))
        return b.simBehindSer2net(args);
    return b.simServing(server, args);
}

} // namespace

class TestNetworkEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void readsAllEight_data();
    void readsAllEight();
    void scannerFindsTheRate_data();
    void scannerFindsTheRate();
    void refusedOpenFailsAtOnce();
    void droppedConnectionIsALostPort();
    void cliBehindAGateway_data();
    void cliBehindAGateway();
    void windowBehindAGateway_data();
    void windowBehindAGateway();
};

void TestNetworkEndToEnd::readsAllEight_data() {
    QTest::addColumn<QString>("server");
    QTest::newRow("velkor-sim's RFC 2217") << "rfc2217";
    QTest::newRow("velkor-sim's raw TCP") << "tcp";
    QTest::newRow("ser2net's RFC 2217") << "ser2net";
}

void TestNetworkEndToEnd::readsAllEight() {
    QFETCH(QString, server);
    Bench b;
    // Checked before start(), whose false for a missing ser2net would count as a failure instead
    // of a skip.
    if (server == "ser2net" && QStandardPaths::findExecutable("ser2net", {"/usr/sbin"}).isEmpty())
        QSKIP("ser2net is not installed");
    QVERIFY(start(b, server));
    b.window();
    // Listed as COM5 without a connection, with its address in the tooltip.
    QCOMPARE(b.get<QComboBox>("ComboPort")->count(), 1);
    QVERIFY(b.get<QComboBox>("ComboPort")
                ->itemData(0, Qt::ToolTipRole)
                .toString()
                .contains("127.0.0.1"));
    QVERIFY(b.open("COM5", "9600"));
    b.click("Command12");
    // CHn shows kTemps[n - 1], so CH2 must read -12.8. Each field gets its own time limit, and the
    // event loop runs while it is awaited.
    for (int n = 1; n <= 8; ++n)
        QTRY_COMPARE_WITH_TIMEOUT(b.get<QLineEdit>(QStringLiteral("CH%1").arg(n))->text(),
                                  kTemps[n - 1], kAnswerMs);
    // The window gives up the port before velkor-cli connects to the same server.
    b.click("cmdClosePort");

    // velkor-cli by the port's number and by its address.
    for (const QString& port : {QStringLiteral("COM5"), b.urls[5]}) {
        // "COM5" is looked up in the ports folder through XDG_CONFIG_HOME in env, while the second
        // round passes the URL that pin() recorded.
        const Bench::Run r = b.cli({"-p", port, "read", "temps"});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QVERIFY2(r.out.startsWith("CH1\t25.3\nCH2\t-12.8\n"), qPrintable(r.out));
    }
    QVERIFY(b.prompter.shown.isEmpty());
}

void TestNetworkEndToEnd::scannerFindsTheRate_data() {
    QTest::addColumn<QString>("server");
    // There is no raw TCP row: such a link carries no line settings, so a rate tried by the
    // scanner would not reach the far end.
    QTest::newRow("velkor-sim's RFC 2217") << "rfc2217";
    QTest::newRow("ser2net's RFC 2217") << "ser2net";
}

void TestNetworkEndToEnd::scannerFindsTheRate() {
    // The module runs at 4800: the rate travels over RFC 2217 with each attempt.
    QFETCH(QString, server);
    Bench b;
    if (server == "ser2net" && QStandardPaths::findExecutable("ser2net", {"/usr/sbin"}).isEmpty())
        QSKIP("ser2net is not installed");
    QVERIFY(start(b, server, kSimArgs + QStringList{"--baud", "4800"}));
    b.window();
    QVERIFY(QTest::qWaitForWindowExposed(b.win.get()));
    QTest::keyClick(b.win.get(), Qt::Key_F5);
    // The button being enabled marks the end of the scan. The limit is longer than kAnswerMs
    // because a scan makes several attempts in turn.
    QTRY_VERIFY_WITH_TIMEOUT(b.get<QPushButton>("Command1")->isEnabled(), 60'000);
    // The scan leaves the port and rate it found selected in the two boxes.
    QCOMPARE(b.get<QComboBox>("ComboPort")->currentText(), QStringLiteral("COM5"));
    QCOMPARE(b.get<QComboBox>("Combt")->currentText(), QStringLiteral("4800"));
    QVERIFY(b.open("COM5", "4800"));
    b.click("Command8");
    QTRY_COMPARE_WITH_TIMEOUT(b.get<QLineEdit>("CH1")->text(), QStringLiteral("25.3"), kAnswerMs);
    b.click("cmdClosePort");

    // 4800 stands between two wrong rates, and the output must match exactly, so a hit at 2400 or
    // 9600 would fail the test.
    const Bench::Run r = b.cli({"scan", "--ports", "COM5", "--rates", "2400,4800,9600"});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(r.out, QStringLiteral("COM5\t4800\tstation 1\n"));
}

void TestNetworkEndToEnd::refusedOpenFailsAtOnce() {
    Bench b;
    // Nothing listens on this port any more, so loopback refuses the connection at once and no
    // time-out comes into play.
    QVERIFY(b.pin(6, QStringLiteral("rfc2217://127.0.0.1:%1").arg(freePort())));
    QElapsedTimer listing;
    listing.start();
    b.window();
    QVERIFY(listing.elapsed() < 2000); // listed without a connection
    QCOMPARE(b.get<QComboBox>("ComboPort")->currentText(), QStringLiteral("COM6"));
    QElapsedTimer opening;
    opening.start();
    QVERIFY(!b.open("COM6", "9600"));
    QVERIFY2(opening.elapsed() < 2000, qPrintable(QString::number(opening.elapsed())));
    QVERIFY(b.get<QPushButton>("cmdOpenPort")->isEnabled());

    // Exit code 1 stands for a well-formed port that cannot be opened, and 2 below for an address
    // that is rejected as written.
    Bench::Run r = b.cli({"-p", "COM6", "read", "temps"});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("does not open"), qPrintable(r.err));
    r = b.cli({"-p", "rfc2217://127.0.0.1", "read", "temps"}); // no port number
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains("no device server address"), qPrintable(r.err));
}

void TestNetworkEndToEnd::droppedConnectionIsALostPort() {
    Bench b;
    QVERIFY(b.simServing("rfc2217"));
    b.window();
    QVERIFY(b.open("COM5", "9600"));
    QVERIFY(b.sim->stop(SIGTERM));
    // Nobody clicks here: the window has to notice by itself that the server's end of the
    // connection is gone.
    QTRY_VERIFY_WITH_TIMEOUT(!b.win->oComm().PortOpen(), kAnswerMs);
    // One message for one loss, however often the port is polled afterwards. Its text says that
    // the serial port has been disconnected.
    QCOMPARE(b.prompter.shown.size(), 1);
    QCOMPARE(b.prompter.shown.first().text, QStringLiteral("串口已断开!"));
    QVERIFY(b.get<QPushButton>("cmdOpenPort")->isEnabled());
}

void TestNetworkEndToEnd::cliBehindAGateway_data() {
    QTest::addColumn<QString>("server");
    QTest::newRow("velkor-sim's Modbus TCP") << "sim";
    QTest::newRow("pymodbus") << "pymodbus";
}

void TestNetworkEndToEnd::cliBehindAGateway() {
    QFETCH(QString, server);
    Bench b;
    if (server == "pymodbus" && !Bench::havePymodbus())
        QSKIP("python3-pymodbus is not installed");
    QVERIFY(startGateway(b, server));
    const QString url = b.urls[5];
    const QMap<int, QStringList> temps = gatewayTemps(server);

    for (const int station : {1, 3}) {
        const Bench::Run r = b.cli({"-p", url, "-s", QString::number(station), "read", "temps"});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QCOMPARE(r.out, tempsText(temps[station]));
    }

    Bench::Run r = b.cli({"-p", url, "-s", "3", "set", "offset", "2", "1.5"});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    if (server == "pymodbus") {
        QVERIFY2(b.waitForServer("write 3 501 15"), qPrintable(b.serverSaid));
    } else {
        // The sim's own registers, station by station.
        r = b.cli({"-p", url, "-s", "3", "read", "offsets"});
        QVERIFY2(r.out.contains("CH2\t1.5\n"), qPrintable(r.out));
        r = b.cli({"-p", url, "-s", "1", "read", "offsets"});
        QVERIFY2(r.out.contains("CH2\t0\n"), qPrintable(r.out));
    }

    // One attempt, whatever the rates: the gateway's bus has its own.
    r = b.cli({"-p", url, "scan", "--stations", "1-5"});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(r.out, QStringLiteral("%1\t9600\tstation 1\n%1\t9600\tstation 3\n").arg(url));

    // pymodbus drops a request to a unit it lacks; velkor-sim says, as a
    // gateway, that the station did not respond. Either way: no answer.
    r = b.cli({"-p", url, "-s", "9", "-v", "read", "temps"});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.out, QString());
    QVERIFY2(r.err.contains("-> 09 03 00 28 00 08 C5 4C"), qPrintable(r.err));
    if (server == "sim")
        QVERIFY2(r.err.contains(QStringLiteral("the gateway at 127.0.0.1:%1 says station 9 did "
                                               "not respond (exception 0x0B")
                                    .arg(QUrl(url).port())),
                 qPrintable(r.err));
}

void TestNetworkEndToEnd::windowBehindAGateway_data() {
    cliBehindAGateway_data();
}

void TestNetworkEndToEnd::windowBehindAGateway() {
    QFETCH(QString, server);
    Bench b;
    if (server == "pymodbus" && !Bench::havePymodbus())
        QSKIP("python3-pymodbus is not installed");
    QVERIFY(startGateway(b, server));
    const QMap<int, QStringList> temps = gatewayTemps(server);
    b.window();
    QVERIFY(b.open("COM5", "9600"));
    const auto log = [&] { return b.get<QPlainTextEdit>("txtMonitor")->toPlainText(); };
    for (const int station : {1, 3}) {
        b.get<QLineEdit>("Slaveaddr")->setText(QString::number(station));
        b.click("Command8"); // 读取CH1
        QTRY_COMPARE_WITH_TIMEOUT(b.get<QLineEdit>("CH1")->text(), temps[station][0], kAnswerMs);
    }
    // The monitor log shows the RTU frames, CRC and all.
    QVERIFY2(log().contains(QStringLiteral("发送: \n03 03 00 28 00 01 05 E0\n")),
             qPrintable(log()));

    b.get<QLineEdit>("just1")->setText("1.5");
    b.click("Command3"); // the offset of CH1 at station 3
    QTRY_VERIFY2_WITH_TIMEOUT(log().contains(QStringLiteral("接收: \n03 06 01 F4 00 0F 88 22\n")),
                              qPrintable(log()), kAnswerMs);
    if (server == "pymodbus")
        QVERIFY2(b.waitForServer("write 3 500 15"), qPrintable(b.serverSaid));
    QVERIFY(b.prompter.shown.isEmpty());

    // 查找站点 finds both, each station waited for as long as a request.
    QTest::keyClick(b.win.get(), Qt::Key_F8);
    ConfigDialog* d = b.win->configDialog();
    QVERIFY(d);
    d->findChild<QSpinBox*>("spinLast")->setValue(5);
    QTest::mouseClick(d->findChild<QPushButton*>("btnScan"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!d->talking(), 3 * kAnswerMs);
    auto* stations = d->findChild<QTableWidget*>("tableStations");
    QCOMPARE(stations->rowCount(), 2);
    QCOMPARE(stations->item(0, 0)->text(), QStringLiteral("1"));
    QCOMPARE(stations->item(1, 0)->text(), QStringLiteral("3"));
    d->close();

    // A gateway that goes away closes the port, as a device server does.
    if (server == "sim")
        QVERIFY(b.sim->stop(SIGTERM));
    else
        b.pymodbus.terminate();
    QTRY_VERIFY_WITH_TIMEOUT(!b.win->oComm().PortOpen(), kAnswerMs);
    QCOMPARE(b.prompter.shown.size(), 1);
    QCOMPARE(b.prompter.shown.first().text, QStringLiteral("串口已断开!"));
}

// The window needs a full QApplication, so the guiless main would not do here.
QTEST_MAIN(TestNetworkEndToEnd)
#include "test_network_e2e.moc"
