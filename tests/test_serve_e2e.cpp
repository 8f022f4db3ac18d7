// velkor-cli serve end to end, in real time on loopback: velkor-sim with two
// modules on COM9 (eight for a clean stop), Debian's mosquitto broker,
// promtool, mbpoll as a Modbus TCP client, the window offscreen sharing the
// line through --share, and headless Chromium showing the status page.
#include "ccomm.h"
#include "frmmain.h"
#include "portdirectory.h"
#include "qtportlayer.h"
#include "recordingprompter.h"
#include "serve/bcrypthash.h"
#include "simprocess.h"
#include "timebase.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <csignal>
#include <memory>

namespace {

// Limit in milliseconds for a single step, such as a connection or one reply. Waits that span
// several polls state their own longer limits.
constexpr int kAnswerMs = 8000;
// The simulator gets these as its --temps list, in channel order: channel 1 is 25.3, channel 2 is
// -12.8 and channel 4 is 100.5. The expected values in the tests below come from this list.
const QStringList kTemps = {"25.3", "-12.8", "0", "100.5", "-0.5", "22.7", "27.4", "24.5"};

// Listening on port 0 lets the system choose an unused port. The server closes on return, which
// frees the number for the process that is to listen there.
quint16 freePort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// Because folders are given, findExecutable() searches those and not PATH. The result is empty
// when the program is not installed, and callers test for that.
QString tool(const QString& name) {
    return QStandardPaths::findExecutable(name, {"/usr/sbin", "/usr/bin"});
}

// What a program printed, once it has ended (or was stopped after timeoutMs).
QString run(const QString& program, const QStringList& args, const QByteArray& input = {},
            int timeoutMs = 30'000, int* exitCode = nullptr) {
    QProcess p;
    p.start(program, args);
    // Closing the channel gives the program its end of input. A filter such as promtool reads
    // until then and would otherwise run into the timeout.
    if (!input.isEmpty()) {
        p.write(input);
        p.closeWriteChannel();
    }
    // The second wait collects the killed process, so that whatever it printed up to then can
    // still be returned.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
    }
    // A crash or a kill is reported as -1, which keeps it apart from any exit code a test accepts.
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    // Standard output comes first and standard error after it, so a tool's complaint turns up in
    // the same string the tests search or print.
    return QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
}

// GET over plain HTTP/1.1, read up to its Content-Length: the status line
// and headers, then the body.
QByteArray httpGet(quint16 port, const QByteArray& path) {
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    if (!s.waitForConnected(kAnswerMs))
        return {};
    s.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray all;
    static const QRegularExpression length(QStringLiteral("(?i)content-length: *(\\d+)"));
    // The loop ends when the body is complete, or when the server closes or stays silent for
    // kAnswerMs. With the blank line at 100 and a length of 50, the response is complete at 154
    // bytes: 154 - 100 - 4 = 50.
    while (s.waitForReadyRead(kAnswerMs)) {
        all += s.readAll();
        const qsizetype end = all.indexOf("\r\n\r\n");
        const auto m = length.match(QString::fromLatin1(all.left(end)));
        if (end >= 0 && m.hasMatch() && all.size() - end - 4 >= m.captured(1).toLongLong())
            break;
    }
    return all;
}

// A failed request has no blank line and gives an empty body. The retrying checks then find
// nothing in it and scrape again.
QByteArray body(const QByteArray& response) {
    const qsizetype at = response.indexOf("\r\n\r\n");
    return at < 0 ? QByteArray() : response.mid(at + 4);
}

// The sample lines of a family in a scrape, as "labels value".
QStringList samples(const QByteArray& text, const QString& family) {
    QStringList lines;
    for (const QString& line : QString::fromUtf8(text).split(u'\n')) {
        // Asking for the brace right after the name skips the # HELP and # TYPE lines, and also
        // longer names that begin with the same family.
        if (line.startsWith(family + u'{'))
            lines << line.mid(family.size());
    }
    return lines;
}

