// The real port layer on pseudo-terminals that the test opens itself, and
// on device servers that the test plays on 127.0.0.1.
#include "ccomm.h"
#include "global.h"
#include "portdirectory.h"
#include "qtportlayer.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <QThread>
#include <QTimer>
#include <sys/stat.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

// One pseudo-terminal pair; the slave side is what the console opens.
struct Pty {
    Pty() {
        char name[256] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) == 0) {
            slaveName = QString::fromLocal8Bit(name);
            termios raw{};
            ::tcgetattr(slave, &raw);
            ::cfmakeraw(&raw);
            ::tcsetattr(slave, TCSANOW, &raw);
        }
    }
    ~Pty() {
        if (master >= 0)
            ::close(master);
        if (slave >= 0)
            ::close(slave);
    }
    bool ok() const { return !slaveName.isEmpty(); }
    // Whether this kernel keeps PARENB on a pty; current Linux refuses it.
    bool keepsParity() const {
        termios t{};
        ::tcgetattr(slave, &t);
        const termios before = t;
        t.c_cflag |= PARENB;
        const bool kept = ::tcsetattr(slave, TCSANOW, &t) == 0 && ::tcgetattr(slave, &t) == 0 &&
                          (t.c_cflag & PARENB);
        ::tcsetattr(slave, TCSANOW, &before);
        return kept;
    }

    // Everything that arrives at the master side within timeoutMs, stopping
    // early once `expected` bytes are in.
    QByteArray readMaster(int expected, int timeoutMs) const {
        QByteArray got;
        QElapsedTimer clock;
        clock.start();
        while (got.size() < expected && clock.elapsed() < timeoutMs) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                char buf[256];
                const ssize_t n = ::read(master, buf, sizeof buf);
                if (n > 0)
                    got.append(buf, n);
            }
        }
        return got;
    }
    void writeMaster(const QByteArray& bytes) const {
        QCOMPARE(::write(master, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
    }

    int master = -1;
    int slave = -1;
    QString slaveName;
};

QList<SystemDevice> noSystemDevices() {
    return {};
}

// A serial device server on 127.0.0.1, played by the test with blocking
// calls: the port layer must get by without an event loop as well.
struct DeviceServer {
    DeviceServer() { QVERIFY(server.listen(QHostAddress::LocalHost, 0)); }

    QString url(const char* scheme) const {
        return QStringLiteral("%1://127.0.0.1:%2")
            .arg(QLatin1String(scheme))
            .arg(server.serverPort());
    }
    // Takes the connection the port layer made.
    bool accept() {
        if (!server.hasPendingConnections() && !server.waitForNewConnection(5000))
            return false;
        peer.reset(server.nextPendingConnection());
        return peer != nullptr;
    }
    // The next n bytes from the port layer, or fewer if they do not come in time.
    QByteArray receive(qsizetype n) {
        QByteArray got;
        const QDeadlineTimer deadline(5000);
        while (got.size() < n && !deadline.hasExpired()) {
            if (peer->bytesAvailable() == 0)
                peer->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
            got += peer->read(n - got.size());
        }
        return got;
    }
    void send(const QByteArray& bytes) {
        QCOMPARE(peer->write(bytes), bytes.size());
        QVERIFY(peer->waitForBytesWritten(5000));
    }

    QTcpServer server;
    std::unique_ptr<QTcpSocket> peer;
};

// A port number on 127.0.0.1 that nothing listens on.
quint16 freeTcpPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort(); // closed again when probe goes
}

// Reads port until n bytes are in or a read fails; the layer's reads never
// wait, so this polls, with no event loop running.
QByteArray readPort(PortLayer& layer, int port, qsizetype n, int* failure = nullptr) {
    QByteArray got;
    char buf[256];
    const QDeadlineTimer deadline(5000);
    while (got.size() < n && !deadline.hasExpired()) {
        const int r = layer.sio_read(port, buf, int(sizeof buf));
        if (r < 0) {
            if (failure)
                *failure = r;
            break;
        }
        got.append(buf, r);
        if (r == 0)
            QThread::msleep(2);
    }
    return got;
}

QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

