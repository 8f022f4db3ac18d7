// The real port layer on pseudo-terminals that the test opens itself.
#include "ccomm.h"
#include "global.h"
#include "portdirectory.h"
#include "qtportlayer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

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

} // namespace

class TestQtPortLayer : public QObject {
    Q_OBJECT
private slots:
    void init();
    void connectionOverALinkedPty();
    void everyTableRateAndModeOpens();
    void opensExclusively();
    void missingOrDanglingPortsDoNotOpen();
    void writeTimeoutsArePerPort();
    void hungUpTerminalIsGone();

private:
    std::unique_ptr<QTemporaryDir> ports_;
};

void TestQtPortLayer::init() {
    ports_ = std::make_unique<QTemporaryDir>();
    QVERIFY(ports_->isValid());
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
    Global::InitTables();
    for (qint16 code : Global::BaudCodes) {
        QCOMPARE(layer.sio_ioctl(1, code, 3), 0);
        QCOMPARE(layer.sio_getbaud(1), Global::CodeToBaud(code));
    }
    // Two stop bits, and each parity (a pty ignores parity, yet accepts it).
    for (int parity : {0, 8, 24, 40, 56})
        QCOMPARE(layer.sio_ioctl(1, 12, parity | 3 | 4), 0);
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

QTEST_GUILESS_MAIN(TestQtPortLayer)
#include "test_qtportlayer.moc"