class Bench {
public:
    // The temporary config folder is set twice: in env for the programs started here, and with
    // qputenv for this process, in which the window runs.
    Bench() {
        portsFolder = config.filePath("velkor-console/ports");
        QDir().mkpath(portsFolder);
        env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", config.path());
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    }
    ~Bench() {
        // Serve is stopped before the broker, so the broker is still there while serve shuts down.
        // A process that ignores the request for kAnswerMs is killed.
        for (QProcess* p : {&serve, &broker}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(kAnswerMs))
                    p->kill();
            }
        }
    }

    // Two modules on COM9 of the console's ports folder.
    bool startSim(QStringList extra = {}) {
        sim = SimProcess::linked(QStringList{"--stations", "1,2", "--no-drift", "--temps",
                                             kTemps.join(u','), "--port", "9"} +
                                     extra,
                                 env);
        return sim != nullptr;
    }

    // listener: the settings of its one listener, on a free loopback port.
    bool startBroker(const QString& listener = QStringLiteral("allow_anonymous true\n")) {
        const QString exe = tool("mosquitto");
        if (exe.isEmpty())
            return false;
        if (!mqttPort)
            mqttPort = freePort();
        QFile conf(config.filePath("mosquitto.conf"));
        if (!conf.open(QIODevice::WriteOnly))
            return false;
        // Run as root, mosquitto would read its files as its own user, who
        // cannot enter the test's folder.
        conf.write(QStringLiteral("user root\nlistener %1 127.0.0.1\n%2persistence false\n")
                       .arg(mqttPort)
                       .arg(listener)
                       .toUtf8());
        conf.close();
        broker.start(exe, {"-c", conf.fileName()});
        return broker.waitForStarted(kAnswerMs) && accepts(mqttPort);
    }

    static bool accepts(quint16 port) { return acceptsWithin(port, kAnswerMs); }

    bool startServe(const QStringList& extra = {}) {
        metricsPort = freePort();
        modbusPort = freePort();
        sharePort = freePort();
        QStringList args = {"-p",
                            "COM9",
                            "serve",
                            "--stations",
                            serveStations,
                            "--metrics",
                            QStringLiteral("127.0.0.1:%1").arg(metricsPort),
                            "--modbus-tcp",
                            QStringLiteral("127.0.0.1:%1").arg(modbusPort),
                            "--share",
                            QStringLiteral("127.0.0.1:%1").arg(sharePort)};
        if (mqttPort)
            args << "--mqtt"
                 << (mqttUrl.isEmpty() ? QStringLiteral("mqtt://127.0.0.1:%1").arg(mqttPort)
                                       : mqttUrl);
        serve.setProcessEnvironment(env);
        serve.start(QStringLiteral(VELKOR_CLI_EXE), args + extra);
        return serve.waitForStarted(kAnswerMs) && accepts(metricsPort);
    }

    QByteArray metrics() { return body(httpGet(metricsPort, "/metrics")); }
    QJsonObject status() {
        return QJsonDocument::fromJson(body(httpGet(metricsPort, "/api/status"))).object();
    }

    // Retained messages under topic, as "topic payload" lines.
    QStringList retained(const QString& topic) {
        const QString out = run(tool("mosquitto_sub"),
                                QStringList{"-h", "127.0.0.1", "-p", QString::number(mqttPort),
                                            "-t", topic, "-v", "--retained-only", "-W", "2"} +
                                    subscriber);
        QStringList lines = out.split(u'\n', Qt::SkipEmptyParts);
        lines.removeIf([](const QString& l) { return l.startsWith("Timed out"); });
        return lines;
    }

    // The window offscreen, with COM5 naming serve's shared line.
    frmMain& window() {
        // The link's target is an address and not a file. It contains sharePort, so startServe()
        // must have run before.
        QFile::link(QStringLiteral("tcp://127.0.0.1:%1").arg(sharePort),
                    QDir(portsFolder).filePath("COM5"));
        // The list of system devices is empty, so a real serial port of the machine running the
        // test does not show up in the window.
        directory =
            std::make_unique<PortDirectory>(portsFolder, [] { return QList<SystemDevice>{}; });
        sio = std::make_unique<QtPortLayer>(*directory);
        // The window works with the port layer, clock, prompter and directory owned by this bench,
        // so they must all outlive it.
        win = std::make_unique<frmMain>(ConsoleServices{
            *sio, time, prompter, QStringLiteral("velkor-console-serve"), directory.get(), {}});
        win->show();
        return *win;
    }
    template <class T> T* get(const QString& name) { return win->findChild<T*>(name); }
    void click(const QString& name) { QTest::mouseClick(get<QPushButton>(name), Qt::LeftButton); }

    QTemporaryDir config;
    QString portsFolder;
    QProcessEnvironment env;
    std::unique_ptr<SimProcess> sim;
    QProcess broker;
    QProcess serve;
    QString serveStations = QStringLiteral("1,2");
    // The topics' prefix serve takes by default: the host's name and the port's.
    const QString prefix = QStringLiteral("velkor/%1-com9")
                               .arg(QSysInfo::machineHostName().section(u'.', 0, 0).toLower());
    quint16 mqttPort = 0;
    QString mqttUrl;        // empty: mqtt://127.0.0.1:mqttPort
    QStringList subscriber; // mosquitto_sub's login and TLS
    quint16 metricsPort = 0;
    quint16 modbusPort = 0;
    quint16 sharePort = 0;
    std::unique_ptr<PortDirectory> directory;
    std::unique_ptr<QtPortLayer> sio;
    SystemTimeBase time;
    RecordingPrompter prompter;
    std::unique_ptr<frmMain> win;
};