// What an RFC 2217 client says first: WILL/DO BINARY, WILL/DO SGA, WILL COM-PORT.
const char* const kClientStart = "fffb00 fffd00 fffb03 fffd03 fffb2c";

} // namespace

class TestQtPortLayer : public QObject {
    Q_OBJECT
private slots:
    void init();
    void connectionOverALinkedPty();
    void everyTableRateAndModeOpens();
    void opensExclusively();
    void missingOrDanglingPortsDoNotOpen();
    void fifoNeitherOpensNorHolds();
    void writeTimeoutsArePerPort();
    void hungUpTerminalIsGone();
    void rawTcpRoundTrip();
    void rfc2217Commands_data();
    void rfc2217Commands();
    void rfc2217EscapesData();
    void rfc2217AnswersTheServer();
    void probeListsNetworkPortsWithoutConnecting();
    void refusedConnectionFailsQuickly_data();
    void refusedConnectionFailsQuickly();
    void serverHangingUpIsGone_data();
    void serverHangingUpIsGone();
    void connectionOverRfc2217();
    void flushDropsWhatWaits_data();
    void flushDropsWhatWaits();

private:
    std::unique_ptr<QTemporaryDir> ports_;
};

void TestQtPortLayer::init() {
    ports_ = std::make_unique<QTemporaryDir>();
    QVERIFY(ports_->isValid());
}

