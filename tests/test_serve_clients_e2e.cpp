// velkor-cli serve's clients end to end, in real time on loopback against
// velkor-sim: writes from a host outside --write-from refused while its reads
// and function 04 work, and, under a descriptor limit of 40, sixty idle
// clients that neither make serve spin nor stay connected.
#include "framecodec.h"
#include "simprocess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

constexpr int kAnswerMs = 8000;
const QHostAddress kElsewhere(QStringLiteral("127.0.0.2"));

QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

// One request from the address from, and what came back within the wait
// (at least expected bytes, or whatever came before the wait ran out).
QByteArray exchange(quint16 port, const QHostAddress& from, const QByteArray& request,
                    qsizetype expected) {
    QTcpSocket s;
    s.bind(from);
    s.connectToHost(QHostAddress::LocalHost, port);
    if (!s.waitForConnected(kAnswerMs))
        return {};
    s.write(request);
    QByteArray got;
    while (got.size() < expected && s.waitForReadyRead(kAnswerMs))
        got += s.readAll();
    return got;
}

// CPU seconds the process has used so far, from /proc/PID/stat.
double cpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // After the name in parentheses: state is field 3, utime 14, stime 15.
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) /
           double(sysconf(_SC_CLK_TCK));
}

class Bench {
public:
    Bench() {
        QDir().mkpath(config.filePath("velkor-console/ports"));
        env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", config.path());
    }
    ~Bench() {
        if (serve.state() != QProcess::NotRunning) {
            serve.terminate();
            if (!serve.waitForFinished(kAnswerMs))
                serve.kill();
        }
    }

    bool startSim() {
        sim = SimProcess::linked({"--stations", "1", "--no-drift", "--temps",
                                  "25.3,-12.8,0,100.5,-0.5,22.7,27.4,24.5", "--port", "9"},
                                 env);
        return sim != nullptr;
    }

    // serve on COM9 with a gateway and a shared line, under launcher
    // (e.g. prlimit) when given.
    bool startServe(const QStringList& extra, const QStringList& launcher = {}) {
        modbusPort = freeLoopbackPort();
        sharePort = freeLoopbackPort();
        QStringList args = {"-p",
                            "COM9",
                            "serve",
                            "--stations",
                            "1",
                            "--modbus-tcp",
                            QStringLiteral("127.0.0.1:%1").arg(modbusPort),
                            "--share",
                            QStringLiteral("127.0.0.1:%1").arg(sharePort)};
        args += extra;
        serve.setProcessEnvironment(env);
        if (launcher.isEmpty())
            serve.start(QStringLiteral(VELKOR_CLI_EXE), args);
        else
            serve.start(launcher.first(),
                        launcher.mid(1) + QStringList{QStringLiteral(VELKOR_CLI_EXE)} + args);
        return serve.waitForStarted(kAnswerMs) && acceptsWithin(modbusPort, kAnswerMs);
    }

    QTemporaryDir config;
    QProcessEnvironment env;
    std::unique_ptr<SimProcess> sim;
    QProcess serve;
    quint16 modbusPort = 0;
    quint16 sharePort = 0;
};

} // namespace

class TestServeClientsEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void writesOnlyFromTheWriters();
    void idleClientsAtTheDescriptorLimit();
};

