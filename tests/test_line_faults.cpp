// What the window tells the operator when the line fails: a device gone, a
// frame that did not go out, a module that does not answer. Fake layer,
// virtual time.
#include "autodetection.h"
#include "consolefixture.h"

#include <QTemporaryDir>

namespace {

const QByteArray kReadCH1 = bytes("01 03 00 28 00 01 04 02");
const QByteArray kReplyCH1 = bytes("01 03 02 00 FD 79 C5");

bool panelClosed(Console& c) {
    return !c.window->oComm().PortOpen() && c.get<QPushButton>("cmdOpenPort")->isEnabled() &&
           c.get<QComboBox>("ComboPort")->isEnabled() &&
           !c.get<QPushButton>("cmdClosePort")->isEnabled();
}

int count(const QString& log, const QString& line) {
    return int(log.count(line));
}

// A window with port 1 open at station 1 that has just sent 读取CH1.
void readCH1(Console& c) {
    c.create();
    c.get<QLineEdit>("Slaveaddr")->setText("1");
    c.openPort();
    c.click("Command8");
}

} // namespace

class TestLineFaults : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void deviceGone_data();
    void deviceGone();
    void deviceGoneDuringAScan();
    void writeThatTimesOut();
    void noReply_data();
    void noReply();
    void badReplies_data();
    void badReplies();
    void floodBeyondTheBuffer();

private:
    QTemporaryDir config_;
};

void TestLineFaults::initTestCase() {
    QVERIFY(config_.isValid());
    qputenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit());
}

void TestLineFaults::init() {
    storedSettings().clear();
}

void TestLineFaults::deviceGone_data() {
    QTest::addColumn<bool>("onWrite"); // found by a request, else by the poll
    QTest::newRow("found by the poll") << false;
    QTest::newRow("found by a request") << true;
}

void TestLineFaults::deviceGone() {
    QFETCH(bool, onWrite);
    Console c;
    c.create();
    c.get<QLineEdit>("Slaveaddr")->setText("1");
    c.openPort();
    const QString before = c.log();

    c.sio.gone.insert(1); // the adapter is pulled
    if (onWrite)
        c.click("Command8");
    else
        c.clock.advance(50);
    QVERIFY(panelClosed(c));
    QVERIFY(c.get<QPushButton>("Command1")->isEnabled());
    QCOMPARE(c.prompter.texts(), QStringList{QStringLiteral("串口已断开!")});
    QCOMPARE(c.prompter.shown[0].title, QStringLiteral("警告"));
    QString expected = before + QStringLiteral("串口已断开!\n");
    if (onWrite) // nothing left the PC, and the log says so
        expected += QStringLiteral("发送失败: \n01 03 00 28 00 01 04 02\n");
    QCOMPARE(c.log(), expected);
    QVERIFY(c.sio.writes.isEmpty());

    // Told once; nothing more while the device is away, not even 无应答.
    c.clock.advance(5000);
    QCOMPARE(c.prompter.shown.size(), 1);
    QCOMPARE(c.log(), expected);
    c.click("cmdOpenPort"); // still away: the open fails quietly
    QVERIFY(panelClosed(c));
    QCOMPARE(c.prompter.shown.size(), 1);

    // Back again: 打开 works, and so do requests.
    c.sio.gone.remove(1);
    c.click("cmdOpenPort");
    QVERIFY(c.window->oComm().PortOpen());
    c.click("Command8");
    QCOMPARE(c.lastWrite(), kReadCH1);
    c.reply(kReplyCH1);
    QCOMPARE(c.text("CH1"), QStringLiteral("25.3"));
}

void TestLineFaults::deviceGoneDuringAScan() {
    // The scan finds the port gone while it waits on it: it goes on quietly.
    Console c;
    c.create();
    c.click("Command1");
    c.clock.advance(300); // port 1 at 300 bit/s, waiting
    QVERIFY(c.window->oComm().PortOpen());
    c.sio.gone.insert(1);
    c.clock.advance(60000);
    QVERIFY(c.prompter.shown.isEmpty());
    QCOMPARE(count(c.log(), QStringLiteral("串口已断开!")), 0);
    QVERIFY(c.log().endsWith(QStringLiteral("检测完成!\n")));
    QVERIFY(c.get<QPushButton>("Command1")->isEnabled());
    QVERIFY(!c.window->autoDetection().Scanning());
}

void TestLineFaults::writeThatTimesOut() {
    // The device is there but does not take the frame in time: the port stays
    // open, and the log does not claim the frame was sent.
    Console c;
    c.create();
    c.get<QLineEdit>("Slaveaddr")->setText("1");
    c.openPort();
    c.sio.failing["sio_write"] = PortWriteTimeout;
    c.click("Command8");
    QVERIFY(c.log().endsWith(QStringLiteral("发送失败: \n01 03 00 28 00 01 04 02\n")));
    QVERIFY(c.window->oComm().PortOpen());
    QVERIFY(c.prompter.shown.isEmpty());
    c.clock.advance(5000);
    QCOMPARE(count(c.log(), QStringLiteral("无应答")), 0); // nothing went out to answer
}