// A FIFO linked as a port: open(O_RDWR | O_NONBLOCK) returns at once on
// Linux and the terminal calls fail, so it is not listed and does not open,
// without the open's bound coming into it. The pseudo-terminal beside it
// opens through the same bounded open and lands on this thread.
void TestQtPortLayer::fifoNeitherOpensNorHolds() {
    const QString fifo = ports_->filePath("fifo");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QVERIFY(QFile::link(fifo, ports_->filePath("COM7")));
    Pty pty;
    QVERIFY(pty.ok());
    QVERIFY(QFile::link(pty.slaveName, ports_->filePath("COM5")));
    PortDirectory dir(ports_->path(), noSystemDevices);
    QtPortLayer layer(dir);
    SystemTimeBase time;
    cComm comm(layer, time);

    QElapsedTimer t;
    t.start();
    QList<qint32> list;
    QCOMPARE(comm.GetComPortList(list), 1);
    QCOMPARE(list[0], 5);
    QVERIFY(comm.OpenComm(7, 9600, 0, 0) == 1);
    QVERIFY(!layer.lastOpenError().isEmpty());
    QVERIFY2(t.elapsed() < QtPortLayer::kOpenTimeoutMs, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(comm.OpenComm(5, 9600, 0, 0), 0);
    QVERIFY(comm.SendData(QByteArray("\x01\x03", 2)));
    comm.CloseComm();
}

void TestQtPortLayer::connectionOverALinkedPty() {
    Pty pty;
    QVERIFY(pty.ok());
    QVERIFY(QFile::link(pty.slaveName, ports_->filePath("COM5")));
    PortDirectory dir(ports_->path(), noSystemDevices);
    QtPortLayer layer(dir);
    SystemTimeBase time;
    QObject owner;
    LentTimer* poll = time.createTimer(&owner);
    cComm comm(layer, time);
    comm.InitObject(poll);

    QList<qint32> list;
    QCOMPARE(comm.GetComPortList(list), 1);
    QCOMPARE(list[0], 5);
    QCOMPARE(comm.OpenComm(5, 9600, 0, 0), 0); // DTR and RTS on a pty count as set
    QVERIFY(comm.PortOpen());

    const QByteArray request = QByteArray::fromHex("01030028000104 02");
    comm.SendData(request);
    QCOMPARE(pty.readMaster(int(request.size()), 3000), request);

    // A reply in two parts 30 ms apart is one frame.
    QSignalSpy completed(&comm, &cComm::OnComm);
    const QByteArray reply = QByteArray::fromHex("01030200FD79C5");
    pty.writeMaster(reply.left(3));
    QTimer::singleShot(30, this, [&] { pty.writeMaster(reply.mid(3)); });
    QVERIFY(completed.wait(5000));
    QCOMPARE(comm.GetData(), reply);
    QTest::qWait(300);
    QCOMPARE(completed.size(), 1);
    comm.CloseComm();
}

void TestQtPortLayer::everyTableRateAndModeOpens() {
    Pty pty;
    QVERIFY(pty.ok());
    QVERIFY(QFile::link(pty.slaveName, ports_->filePath("COM1")));
    PortDirectory dir(ports_->path(), noSystemDevices);
    QtPortLayer layer(dir);
    QCOMPARE(layer.sio_open(1), 0);
    for (qint16 code : Global::BaudCodes) {
        QCOMPARE(layer.sio_ioctl(1, code, 3), 0);
        QCOMPARE(layer.sio_getbaud(1), Global::CodeToBaud(code));
    }
    // Two stop bits, and each parity: a pty carries none; where it does not
    // keep PARENB, the line runs without and says so.
    const bool keeps = pty.keepsParity();
    for (int parity : {0, 8, 24, 40, 56}) {
        QCOMPARE(layer.sio_ioctl(1, 12, parity | 3 | 4), 0);
        QCOMPARE(layer.sio_parityDropped(1), !keeps && parity != 0);
    }
    QCOMPARE(layer.sio_ioctl(1, 20, 3), int(PortBadParameter));
    QCOMPARE(layer.sio_flowctrl(1, 0), 0);
    QCOMPARE(layer.sio_DTR(1, 1), 0);
    QCOMPARE(layer.sio_RTS(1, 0), 0);
    QCOMPARE(layer.sio_close(1), 0);
}

void TestQtPortLayer::opensExclusively() {
    Pty pty;
    QVERIFY(pty.ok());
    QVERIFY(QFile::link(pty.slaveName, ports_->filePath("COM3")));
    PortDirectory dir(ports_->path(), noSystemDevices);
    QtPortLayer mine(dir);
    QtPortLayer other(dir); // stands for another program
    QCOMPARE(mine.sio_open(3), 0);
    QVERIFY(mine.sio_open(3) != 0);
    QVERIFY(other.sio_open(3) != 0);
    QCOMPARE(mine.sio_close(3), 0);
    QCOMPARE(other.sio_open(3), 0);
    QVERIFY(mine.sio_open(3) != 0);
    other.sio_close(3);
    QVERIFY(mine.sio_close(3) != 0); // closing a closed port is harmless
}

void TestQtPortLayer::missingOrDanglingPortsDoNotOpen() {
    QVERIFY(QFile::link(QStringLiteral("/dev/velkor-no-such-device"), ports_->filePath("COM2")));
    PortDirectory dir(ports_->path(), noSystemDevices);
    QtPortLayer layer(dir);
    QCOMPARE(layer.sio_open(1), int(PortNotFound));
    QVERIFY(layer.sio_open(2) != 0);
    char buf[4];
    QCOMPARE(layer.sio_read(2, buf, 4), int(PortNotOpen));
    QCOMPARE(layer.sio_write(2, buf, 4), int(PortNotOpen));
}

void TestQtPortLayer::writeTimeoutsArePerPort() {
    Pty a;
    Pty b;
    QVERIFY(a.ok() && b.ok());
    QVERIFY(QFile::link(a.slaveName, ports_->filePath("COM1")));
    QVERIFY(QFile::link(b.slaveName, ports_->filePath("COM2")));
    PortDirectory dir(ports_->path(), noSystemDevices);
    QtPortLayer layer(dir);
    QCOMPARE(layer.sio_open(1), 0);
    QCOMPARE(layer.sio_open(2), 0);
    QCOMPARE(layer.sio_SetWriteTimeouts(1, 512), 0);
    QCOMPARE(layer.sio_SetWriteTimeouts(2, 1707), 0);
    qint32 t = 0;
    QCOMPARE(layer.sio_GetWriteTimeouts(1, t), 0);
    QCOMPARE(t, 512);
    QCOMPARE(layer.sio_GetWriteTimeouts(2, t), 0);
    QCOMPARE(t, 1707);
    // A read with nothing waiting returns at once with no bytes.
    char buf[16];
    QCOMPARE(layer.sio_read(1, buf, 16), 0);
}

void TestQtPortLayer::hungUpTerminalIsGone() {
    // The far end hangs up (velkor-sim ends): reads no longer return 0 for
    // ever, and a write says so at once instead of after its time-out.
    Pty pty;
    QVERIFY(pty.ok());
    QVERIFY(QFile::link(pty.slaveName, ports_->filePath("COM1")));
    PortDirectory dir(ports_->path(), noSystemDevices);
    QtPortLayer layer(dir);
    QCOMPARE(layer.sio_open(1), 0);
    char buf[16];
    QCOMPARE(layer.sio_read(1, buf, 16), 0);
    ::close(pty.master);
    pty.master = -1;
    QTest::qWait(100); // the event loop's read notifier meets the hang-up
    QCOMPARE(layer.sio_read(1, buf, 16), int(PortGone));
    QElapsedTimer t;
    t.start();
    QCOMPARE(layer.sio_write(1, "abc", 3), int(PortGone));
    QVERIFY(t.elapsed() < 500); // the port's write time-out is 1000 ms
    QCOMPARE(layer.sio_close(1), 0);
}

void TestQtPortLayer::rawTcpRoundTrip() {
    DeviceServer server;
    QVERIFY(QFile::link(server.url("tcp"), ports_->filePath("COM7")));
    PortDirectory dir(ports_->path(), noSystemDevices);
    QtPortLayer layer(dir);
    QCOMPARE(layer.sio_open(7), 0);
    QVERIFY(server.accept());
    // The line settings are the server's: accepted, and nothing is sent.
    QCOMPARE(layer.sio_ioctl(7, 12, 3), 0);
    QCOMPARE(layer.sio_getbaud(7), 9600);
    QCOMPARE(layer.sio_ioctl(7, 20, 3), int(PortBadParameter));
    QCOMPARE(layer.sio_flowctrl(7, 3), 0);
    QCOMPARE(layer.sio_DTR(7, 1), 0);
    QCOMPARE(layer.sio_RTS(7, 0), 0);

    // 0xFF goes as it is both ways: the first bytes the server sees are the data.
    const QByteArray request = hex("01ff0300");
    QCOMPARE(layer.sio_write(7, request.constData(), int(request.size())), int(request.size()));
    QCOMPARE(server.receive(request.size()).toHex(' '), request.toHex(' '));
    const QByteArray reply = hex("01ffff41");
    server.send(reply);
    QCOMPARE(readPort(layer, 7, reply.size()).toHex(' '), reply.toHex(' '));

    // Idle reads return at once, one poll of the socket each.
    char buf[16];
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 100; ++i)
        QCOMPARE(layer.sio_read(7, buf, 16), 0);
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));

    QCOMPARE(layer.sio_close(7), 0);
    QVERIFY(server.peer->waitForDisconnected(5000));
}