void TestServeClientsEndToEnd::writesOnlyFromTheWriters() {
    Bench b;
    QVERIFY(b.startSim());
    // A writers' list that is none is a usage error, said before serving.
    QProcess refused;
    refused.setProcessEnvironment(b.env);
    refused.start(QStringLiteral(VELKOR_CLI_EXE),
                  {"-p", "COM9", "serve", "--stations", "1", "--write-from", "10.0.0.0/8,lan"});
    QVERIFY(refused.waitForFinished(kAnswerMs));
    QCOMPARE(refused.exitCode(), 2);
    QVERIFY2(refused.readAllStandardError().contains("--write-from must list subnets"),
             "no reason given");
    QVERIFY2(b.startServe({"--write-from", "127.0.0.1/32"}),
             b.serve.readAllStandardError().constData());

    // CH1..CH8 as the module has them: 25.3 -12.8 0 100.5 -0.5 22.7 27.4 24.5.
    const QByteArray temps = hex("00FD FF80 0000 03ED FFFB 00E3 0112 00F5");
    const QByteArray read03 = hex("0001 0000 0006 01 03 0028 0008");
    const QByteArray read04 = hex("0002 0000 0006 01 04 0028 0008");
    const QByteArray write = hex("0003 0000 0006 01 06 01F4 0005"); // CH1's offset: 0.5
    const auto readReply = [&](const char* mbap) { return hex(mbap) + temps; };

    // From 127.0.0.2: reads, of holding and of input registers alike; the
    // write is refused without reaching the module.
    QCOMPARE(exchange(b.modbusPort, kElsewhere, read03, 25).toHex(' '),
             readReply("0001 0000 0013 01 03 10").toHex(' '));
    QCOMPARE(exchange(b.modbusPort, kElsewhere, read04, 25).toHex(' '),
             readReply("0002 0000 0013 01 04 10").toHex(' '));
    QCOMPARE(exchange(b.modbusPort, kElsewhere, write, 9).toHex(' '),
             hex("0003 0000 0003 01 86 01").toHex(' '));
    QCOMPARE(exchange(b.sharePort, kElsewhere, FrameCodec::WithCRC(hex("01 06 01F4 0005")), 5)
                 .toHex(' '),
             FrameCodec::WithCRC(hex("01 86 01")).toHex(' '));
    // Nor to station 0 from a writer.
    QCOMPARE(
        exchange(b.modbusPort, QHostAddress::LocalHost, hex("0004 0000 0006 00 06 01F4 0005"), 9)
            .toHex(' '),
        hex("0004 0000 0003 00 86 01").toHex(' '));
    // From 127.0.0.1, the writer: the module takes the write (its echo).
    QCOMPARE(exchange(b.modbusPort, QHostAddress::LocalHost, write, 12).toHex(' '),
             hex("0003 0000 0006 01 06 01F4 0005").toHex(' '));
}

void TestServeClientsEndToEnd::idleClientsAtTheDescriptorLimit() {
    const QString prlimit = QStandardPaths::findExecutable(QStringLiteral("prlimit"));
    if (prlimit.isEmpty())
        QSKIP("prlimit is not installed (util-linux)");
    Bench b;
    QVERIFY(b.startSim());
    QVERIFY2(b.startServe({"--client-idle", "3"}, {prlimit, "--nofile=40"}),
             b.serve.readAllStandardError().constData());

    // Sixty clients that connect and say nothing: more than serve has
    // descriptors for.
    constexpr int kClients = 60;
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < kClients; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, b.modbusPort);
    }
    QByteArray said;
    QTRY_VERIFY2_WITH_TIMEOUT(
        (said += b.serve.readAllStandardError()).contains("cannot take another client"),
        said.constData(), 15'000);

    // At the limit, with clients waiting to be taken: hardly any CPU (a
    // spinning accept loop takes a whole core).
    const double before = cpuSeconds(b.serve.processId());
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(3000);
    const double share = (cpuSeconds(b.serve.processId()) - before) / (clock.elapsed() / 1000.0);
    QVERIFY2(share < 0.20,
             qPrintable(QStringLiteral("serve used %1 % of a core").arg(share * 100)));

    // Each is taken as descriptors come free, and closed 3 s after.
    const auto open = [&] {
        return std::count_if(idle.begin(), idle.end(), [](const auto& s) {
            return s->state() != QAbstractSocket::UnconnectedState;
        });
    };
    QTRY_VERIFY_WITH_TIMEOUT(open() == 0, 60'000);
    // And serve still takes and answers a client.
    QCOMPARE(
        exchange(b.modbusPort, QHostAddress::LocalHost, hex("0001 0000 0006 01 03 0028 0001"), 11)
            .toHex(' '),
        hex("0001 0000 0005 01 03 02 00FD").toHex(' '));
    QVERIFY(b.serve.state() == QProcess::Running);
}

QTEST_GUILESS_MAIN(TestServeClientsEndToEnd)
#include "test_serve_clients_e2e.moc"