bool writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// A CA of the test's own and what it signed, made by openssl in dir:
// ca.crt, server.crt/.key for 127.0.0.1 and localhost, client.crt/.key.
bool makeCertificates(const QDir& dir, QString* why) {
    const auto make = [&](const QStringList& args) {
        int rc = -1;
        const QString out =
            run(tool("openssl"),
                QStringList{"req", "-x509", "-newkey", "ec", "-pkeyopt",
                            "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2"} +
                    args,
                {}, 60'000, &rc);
        if (rc != 0)
            *why = out;
        return rc == 0;
    };
    const QStringList signedByCa = {"-CA",     dir.filePath("ca.crt"),
                                    "-CAkey",  dir.filePath("ca.key"),
                                    "-addext", "basicConstraints=critical,CA:FALSE"};
    return make({"-subj", "/CN=velkor test CA", "-keyout", dir.filePath("ca.key"), "-out",
                 dir.filePath("ca.crt")}) &&
           make(QStringList{"-subj", "/CN=localhost", "-addext",
                            "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout",
                            dir.filePath("server.key"), "-out", dir.filePath("server.crt")} +
                signedByCa) &&
           make(QStringList{"-subj", "/CN=velkor-serve", "-keyout", dir.filePath("client.key"),
                            "-out", dir.filePath("client.crt")} +
                signedByCa);
}

// curl's answer and its HTTP status on the last line; rc: curl's exit status.
QString curl(const QStringList& args, int* rc) {
    return run(tool("curl"), QStringList{"-sS", "--max-time", "10", "-w", "\n%{http_code}"} + args,
               {}, 30'000, rc);
}

} // namespace

class TestServeEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void feedsPrometheusMqttAndModbusTcp();
    void consoleConfiguresThroughTheSharedLine();
    void stationFallsSilentAndComesBack();
    void cleanStopLeavesEveryStationOffline();
    void statusPageInChromium();
    void refusesANameThatIsNoTopicLevel();
    void locksDownMqttAndMetrics();
    void refusesAnUnsafeStart_data();
    void refusesAnUnsafeStart();
};