// clang-format off
void TestQtPortLayer::rfc2217Commands_data() {
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("arg1");
    QTest::addColumn<int>("arg2");
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<int>("baud");

    // IAC SB COM-PORT SET-BAUDRATE (four bytes), SET-DATASIZE, SET-PARITY
    // (1 none, 2 odd, 3 even, 4 mark, 5 space), SET-STOPSIZE, IAC SE each.
    QTest::newRow("9600 8N1") << "ioctl" << 12 << 3
        << hex("fffa2c0100002580fff0 fffa2c0208fff0 fffa2c0301fff0 fffa2c0401fff0") << 9600;
    QTest::newRow("19200 7E2") << "ioctl" << 13 << (24 | 2 | 4)
        << hex("fffa2c0100004b00fff0 fffa2c0207fff0 fffa2c0303fff0 fffa2c0402fff0") << 19200;
    QTest::newRow("300 8O1") << "ioctl" << 5 << (8 | 3)
        << hex("fffa2c010000012cfff0 fffa2c0208fff0 fffa2c0302fff0 fffa2c0401fff0") << 300;
    QTest::newRow("4800 5M1") << "ioctl" << 10 << 40
        << hex("fffa2c01000012c0fff0 fffa2c0205fff0 fffa2c0304fff0 fffa2c0401fff0") << 4800;
    QTest::newRow("38400 8S2") << "ioctl" << 14 << (56 | 3 | 4)
        << hex("fffa2c0100009600fff0 fffa2c0208fff0 fffa2c0305fff0 fffa2c0402fff0") << 38400;
    // SET-CONTROL: 1 no flow control, 2 XON/XOFF, 3 hardware, 8/9 DTR, 11/12 RTS.
    QTest::newRow("no flow control") << "flowctrl" << 0 << 0 << hex("fffa2c0501fff0") << 0;
    QTest::newRow("hardware flow control") << "flowctrl" << 3 << 0 << hex("fffa2c0503fff0") << 0;
    QTest::newRow("XON/XOFF") << "flowctrl" << 12 << 0 << hex("fffa2c0502fff0") << 0;
    QTest::newRow("DTR on") << "DTR" << 1 << 0 << hex("fffa2c0508fff0") << 0;
    QTest::newRow("DTR off") << "DTR" << 0 << 0 << hex("fffa2c0509fff0") << 0;
    QTest::newRow("RTS on") << "RTS" << 1 << 0 << hex("fffa2c050bfff0") << 0;
    QTest::newRow("RTS off") << "RTS" << 0 << 0 << hex("fffa2c050cfff0") << 0;
}
// clang-format on

