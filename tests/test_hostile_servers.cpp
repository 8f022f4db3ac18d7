// Device servers that attack their client, on loopback, in real time: one
// that floods RFC 2217 option negotiations and never reads what it is sent,
// and one that sends 100 MB of raw bytes. Neither may grow the client's
// memory past a fixed bound: not the console's port layer (cComm polling a
// network port every 50 ms, as the window does; measured in this process),
// nor velkor-cli (a child process, measured by the system's peak for it).
#include "ccomm.h"
#include "portdirectory.h"
#include "qtportlayer.h"
#include "telnetstream.h"
#include "timebase.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr qint64 kMiB = 1024 * 1024;
// How much more than a client at rest a flooded client may hold.
constexpr qint64 kBoundKiB = 24 * 1024;

// A server on 127.0.0.1 made of plain sockets in a thread of its own, so that
// what it sends waits in the system, not in this process's memory. It
// accepts one client, sends pattern over and over until total bytes went,
// then holds the connection open; it never reads.
class HostileServer {
public:
    HostileServer(const QByteArray& pattern, qint64 total) {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            ::listen(listen_, 4) == 0 &&
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, pattern, total] { run(pattern, total); });
    }

    ~HostileServer() {
        stop_ = true;
        ::shutdown(listen_, SHUT_RDWR); // wakes accept()
        if (const int client = client_.load(); client >= 0)
            ::shutdown(client, SHUT_RDWR); // wakes send()
        thread_.join();
        if (client_ >= 0)
            ::close(client_);
        ::close(listen_);
    }

    QString url(const char* scheme) const {
        return QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(scheme)).arg(port_);
    }
    quint16 port() const { return port_; }
    qint64 sent() const { return sent_; }

private:
    void run(const QByteArray& pattern, qint64 total) {
        const int client = ::accept(listen_, nullptr, nullptr);
        if (client < 0)
            return;
        client_ = client;
        while (!stop_ && sent_ < total) {
            const auto n =
                ::send(client, pattern.constData(),
                       size_t(std::min<qint64>(pattern.size(), total - sent_)), MSG_NOSIGNAL);
            if (n <= 0)
                return; // the client went
            sent_ += n;
        }
        while (!stop_)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    int listen_ = -1;
    std::atomic<int> client_{-1};
    quint16 port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<qint64> sent_{0};
    std::thread thread_;
};

// Requests that each change an option's state, so that even a client that
// answers only changes of state (RFC 1143) has an answer for every one:
// BINARY and SGA turned off and on again, both ways, and requests for ECHO,
// which is refused.
QByteArray negotiationFlood() {
    using namespace Telnet;
    QByteArray round;
    const auto request = [&](quint8 verb, quint8 option) {
        round.append(char(IAC)).append(char(verb)).append(char(option));
    };
    for (const quint8 option : {BINARY, SGA}) {
        for (const quint8 verb : {DONT, DO, WONT, WILL})
            request(verb, option);
    }
    request(DO, 1);
    request(WILL, 1);
    return round.repeated(1000);
}

QByteArray rawFlood() {
    return QByteArray(64 * 1024, char(0x55));
}

// A figure of /proc/PID/status in KiB ("VmRSS", "VmHWM"), -1 when unknown.
qint64 statusKiB(const QString& pid, const QByteArray& key) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

qint64 residentKiB() {
    // What earlier tests freed goes back to the system first, so that a
    // flood filling freed pages shows as growth.
    malloc_trim(0);
    return statusKiB(QStringLiteral("self"), "VmRSS");
}

// Runs velkor-cli with arguments, its output thrown away, for at most
// timeoutMs; its exit code (-1 when killed or it ended by a signal) and its
// peak resident memory in KiB, as last seen while it ran (the system's
// figure for a child, ru_maxrss, counts this process's memory from before
// the child's exec).
struct CliRun {
    int exitCode = -1;
    qint64 peakKiB = -1;
};

CliRun runCli(const QStringList& arguments, int timeoutMs) {
    QList<QByteArray> bytes{QByteArrayLiteral(VELKOR_CLI_EXE)};
    for (const QString& argument : arguments)
        bytes << argument.toLocal8Bit();
    QList<char*> argv;
    for (QByteArray& b : bytes)
        argv << b.data();
    argv << nullptr;
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    CliRun run;
    const int spawned = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0)
        return run;
    QElapsedTimer clock;
    clock.start();
    int status = 0;
    const QString process = QString::number(pid);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        run.peakKiB = std::max(run.peakKiB, statusKiB(process, "VmHWM"));
        if (clock.elapsed() > timeoutMs) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            run.exitCode = -1;
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    return run;
}

} // namespace