void TestServeEndToEnd::feedsPrometheusMqttAndModbusTcp() {
    for (const char* name : {"mosquitto", "mosquitto_sub", "promtool", "mbpoll"}) {
        if (tool(name).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/setup-deps)").arg(name)));
    }
    Bench b;
    QVERIFY(b.startSim());
    QVERIFY(b.startBroker());
    QVERIFY2(b.startServe(), b.serve.readAllStandardError().constData());

    // Prometheus: both modules' eight temperatures, clean under promtool.
    QByteArray text;
    QTRY_VERIFY2_WITH_TIMEOUT(samples(text = b.metrics(), "velkor_temperature_celsius").size() ==
                                  16,
                              text.constData(), 15'000);
    QVERIFY(
        text.contains(R"(velkor_temperature_celsius{port="COM9",station="2",channel="4"} 100.5)"));
    QVERIFY(text.contains(R"(velkor_module_up{port="COM9",station="1"} 1)"));
    QVERIFY(text.contains(R"(velkor_round_trip_seconds_bucket{port="COM9",station="1",le="0.1"})"));
    // Freshness: when each answered (a unix time of now), and the cycle's time.
    const QStringList stamps = samples(text, "velkor_last_poll_timestamp_seconds");
    QCOMPARE(stamps.size(), 2);
    for (const QString& stamp : stamps)
        QVERIFY2(std::abs(stamp.section(u' ', -1).toDouble() -
                          double(QDateTime::currentSecsSinceEpoch())) < 60,
                 qPrintable(stamp));
    QCOMPARE(samples(text, "velkor_poll_cycle_seconds").size(), 1);
    QVERIFY(text.contains(R"(velkor_client_requests_total{port="COM9",station="1",result="ok"})"));
    int rc = -1;
    const QString lint = run(tool("promtool"), {"check", "metrics"}, text, 30'000, &rc);
    QVERIFY2(rc == 0 && lint.trimmed().isEmpty(), qPrintable(lint));

    // MQTT: retained values and status.
    QStringList topics;
    QTRY_VERIFY_WITH_TIMEOUT((topics = b.retained("velkor/#")).size() >= 2 * 9 + 1, 15'000);
    QVERIFY2(topics.contains(b.prefix + "/1/ch1 25.3"), qPrintable(topics.join(u'\n')));
    QVERIFY(topics.contains(b.prefix + "/2/ch2 -12.8"));
    QVERIFY(topics.contains(b.prefix + "/2/status online"));
    QVERIFY(topics.contains(b.prefix + "/status online"));
    QVERIFY(!b.retained("homeassistant/sensor/+/config").isEmpty());

    // Modbus TCP: mbpoll reads station 2's temperatures through the gateway.
    const QString polled = run(tool("mbpoll"), {"-m", "tcp", "-a", "2", "-r", "41", "-c", "8", "-1",
                                                "-p", QString::number(b.modbusPort), "127.0.0.1"});
    // Its -r is 1-based: the temperatures at 0x0028 are 41 on.
    QVERIFY2(polled.contains("[41]: \t253"), qPrintable(polled));
    QVERIFY2(polled.contains("[44]: \t1005"), qPrintable(polled));

    // The modules fall silent: up drops to 0 within 10 s (generously 20 here)
    // and no temperature stays served.
    QVERIFY(b.sim->stop(SIGTERM));
    QTRY_VERIFY2_WITH_TIMEOUT(
        (text = b.metrics()).contains(R"(velkor_module_up{port="COM9",station="1"} 0)") &&
            text.contains(R"(velkor_module_up{port="COM9",station="2"} 0)"),
        text.constData(), 20'000);
    QVERIFY2(samples(text, "velkor_temperature_celsius").isEmpty(), text.constData());
    QTRY_VERIFY_WITH_TIMEOUT(
        b.retained(b.prefix + "/1/status").contains(b.prefix + "/1/status offline"), 15'000);

    // SIGTERM: exit 0, offline left on the broker.
    b.serve.terminate();
    QVERIFY(b.serve.waitForFinished(kAnswerMs));
    QCOMPARE(b.serve.exitStatus(), QProcess::NormalExit);
    QVERIFY2(b.serve.exitCode() == 0, b.serve.readAllStandardError().constData());
    QVERIFY(b.retained(b.prefix + "/status").contains(b.prefix + "/status offline"));
}

void TestServeEndToEnd::consoleConfiguresThroughTheSharedLine() {
    Bench b;
    QVERIFY(b.startSim());
    QVERIFY2(b.startServe(), b.serve.readAllStandardError().constData());
    QByteArray text;
    QTRY_VERIFY_WITH_TIMEOUT(
        (text = b.metrics()).contains(R"(velkor_module_up{port="COM9",station="1"} 1)"), 15'000);
    // Reads station 1's count of successful requests out of a scrape. If the line is absent the
    // capture is empty and the count is 0.
    const auto polls = [&](const QByteArray& scrape) {
        const QRegularExpression ok(
            R"re(velkor_requests_total\{port="COM9",station="1",result="ok"\} (\d+))re");
        return ok.match(QString::fromUtf8(scrape)).captured(1).toLongLong();
    };
    // Taken before the window uses the line. The closing check wants a count at least three
    // higher, so 5 here would have to become 8.
    const qint64 before = polls(text);

    b.window();
    // The port and the speed are chosen before the open button is clicked. COM5 is the link made
    // by window(), so opening it connects to serve and not to the simulator.
    b.get<QComboBox>("ComboPort")->setCurrentText("COM5");
    b.get<QComboBox>("Combt")->setCurrentText("9600");
    b.click("cmdOpenPort");
    QVERIFY(b.win->oComm().PortOpen());
    // Station 2 is the one configured, while station 1's counter shows whether serve goes on
    // polling.
    b.get<QLineEdit>("Slaveaddr")->setText("2");
    // An offset written at station 2, read back, and added to the reading.
    b.get<QLineEdit>("just1")->setText("1.5");
    b.click("Command3");
    // The write's reply is in before the next request, as an operator waits for it.
    const auto log = [&] { return b.get<QPlainTextEdit>("txtMonitor")->toPlainText(); };
    // The reply to a Modbus single-register write repeats the request: station 02, function 06,
    // register 01 F4 (500), value 00 0F, then two CRC bytes. The value is 15 tenths, the 1.5 that
    // was typed.
    QTRY_VERIFY2_WITH_TIMEOUT(log().contains(QStringLiteral("接收: \n02 06 01 F4 00 0F 89 F3")),
                              qPrintable(log()), kAnswerMs);
    b.click("Command2");
    QTRY_VERIFY2_WITH_TIMEOUT(b.get<QLineEdit>("just1")->text() == QStringLiteral("1.5"),
                              qPrintable(log()), kAnswerMs);
    // 读取所有 of the offsets at station 2, then CH1's and CH4's temperatures
    // (读取所有 of the temperatures asks station 0, where both modules would
    // answer at once: on a bus of several it is not the button to press).
    b.click("Command22");
    QTRY_VERIFY2_WITH_TIMEOUT(b.get<QLineEdit>("just2")->text() == QStringLiteral("0") &&
                                  b.get<QLineEdit>("just1")->text() == QStringLiteral("1.5"),
                              qPrintable(log()), kAnswerMs);
    // Channel 1 is simulated at 25.3, and with the offset of 1.5 it must read 26.8.
    b.click("Command8");
    QTRY_VERIFY2_WITH_TIMEOUT(b.get<QLineEdit>("CH1")->text() == QStringLiteral("26.8"),
                              qPrintable(log()), kAnswerMs);
    // Channel 4 was given no offset and still shows the simulator's 100.5.
    b.click("Command11");
    QTRY_VERIFY2_WITH_TIMEOUT(b.get<QLineEdit>("CH4")->text() == QStringLiteral("100.5"),
                              qPrintable(log()), kAnswerMs);
    b.click("cmdClosePort");
    // The prompter records messages instead of showing them, so an empty list means the window
    // raised none on the way.
    QVERIFY(b.prompter.shown.isEmpty());
    // Station 1's polls went on meanwhile, and station 2 reads the new offset.
    QTRY_VERIFY_WITH_TIMEOUT(polls(b.metrics()) > before + 2, kAnswerMs);
    // This value comes from serve's own polling, so the offset is held by the module and not just
    // by the window that wrote it.
    QTRY_VERIFY_WITH_TIMEOUT(
        b.metrics().contains(
            R"(velkor_temperature_celsius{port="COM9",station="2",channel="1"} 26.8)"),
        kAnswerMs);
}

void TestServeEndToEnd::stationFallsSilentAndComesBack() {
    Bench b;
    // Station 2 answers for 4 s, is silent for 4 s, and so on.
    QVERIFY(b.startSim({"--flap", "2:4"}));
    QVERIFY2(b.startServe(), b.serve.readAllStandardError().constData());
    const QByteArray up2 = R"(velkor_module_up{port="COM9",station="2"} 1)";
    const QByteArray down2 = R"(velkor_module_up{port="COM9",station="2"} 0)";
    QByteArray text;
    // The station must be seen up first. Otherwise one that had never answered would satisfy the
    // wait for down.
    QTRY_VERIFY2_WITH_TIMEOUT((text = b.metrics()).contains(up2), text.constData(), 15'000);
    QTRY_VERIFY2_WITH_TIMEOUT((text = b.metrics()).contains(down2), text.constData(), 15'000);
    // Down: station 2's readings are gone, station 1's stay.
    QVERIFY(!text.contains(R"(station="2",channel="1"})"));
    // The text stops at the closing brace, so any reading counts here. What matters is that the
    // sample is still served.
    QVERIFY(text.contains(R"(velkor_temperature_celsius{port="COM9",station="1",channel="1"})"));
    // Back within the ten seconds between a dead station's tries, and its silence.
    QTRY_VERIFY2_WITH_TIMEOUT((text = b.metrics()).contains(up2), text.constData(), 25'000);
    b.serve.terminate();
    QVERIFY(b.serve.waitForFinished(kAnswerMs));
    // Read after the process has ended, so the log is complete and includes what was written while
    // the station was silent.
    const QString log = QString::fromLocal8Bit(b.serve.readAllStandardError());
    QVERIFY2(log.contains("station 2 of COM9 is down") && b.serve.exitCode() == 0, qPrintable(log));
}

void TestServeEndToEnd::cleanStopLeavesEveryStationOffline() {
    for (const char* name : {"mosquitto", "mosquitto_sub", "mosquitto_pub"}) {
        if (tool(name).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/setup-deps)").arg(name)));
    }
    Bench b;
    b.serveStations = QStringLiteral("1-8");
    QVERIFY(b.startSim({"--stations", "1-8"}));
    QVERIFY(b.startBroker());
    // mosquitto_sub watches every status from before serve starts; it has
    // subscribed once it has the retained probe.
    QProcess watch;
    watch.start(tool("mosquitto_sub"), {"-h", "127.0.0.1", "-p", QString::number(b.mqttPort), "-t",
                                        b.prefix + "/+/status", "-t", "probe", "-v"});
    QStringList said;
    QObject::connect(&watch, &QProcess::readyReadStandardOutput, [&] {
        while (watch.canReadLine())
            said << QString::fromUtf8(watch.readLine()).trimmed();
    });
    run(tool("mosquitto_pub"),
        {"-h", "127.0.0.1", "-p", QString::number(b.mqttPort), "-t", "probe", "-r", "-m", "1"});
    QTRY_VERIFY_WITH_TIMEOUT(said.contains("probe 1"), kAnswerMs);
    QVERIFY2(b.startServe(), b.serve.readAllStandardError().constData());
    const auto statusOf = [&](int station) {
        return b.prefix + QStringLiteral("/%1/status").arg(station);
    };
    QTRY_VERIFY_WITH_TIMEOUT(said.contains(statusOf(8) + " online"), 20'000);
    // Every station answered at once: online was its first word, never offline first.
    for (int station = 1; station <= 8; ++station) {
        const QStringList own = said.filter(QRegularExpression(
            QStringLiteral("^%1 ").arg(QRegularExpression::escape(statusOf(station)))));
        QVERIFY2(own.value(0) == statusOf(station) + " online", qPrintable(said.join(u'\n')));
    }

    b.serve.terminate();
    QVERIFY(b.serve.waitForFinished(kAnswerMs));
    QVERIFY2(b.serve.exitStatus() == QProcess::NormalExit && b.serve.exitCode() == 0,
             b.serve.readAllStandardError().constData());
    // What the broker holds for a newcomer: all eight offline, and the bus.
    QStringList held;
    QTRY_VERIFY_WITH_TIMEOUT(
        (held = b.retained(b.prefix + "/#")).contains(b.prefix + "/status offline"), kAnswerMs);
    for (int station = 1; station <= 8; ++station)
        QVERIFY2(held.contains(statusOf(station) + " offline"), qPrintable(held.join(u'\n')));
    watch.kill();
    watch.waitForFinished();
}

void TestServeEndToEnd::statusPageInChromium() {
    const QString chromium = tool("chromium");
    if (chromium.isEmpty())
        QSKIP("chromium is not installed (scripts/setup-deps)");
    Bench b;
    // Station 3 is on the list but not on the bus: it stays silent. CH3's
    // sensor is broken on both modules.
    b.serveStations = QStringLiteral("1,2,3");
    QVERIFY(b.startSim({"--fault", "CH3"}));
    QVERIFY2(b.startServe(), b.serve.readAllStandardError().constData());
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, b.modbusPort);
    QVERIFY(client.waitForConnected(kAnswerMs));
    const QString peer = QStringLiteral("127.0.0.1:%1").arg(client.localPort());
    const auto stateOf = [](const QJsonObject& status, int index) {
        return status[u"stations"].toArray()[index].toObject()[u"state"].toString();
    };
    QJsonObject status;
    QTRY_VERIFY2_WITH_TIMEOUT((status = b.status(), stateOf(status, 0) == "up" &&
                                                        stateOf(status, 1) == "up" &&
                                                        stateOf(status, 2) == "down"),
                              QJsonDocument(status).toJson().constData(), 20'000);

    const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(b.metricsPort);
    // The page after its script has read api/status: Chromium's virtual
    // time runs on while the read is under way, and stops at the budget.
    // Each run has a fresh profile: one kept would keep its first language.
    const auto page = [&](const QString& language, const QStringList& extra) {
        const QTemporaryDir profile;
        return run(chromium,
                   QStringList{"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                               "--user-data-dir=" + profile.path(), "--accept-lang=" + language,
                               "--virtual-time-budget=5000", "--window-size=1400,600"} +
                       extra + QStringList{url},
                   {}, 120'000);
    };
    const QString english = page("en-US,en", {"--dump-dom"});
    const auto row = [](const QString& dom, int station) {
        static const QRegularExpression rows(
            QStringLiteral("<tr class=\"(\\w+)\" data-station=\"(\\d+)\">(.*?)</tr>"));
        for (const auto& m : rows.globalMatch(dom)) {
            if (m.captured(2).toInt() == station) {
                QString text = m.captured(3);
                text.replace(QRegularExpression(QStringLiteral("<td[^>]*>")), QStringLiteral("|"));
                text.remove(QStringLiteral("</td>"));
                return m.captured(1) + text;
            }
        }
        return QString();
    };
    // Station, state, last poll's age, CH1 to CH8 (CH3 broken), faults, then
    // the counts of ok, time-outs, CRC errors and exceptions (a busy machine
    // may make a poll of a module that answers time out).
    static const QRegularExpression upRow(QStringLiteral(
        "^up\\|1\\|up\\|\\d+ s ago\\|25\\.3\\|-12\\.8\\|fault\\|100\\.5\\|-0\\.5\\|22\\.7\\|"
        "27\\.4\\|24\\.5\\|CH3\\|[1-9]\\d*(\\|\\d+){3}$"));
    QVERIFY2(upRow.match(row(english, 1)).hasMatch(), qPrintable(english));
    QVERIFY2(row(english, 2).startsWith("up|2|up|"), qPrintable(english));
    static const QRegularExpression downRow(
        QStringLiteral("^down\\|3\\|down\\|never(\\|—){8}\\|—\\|0\\|[1-9]\\d*\\|0\\|0$"));
    QVERIFY2(downRow.match(row(english, 3)).hasMatch(), qPrintable(row(english, 3)));
    QVERIFY2(english.contains("Velkor bus status") && english.contains(peer) &&
                 english.contains("Modbus TCP") && english.contains("Port COM9"),
             qPrintable(english));

    // In Chinese for a Chinese browser, and drawn: the screenshot shows the
    // green of the stations up and the red of the one down.
    const QString chinese = page("zh-CN,zh", {"--dump-dom"});
    QVERIFY2(row(chinese, 1).startsWith(QStringLiteral("up|1|在线|")) &&
                 row(chinese, 3).startsWith(QStringLiteral("down|3|离线|从未|")) &&
                 chinese.contains(QStringLiteral("已连接的客户端")) && chinese.contains(peer),
             qPrintable(chinese));
    const QTemporaryDir shots;
    const QString shot = shots.filePath("status.png");
    page("zh-CN,zh", {"--screenshot=" + shot});
    const QImage image(shot);
    QVERIFY2(!image.isNull(), qPrintable(shot));
    QCOMPARE(image.size(), QSize(1400, 600));
    int green = 0;
    int red = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            green += qAbs(c.red() - 0x1b) < 24 && qAbs(c.green() - 0x7f) < 24 &&
                     qAbs(c.blue() - 0x3b) < 24;
            red += qAbs(c.red() - 0xb3) < 24 && qAbs(c.green() - 0x26) < 24 &&
                   qAbs(c.blue() - 0x1e) < 24;
        }
    }
    QVERIFY2(green > 20 && red > 20,
             qPrintable(QStringLiteral("green %1, red %2").arg(green).arg(red)));
    // The README's picture of the page is this one.
    if (const QString keep = qEnvironmentVariable("VELKOR_KEEP_SCREENSHOT"); !keep.isEmpty()) {
        QFile::remove(keep);
        QVERIFY(QFile::copy(shot, keep));
    }
}

void TestServeEndToEnd::refusesANameThatIsNoTopicLevel() {
    Bench b;
    QVERIFY(b.startSim());
    QProcess cli;
    cli.setProcessEnvironment(b.env);
    cli.start(QStringLiteral(VELKOR_CLI_EXE), {"-p", "COM9", "serve", "--stations", "1", "--name",
                                               "hall/1", "--mqtt", "mqtt://127.0.0.1:1"});
    QVERIFY(cli.waitForFinished(kAnswerMs));
    const QString said = QString::fromLocal8Bit(cli.readAllStandardError());
    QVERIFY2(cli.exitCode() == 2 && said.contains("--name") && said.contains("'hall/1'"),
             qPrintable(said));
}

void TestServeEndToEnd::locksDownMqttAndMetrics() {
    for (const char* name : {"mosquitto", "mosquitto_sub", "mosquitto_passwd", "openssl", "curl"}) {
        if (tool(name).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/setup-deps)").arg(name)));
    }
    Bench b;
    const QDir dir(b.config.path());
    const auto at = [&](const char* name) { return dir.filePath(name); };
    QString why;
    QVERIFY2(makeCertificates(dir, &why), qPrintable(why));

    // The broker speaks TLS only, wants a client certificate and a login,
    // and lets nobody in anonymously.
    int rc = -1;
    const QString made = run(tool("mosquitto_passwd"),
                             {"-c", "-b", at("passwd"), "velkor", "broker pass"}, {}, 30'000, &rc);
    QVERIFY2(rc == 0, qPrintable(made));
    const QString tlsOnly =
        QStringLiteral("allow_anonymous false\npassword_file %1\ncafile %2\n"
                       "certfile %3\nkeyfile %4\nrequire_certificate true\n")
            .arg(at("passwd"), at("ca.crt"), at("server.crt"), at("server.key"));
    QVERIFY(b.startBroker(tlsOnly));
    b.mqttUrl = QStringLiteral("mqtts://127.0.0.1:%1").arg(b.mqttPort);
    b.subscriber = {"--cafile", at("ca.crt"), "--cert", at("client.crt"), "--key", at("client.key"),
                    "-u",       "velkor",     "-P",     "broker pass"};
    QVERIFY(writeFile(at("mqtt-password"), "broker pass\n"));

    // /metrics: https with the server's certificate, one user.
    const QByteArray hash = bcryptHash("scrape pass");
    QVERIFY(hash.startsWith("$2y$"));
    QVERIFY(writeFile(at("web.yml"), "tls_server_config:\n"
                                     "  cert_file: server.crt\n"
                                     "  key_file: server.key\n"
                                     "basic_auth_users:\n"
                                     "  prometheus: " +
                                         hash + "\n"));
    // The lock's options, on the command line or as the config file's keys.
    const QList<std::pair<QString, QString>> lock = {{"mqtt-cert", at("client.crt")},
                                                     {"mqtt-key", at("client.key")},
                                                     {"mqtt-user", "velkor"},
                                                     {"mqtt-password-file", at("mqtt-password")},
                                                     {"web-config", at("web.yml")}};
    QStringList lockOptions;
    QByteArray lockConfig;
    for (const auto& [key, value] : lock) {
        lockOptions << "--" + key << value;
        lockConfig += (key + " = " + value + '\n').toUtf8();
    }
    QVERIFY(writeFile(at("lock.conf"), lockConfig + "mqtt-ca = " + at("ca.crt").toUtf8() + '\n'));
    QVERIFY(b.startSim());

    // A CA that did not sign the broker's certificate: no connection, and
    // the journal says why; the system's store, which here trusts the
    // test's CA, is not asked instead.
    const QProcessEnvironment plain = b.env;
    b.env.insert("SSL_CERT_FILE", at("ca.crt"));
    QVERIFY2(b.startServe(lockOptions + QStringList{"--mqtt-ca", at("client.crt")}),
             b.serve.readAllStandardError().constData());
    QByteArray said;
    QTRY_VERIFY2_WITH_TIMEOUT((said += b.serve.readAllStandardError())
                                  .contains("certificate verify failed; trying again"),
                              said.constData(), 20'000);
    QVERIFY(!said.contains("MQTT: connected"));
    b.serve.terminate();
    QVERIFY(b.serve.waitForFinished(kAnswerMs));

    // The right CA, and a broker that comes after serve.
    b.env = plain;
    b.broker.terminate();
    QVERIFY(b.broker.waitForFinished(kAnswerMs));
    QVERIFY2(b.startServe({"--config", at("lock.conf")}),
             b.serve.readAllStandardError().constData());
    QVERIFY(b.startBroker(tlsOnly));

    const QString url = QStringLiteral("https://127.0.0.1:%1/metrics").arg(b.metricsPort);
    QString answer;
    QTRY_VERIFY2_WITH_TIMEOUT(
        (answer = curl({"--cacert", at("ca.crt"), "-u", "prometheus:scrape pass", url}, &rc))
                .endsWith("\n200") &&
            answer.contains(
                R"(velkor_temperature_celsius{port="COM9",station="1",channel="1"} 25.3)"),
        qPrintable(answer), 20'000);
    // Asked again: the same answer (the header that passed is remembered).
    QVERIFY(curl({"--cacert", at("ca.crt"), "-u", "prometheus:scrape pass", url}, &rc)
                .endsWith("\n200"));
    for (const QStringList& login :
         {QStringList{}, {"-u", "prometheus:wrong"}, {"-u", "nobody:scrape pass"}}) {
        answer = curl(QStringList{"--cacert", at("ca.crt"), url} + login, &rc);
        QVERIFY2(answer.endsWith("\n401") && !answer.contains("velkor_"), qPrintable(answer));
    }
    // The status page and its data are behind the same login.
    for (const char* path : {"/", "/api/status"}) {
        const QString page = QStringLiteral("https://127.0.0.1:%1%2").arg(b.metricsPort).arg(path);
        answer = curl({"--cacert", at("ca.crt"), page}, &rc);
        QVERIFY2(answer.endsWith("\n401") && !answer.contains("stations"), qPrintable(answer));
        answer = curl({"--cacert", at("ca.crt"), "-u", "prometheus:scrape pass", page}, &rc);
        QVERIFY2(answer.endsWith("\n200"), qPrintable(answer));
    }
    // Plain http gets no page: the handshake fails and the connection closes.
    answer = curl({QStringLiteral("http://127.0.0.1:%1/metrics").arg(b.metricsPort)}, &rc);
    QVERIFY2(rc != 0 && !answer.contains("velkor_"), qPrintable(answer));

    // The broker got the temperatures from a logged-in, TLS-only client.
    QStringList topics;
    QTRY_VERIFY2_WITH_TIMEOUT(
        (topics = b.retained("velkor/#")).contains(b.prefix + "/1/ch1 25.3") &&
            topics.contains(b.prefix + "/status online"),
        qPrintable(topics.join(u'\n')), 20'000);
    b.serve.terminate();
    QVERIFY(b.serve.waitForFinished(kAnswerMs));
    QVERIFY(b.retained(b.prefix + "/status").contains(b.prefix + "/status offline"));

    // No --mqtt-ca: the system's store (OpenSSL's, made to trust the test's
    // CA through SSL_CERT_FILE) vouches for the broker. And /metrics wants
    // a client certificate the test's CA signed, besides the password.
    b.env.insert("SSL_CERT_FILE", at("ca.crt"));
    QVERIFY(writeFile(at("web-mtls.yml"), "tls_server_config:\n"
                                          "  cert_file: server.crt\n"
                                          "  key_file: server.key\n"
                                          "  client_ca_file: ca.crt\n"
                                          "basic_auth_users:\n"
                                          "  prometheus: " +
                                              hash + "\n"));
    QVERIFY2(b.startServe(lockOptions + QStringList{"--web-config", at("web-mtls.yml")}),
             b.serve.readAllStandardError().constData());
    said.clear();
    QTRY_VERIFY2_WITH_TIMEOUT((said += b.serve.readAllStandardError()).contains("MQTT: connected"),
                              said.constData(), 20'000);
    const QString mtls = QStringLiteral("https://127.0.0.1:%1/metrics").arg(b.metricsPort);
    const QStringList login = {"--cacert", at("ca.crt"), "-u", "prometheus:scrape pass", mtls};
    answer = curl(QStringList{"--cert", at("client.crt"), "--key", at("client.key")} + login, &rc);
    QVERIFY2(answer.endsWith("\n200"), qPrintable(answer));
    answer = curl(login, &rc);
    QVERIFY2(rc != 0 && !answer.contains("velkor_"), qPrintable(answer));
}

void TestServeEndToEnd::refusesAnUnsafeStart_data() {
    QTest::addColumn<QByteArray>("file"); // written as "given" in the test's folder
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("says");

    QTest::newRow("web config, a misspelt key")
        << QByteArray("tls_server_config:\n  min_version: TLS13\n  keyfile: server.key\n")
        << QStringList{"--web-config", "given"} << "given line 3: 'keyfile' is not a setting";
    QTest::newRow("web config, no TLS")
        << QByteArray("basic_auth_users:\n  prometheus: $2y$05$abcdefghijklmnopqrstuu\n")
        << QStringList{"--web-config", "given"} << "line 1: no tls_server_config";
    QTest::newRow("a password in clear to another machine")
        << QByteArray("broker pass\n")
        << QStringList{"--mqtt", "mqtt://velkor@192.0.2.1", "--mqtt-password-file", "given"}
        << "in clear: use mqtts://192.0.2.1";
}

void TestServeEndToEnd::refusesAnUnsafeStart() {
    QFETCH(QByteArray, file);
    QFETCH(QStringList, options);
    QFETCH(QString, says);
    Bench b;
    QVERIFY(b.startSim());
    const QString given = QDir(b.config.path()).filePath("given");
    QVERIFY(writeFile(given, file));
    options.replaceInStrings(QRegularExpression("^given$"), given);
    int rc = -1;
    const QString out = run(QStringLiteral(VELKOR_CLI_EXE),
                            QStringList{"-p", "COM9", "serve", "--stations", "1", "--metrics",
                                        QStringLiteral("127.0.0.1:%1").arg(freePort())} +
                                options,
                            {}, 30'000, &rc);
    QVERIFY2(rc == 2 && out.contains(says), qPrintable(out));
}

// Creates the QApplication that the console window needs, then runs the slots above.
QTEST_MAIN(TestServeEndToEnd)
#include "test_serve_e2e.moc"