void TestQtPortLayer::rfc2217Commands() {
    QFETCH(QString, call);
    QFETCH(int, arg1);
    QFETCH(int, arg2);
    QFETCH(QByteArray, wire);
    QFETCH(int, baud);
    DeviceServer server;
    QVERIFY(QFile::link(server.url("rfc2217"), ports_->filePath("COM4")));
    PortDirectory dir(ports_->path(), noSystemDevices);
    QtPortLayer layer(dir);
    QCOMPARE(layer.sio_open(4), 0);
    QVERIFY(server.accept());
    QCOMPARE(server.receive(15).toHex(' '), hex(kClientStart).toHex(' '));

    // No acknowledgement comes (the server here never answers), and none is waited for.
    int result = PortFailed;
    if (call == QLatin1String("ioctl"))
        result = layer.sio_ioctl(4, arg1, arg2);
    else if (call == QLatin1String("flowctrl"))
        result = layer.sio_flowctrl(4, arg1);
    else if (call == QLatin1String("DTR"))
        result = layer.sio_DTR(4, arg1);
    else if (call == QLatin1String("RTS"))
        result = layer.sio_RTS(4, arg1);
    QCOMPARE(result, 0);
    QCOMPARE(server.receive(wire.size()).toHex(' '), wire.toHex(' '));
    if (baud > 0)
        QCOMPARE(layer.sio_getbaud(4), baud);
}

void TestQtPortLayer::rfc2217EscapesData() {
    DeviceServer server;
    QVERIFY(QFile::link(server.url("rfc2217"), ports_->filePath("COM4")));
    PortDirectory dir(ports_->path(), noSystemDevices);
    QtPortLayer layer(dir);
    QCOMPARE(layer.sio_open(4), 0);
    QVERIFY(server.accept());
    QCOMPARE(server.receive(15).toHex(' '), hex(kClientStart).toHex(' '));

    const QByteArray request = hex("01ff03ffff");
    QCOMPARE(layer.sio_write(4, request.constData(), int(request.size())), int(request.size()));
    QCOMPARE(server.receive(8).toHex(' '), hex("01ffff03ffffffff").toHex(' '));
    server.send(hex("41ffff42ffffffff"));
    QCOMPARE(readPort(layer, 4, 5).toHex(' '), hex("41ff42ffff").toHex(' '));
}

void TestQtPortLayer::rfc2217AnswersTheServer() {
    DeviceServer server;
    QVERIFY(QFile::link(server.url("rfc2217"), ports_->filePath("COM4")));
    PortDirectory dir(ports_->path(), noSystemDevices);
    QtPortLayer layer(dir);
    QCOMPARE(layer.sio_open(4), 0);
    QVERIFY(server.accept());
    QCOMPARE(server.receive(15).toHex(' '), hex(kClientStart).toHex(' '));

    // The server agrees to COM-PORT and BINARY (answers to our requests, not
    // answered again), acknowledges 9600 bit/s (of no use to the layer), and
    // asks for TERMINAL-TYPE (24), which the client refuses at once.
    server.send(hex("fffd2c fffb00 fffa2c6500002580fff0 fffd18 44"));
    QCOMPARE(readPort(layer, 4, 1).toHex(' '), hex("44").toHex(' '));
    QCOMPARE(server.receive(3).toHex(' '), hex("fffc18").toHex(' '));
    // Nothing else was answered: the next bytes are data written later.
    QCOMPARE(layer.sio_write(4, "E", 1), 1);
    QCOMPARE(server.receive(1), QByteArray("E"));
}