class TestHostileServers : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void floods_data();
    void portLayerMemoryBounded_data() { floods_data(); }
    void portLayerMemoryBounded();
    void cliMemoryBounded_data() { floods_data(); }
    void cliMemoryBounded();

private:
    QTemporaryDir config_;
};

void TestHostileServers::initTestCase() {
    QVERIFY(config_.isValid());
    qputenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit());
}

void TestHostileServers::floods_data() {
    QTest::addColumn<QByteArray>("scheme");
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<bool>("lost");
    // It never reads the answers: once more than a bound of them wait, the
    // server is treated as gone.
    QTest::newRow("RFC 2217 negotiation flood")
        << QByteArray("rfc2217") << negotiationFlood() << (qint64(1) << 40) << true;
    // 100 MB of bytes that no reply can be: noise, dropped as it comes.
    QTest::newRow("raw TCP, 100 MB") << QByteArray("tcp") << rawFlood() << 100 * kMiB << false;
}

void TestHostileServers::portLayerMemoryBounded() {
    QFETCH(QByteArray, scheme);
    QFETCH(QByteArray, pattern);
    QFETCH(qint64, total);
    QFETCH(bool, lost);

    HostileServer server(pattern, total);
    QVERIFY(server.port() != 0);
    QTemporaryDir ports;
    QVERIFY(QFile::link(server.url(scheme.constData()), ports.filePath(QStringLiteral("COM1"))));
    PortDirectory directory(ports.path(), PortDirectory::noDevices);
    QtPortLayer layer(directory);
    SystemTimeBase time;
    QObject window;
    cComm comm(layer, time);
    comm.InitObject(time.createTimer(&window)); // polls every 50 ms, as in the window
    QSignalSpy gone(&comm, &cComm::OnLost);

    const qint64 before = residentKiB();
    QCOMPARE(comm.OpenComm(1, 9600, 0, 0), 0);
    qint64 peak = before;
    QElapsedTimer clock;
    clock.start();
    // A server that is not reading shows once the system's buffers between
    // the two ends are full: some megabytes, a few seconds at 50 ms a poll.
    const int runMs = lost ? 30000 : 3000;
    while (clock.elapsed() < runMs && gone.isEmpty()) {
        QTest::qWait(50);
        peak = std::max(peak, residentKiB());
    }
    QVERIFY2(peak - before < kBoundKiB, qPrintable(QStringLiteral("grew by %1 KiB, %2 KiB sent")
                                                       .arg(peak - before)
                                                       .arg(server.sent() / 1024)));
    QCOMPARE(!gone.isEmpty(), lost);
    QCOMPARE(comm.PortOpen(), !lost);
    comm.CloseComm();
}

void TestHostileServers::cliMemoryBounded() {
    QFETCH(QByteArray, scheme);
    QFETCH(QByteArray, pattern);
    QFETCH(qint64, total);

    // Samples for two seconds, so that the client stays connected through
    // the flood whatever becomes of each request.
    const QStringList watch{
        QStringLiteral("--timeout"), QStringLiteral("150"),     QStringLiteral("--retries"),
        QStringLiteral("0"),         QStringLiteral("watch"),   QStringLiteral("--interval"),
        QStringLiteral("0.2"),       QStringLiteral("--count"), QStringLiteral("10")};
    // The same command against a server that says nothing: the client at rest.
    CliRun quiet;
    {
        HostileServer silent(QByteArray(1, '\0'), 0);
        quiet = runCli(QStringList{QStringLiteral("-p"), silent.url(scheme.constData())} + watch,
                       30000);
    }
    QVERIFY(quiet.peakKiB > 0);

    HostileServer server(pattern, total);
    const CliRun flooded =
        runCli(QStringList{QStringLiteral("-p"), server.url(scheme.constData())} + watch, 60000);
    QVERIFY2(flooded.exitCode >= 0,
             qPrintable(QStringLiteral("velkor-cli did not end by itself; %1 KiB sent")
                            .arg(server.sent() / 1024)));
    QVERIFY2(flooded.peakKiB - quiet.peakKiB < kBoundKiB,
             qPrintable(QStringLiteral("peak %1 KiB against %2 KiB at rest, %3 KiB sent")
                            .arg(flooded.peakKiB)
                            .arg(quiet.peakKiB)
                            .arg(server.sent() / 1024)));
}

QTEST_MAIN(TestHostileServers)
#include "test_hostile_servers.moc"