void TestLineFaults::noReply_data() {
    QTest::addColumn<int>("replyAfterMs"); // -1: never
    QTest::addColumn<int>("noReplyLines");
    QTest::addColumn<QString>("ch1");
    QTest::newRow("never") << -1 << 1 << " ";
    QTest::newRow("in time") << 200 << 0 << "25.3";
    // Given up on, its reply is late: logged, and decoded for no one.
    QTest::newRow("late, decoded for no one") << 1500 << 1 << " ";
}

void TestLineFaults::noReply() {
    QFETCH(int, replyAfterMs);
    QFETCH(int, noReplyLines);
    QFETCH(QString, ch1);
    Console c;
    readCH1(c);
    int now = 0;
    auto until = [&c, &now](int ms) {
        c.clock.advance(ms - now);
        now = ms;
    };
    auto replyAt = [&](int ms) {
        until(ms);
        c.sio.queueRead(1, kReplyCH1);
    };
    if (replyAfterMs >= 0 && replyAfterMs < 999)
        replyAt(replyAfterMs);
    until(999);
    QCOMPARE(count(c.log(), QStringLiteral("无应答")), 0);
    if (replyAfterMs >= 999)
        replyAt(replyAfterMs);
    until(12000);
    QCOMPARE(count(c.log(), QStringLiteral("无应答")), noReplyLines);
    QCOMPARE(c.text("CH1"), ch1);

    // Each request has its own second.
    c.click("Command8");
    c.clock.advance(1000);
    QCOMPARE(count(c.log(), QStringLiteral("无应答")), noReplyLines + 1);
}

// A read of CH1 at 0 ms; the module's bytes arrive in bursts at the given
// times (polls every 50 ms read them).
void TestLineFaults::badReplies_data() {
    QTest::addColumn<QList<int>>("at");
    QTest::addColumn<QStringList>("bursts");
    QTest::addColumn<QString>("ch1");
    QTest::addColumn<int>("crcErrors");
    QTest::newRow("whole") << QList<int>{20} << QStringList{"01 03 02 00 FD 79 C5"} << "25.3" << 0;
    QTest::newRow("noise") << QList<int>{20} << QStringList{"A5 5A 13"} << " " << 1;
    QTest::newRow("one byte") << QList<int>{20} << QStringList{"01"} << " " << 1;
    QTest::newRow("truncated") << QList<int>{20} << QStringList{"01 03 02 00"} << " " << 1;
    QTest::newRow("bad CRC") << QList<int>{20} << QStringList{"01 03 02 00 FD 79 C4"} << " " << 1;
    QTest::newRow("over-long") << QList<int>{20} << QStringList{"01 03 02 00 FD 79 C5 12 34"} << " "
                               << 1;
    // Quiet for less than the quiet time: one frame.
    QTest::newRow("split, 90 ms") << QList<int>{20, 110} << QStringList{"01 03 02", "00 FD 79 C5"}
                                  << "25.3" << 0;
    // Two completions, the second within the 300 ms: taken together.
    QTest::newRow("split, two completions")
        << QList<int>{20, 230} << QStringList{"01 03 02", "00 FD 79 C5"} << "25.3" << 0;
    // The first half is picked up before the rest comes: two blocks, both bad.
    QTest::newRow("split, 500 ms")
        << QList<int>{20, 520} << QStringList{"01 03 02", "00 FD 79 C5"} << " " << 2;
}

void TestLineFaults::badReplies() {
    QFETCH(QList<int>, at);
    QFETCH(QStringList, bursts);
    QFETCH(QString, ch1);
    QFETCH(int, crcErrors);
    Console c;
    readCH1(c);
    qint64 now = 0;
    for (int i = 0; i < at.size(); ++i) {
        c.clock.advance(at[i] - now);
        now = at[i];
        c.sio.queueRead(1, bytes(qPrintable(bursts[i])));
    }
    c.clock.advance(3000);
    QCOMPARE(c.text("CH1"), ch1);
    QCOMPARE(count(c.log(), QStringLiteral("校验错误: ")), crcErrors);
    QCOMPARE(count(c.log(), QStringLiteral("接收: ")), crcErrors ? 0 : 1);
    QCOMPARE(count(c.log(), QStringLiteral("无应答")), 0); // something did come
    QCOMPARE(c.sio.writes.size(), 1);                      // and nothing was sent unasked
    QCOMPARE(c.window->oComm().DataLen(), 0);
}

void TestLineFaults::floodBeyondTheBuffer() {
    // 25,000 bytes without a pause: the connection keeps 20,480 of them, the
    // window logs them as one bad block, and the next reply decodes.
    Console c;
    readCH1(c);
    c.sio.queueRead(1, QByteArray(25000, char(0x55)));
    c.clock.advance(5000);
    QCOMPARE(c.text("CH1"), QStringLiteral(" "));
    const QString bad = QStringLiteral("校验错误: \n");
    const qsizetype from = c.log().indexOf(bad);
    QVERIFY(from >= 0);
    const QString hex = c.log().mid(from + bad.size()).section(u'\n', 0, 0);
    QCOMPARE(hex.size(), 20480 * 3 - 1);
    QCOMPARE(c.window->oComm().DataLen(), 0);

    c.click("Command8");
    c.reply(kReplyCH1);
    QCOMPARE(c.text("CH1"), QStringLiteral("25.3"));
    QCOMPARE(c.sio.writes.size(), 2);
}

QTEST_MAIN(TestLineFaults)
#include "test_line_faults.moc"