void TestQtPortLayer::probeListsNetworkPortsWithoutConnecting() {
    DeviceServer server;
    QVERIFY(QFile::link(server.url("rfc2217"), ports_->filePath("COM3")));
    const quint16 nobody = freeTcpPort();
    QVERIFY(nobody != 0);
    QVERIFY(
        QFile::link(QStringLiteral("tcp://127.0.0.1:%1").arg(nobody), ports_->filePath("COM4")));
    QVERIFY(QFile::link(QStringLiteral("tcp://127.0.0.1"), ports_->filePath("COM5"))); // no port
    PortDirectory dir(ports_->path(), noSystemDevices);
    QtPortLayer layer(dir);
    SystemTimeBase time;
    cComm comm(layer, time);

    QList<qint32> list;
    QCOMPARE(comm.GetComPortList(list), 2);
    QCOMPARE(list.mid(0, 2), QList<qint32>({3, 4})); // COM4 listed although nothing listens
    // Loopback connections are made by the system at once: one would be waiting.
    QVERIFY(!server.server.hasPendingConnections());
    QVERIFY(!server.server.waitForNewConnection(200));

    // A port that is open here is not listed again, and stays open.
    QCOMPARE(layer.sio_open(3), 0);
    QCOMPARE(layer.sio_probe(3), int(PortOpenFailed));
    QVERIFY(server.accept());
    QCOMPARE(server.receive(15).toHex(' '), hex(kClientStart).toHex(' '));
    QCOMPARE(layer.sio_write(3, "x", 1), 1);
    QCOMPARE(server.receive(1), QByteArray("x"));
}

void TestQtPortLayer::refusedConnectionFailsQuickly_data() {
    QTest::addColumn<QString>("scheme");
    QTest::newRow("rfc2217") << "rfc2217";
    QTest::newRow("tcp") << "tcp";
}

void TestQtPortLayer::refusedConnectionFailsQuickly() {
    QFETCH(QString, scheme);
    const quint16 nobody = freeTcpPort();
    QVERIFY(nobody != 0);
    QVERIFY(QFile::link(QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(nobody),
                        ports_->filePath("COM2")));
    PortDirectory dir(ports_->path(), noSystemDevices);
    QtPortLayer layer(dir);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(layer.sio_open(2), int(PortOpenFailed));
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed()))); // not the 2 s
    // Nothing is left open: the port is not "in use" on the next try either.
    char buf[4];
    QCOMPARE(layer.sio_read(2, buf, 4), int(PortNotOpen));
    QCOMPARE(layer.sio_close(2), int(PortNotOpen));
    QCOMPARE(layer.sio_open(2), int(PortOpenFailed));
}

void TestQtPortLayer::serverHangingUpIsGone_data() {
    QTest::addColumn<QString>("scheme");
    QTest::newRow("rfc2217") << "rfc2217";
    QTest::newRow("tcp") << "tcp";
}

void TestQtPortLayer::serverHangingUpIsGone() {
    QFETCH(QString, scheme);
    DeviceServer server;
    QVERIFY(QFile::link(server.url(qPrintable(scheme)), ports_->filePath("COM6")));
    PortDirectory dir(ports_->path(), noSystemDevices);
    QtPortLayer layer(dir);
    QCOMPARE(layer.sio_open(6), 0);
    QVERIFY(server.accept());
    char buf[16];
    QCOMPARE(layer.sio_read(6, buf, 16), 0);

    // What came before the hang-up is still read; then the port is gone.
    server.send("AB");
    server.peer->disconnectFromHost();
    int failure = 0;
    QCOMPARE(readPort(layer, 6, 3, &failure), QByteArray("AB"));
    QCOMPARE(failure, int(PortGone));
    QCOMPARE(layer.sio_read(6, buf, 16), int(PortGone));
    QCOMPARE(layer.sio_write(6, "abc", 3), int(PortGone));
    QCOMPARE(layer.sio_close(6), 0);
}

void TestQtPortLayer::connectionOverRfc2217() {
    // The console's connection, with its event loop, through a device server.
    DeviceServer server;
    QVERIFY(QFile::link(server.url("rfc2217"), ports_->filePath("COM5")));
    PortDirectory dir(ports_->path(), noSystemDevices);
    QtPortLayer layer(dir);
    SystemTimeBase time;
    QObject owner;
    LentTimer* poll = time.createTimer(&owner);
    cComm comm(layer, time);
    comm.InitObject(poll);

    QList<qint32> list;
    QCOMPARE(comm.GetComPortList(list), 1);
    QCOMPARE(list[0], 5);
    QCOMPARE(comm.OpenComm(5, 9600, 0, 0), 0);
    QVERIFY(server.accept());
    // Start, 9600 8N1, no flow control, DTR on, RTS on.
    const QByteArray opening =
        hex(kClientStart) + hex("fffa2c0100002580fff0 fffa2c0208fff0 fffa2c0301fff0 "
                                "fffa2c0401fff0 fffa2c0501fff0 fffa2c0508fff0 fffa2c050bfff0");
    QCOMPARE(server.receive(opening.size()).toHex(' '), opening.toHex(' '));

    const QByteArray request = hex("01030028000104 02");
    QVERIFY(comm.SendData(request));
    QCOMPARE(server.receive(request.size()), request);

    // A reply in two parts 30 ms apart is one frame; its 0xFF comes doubled.
    QSignalSpy completed(&comm, &cComm::OnComm);
    server.send(hex("0103 02"));
    QTimer::singleShot(30, this, [&] { server.send(hex("ffffffff 79c5")); });
    QVERIFY(completed.wait(5000));
    QCOMPARE(comm.GetData().toHex(' '), hex("010302ffff79c5").toHex(' '));

    // The server hangs up: the connection closes itself and says so.
    QSignalSpy lost(&comm, &cComm::OnLost);
    server.peer->disconnectFromHost();
    QVERIFY(lost.wait(5000));
    QVERIFY(!comm.PortOpen());
    QCOMPARE(lost.size(), 1);
}

void TestQtPortLayer::flushDropsWhatWaits_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("serial (pty)") << "pty";
    QTest::newRow("raw TCP") << "tcp";
    QTest::newRow("RFC 2217") << "rfc2217";
}

void TestQtPortLayer::flushDropsWhatWaits() {
    QFETCH(QString, kind);
    // A late reply waits in the port, unread: a flush drops it, and only
    // what comes after is read.
    Pty pty;
    DeviceServer server;
    if (kind == "pty") {
        QVERIFY(pty.ok());
        QVERIFY(QFile::link(pty.slaveName, ports_->filePath("COM6")));
    } else {
        QVERIFY(QFile::link(server.url(kind.toLatin1().constData()), ports_->filePath("COM6")));
    }
    PortDirectory dir(ports_->path(), noSystemDevices);
    QtPortLayer layer(dir);
    QCOMPARE(layer.sio_open(6), 0);
    const auto send = [&](const QByteArray& bytes) {
        if (kind == "pty")
            pty.writeMaster(bytes);
        else
            server.send(bytes);
    };
    if (kind != "pty") {
        QVERIFY(server.accept());
        if (kind == "rfc2217")
            QCOMPARE(server.receive(15).toHex(' '), hex(kClientStart).toHex(' '));
    }
    const QByteArray late = hex("01 03 02 00 07 F9 86");
    send(late);
    QThread::msleep(200); // in the system's buffers now, not yet read
    QCOMPARE(layer.sio_flush(6), int(PortOk));
    const QByteArray fresh = hex("01 03 02 00 2A 39 9B");
    send(fresh);
    // Qt's serial port reads in its event loop: it runs here as it would.
    QByteArray got;
    const QDeadlineTimer deadline(5000);
    while (got.size() < fresh.size() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        char buf[64];
        const int n = layer.sio_read(6, buf, int(sizeof buf));
        QVERIFY(n >= 0);
        got.append(buf, n);
    }
    QCOMPARE(got.toHex(' '), fresh.toHex(' '));
}

QTEST_GUILESS_MAIN(TestQtPortLayer)
#include "test_qtportlayer.moc"
