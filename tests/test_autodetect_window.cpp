// Auto-detection in the main window, on the fake port layer, in virtual time.
#include "autodetection.h"
#include "consolefixture.h"
#include "framecodec.h"
#include "global.h"
#include "trendwindow.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QTemporaryDir>
#include <QWindow>

namespace {

// A Modbus read, function 03, of five registers from address 0, sent to station 0; the last two
// bytes are the CRC. The answer below it carries ten data bytes, where the second register holds
// station 1 and the fourth holds rate index 5.
const QByteArray kProbe = bytes("00 03 00 00 00 05 84 18");
// Station 1, 9600 bit/s (rate index 5), as a module answers the probe.
const QByteArray kAnswer = bytes("01 03 0A 00 00 00 01 00 00 00 05 00 00 24 77");

// The log's lines after the initial help text.
QStringList logLines(Console& c) {
    // Splitting text that ends in a newline leaves one empty piece at the end, and splitting an
    // empty log gives a single empty piece. Dropping that last piece makes an untouched log an
    // empty list; blank lines further up are kept.
    QStringList lines = c.log().mid(kHelpText.size()).split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// A module on port that answers every probe at rate.
void moduleAt(Console& c, int port, int rate) {
    // Port, rate code and bytes must all match, so a probe at another rate stays unanswered and
    // its attempt times out. The handler replaces any earlier one and holds c by reference, so it
    // must not outlive the Console. kAnswer is the same whatever the rate: a module at 1200 still
    // reports index 5.
    c.sio.onWrite = [&c, port, rate](int p, int code, const QByteArray& written) {
        if (p == port && code == Global::BaudToCode(rate) && written == kProbe)
            c.sio.queueRead(p, kAnswer);
    };
}

// The log of one attempt that ran out (or did not open).
QStringList timedOut(int port, int rate) {
    return {QStringLiteral("开始检测: COM-%1, 波特率 = %2").arg(port).arg(rate),
            QStringLiteral("完成检测: COM-%1, 波特率 = %2, 通讯超时").arg(port).arg(rate)};
}

// The order matters: the expected log is built from this list, so it must follow the order in
// which the scan tries the rates on an open port.
const QList<int> kTried = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 56000};

// hex with its CRC appended.
QByteArray withCrc(const char* hex) {
    return FrameCodec::WithCRC(bytes(hex));
}

} // namespace

class TestAutoDetectWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void startOfAScan();
    void scanThatFindsNothing();
    void answerSelectsPortAndRate_data();
    void answerSelectsPortAndRate();
    void onlyAModulesReplyIsFound_data();
    void onlyAModulesReplyIsFound();
    void firstCommandAfterAScan_data();
    void firstCommandAfterAScan();
    void operatorStartsIt();
    void closingTheWindowStopsTheScan();
    void additionsBesideAScan();
    void trendStraightAfterAScan();

private:
    QTemporaryDir config_;
};

void TestAutoDetectWindow::initTestCase() {
    QVERIFY(config_.isValid());
    // Has to run before anything opens the settings, so that they land in the temporary folder and
    // not in the user's own configuration. config_ is a member because the folder is deleted with
    // it and must last for the whole run.
    qputenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit());
}

void TestAutoDetectWindow::init() {
    // Qt Test calls this before every test function and again for every data row, so a port or
    // rate stored by one case cannot preselect anything in the next.
    storedSettings().clear();
}

void TestAutoDetectWindow::startOfAScan() {
    Console c;
    c.create();
    QVERIFY(c.window->autoDetection().oAC()); // an idle scanner from the start
    // The fields get values first, since blanking could not be told from fields that were empty
    // anyway. The pending command is likewise set to something other than AutoDetect, to show that
    // the click takes it over.
    c.get<QLineEdit>("CH1")->setText("25.3");
    c.get<QLineEdit>("just1")->setText("1.5");
    c.get<QLineEdit>("fhGPRSaddr")->setText("7");
    c.combo("bt")->setCurrentIndex(5);
    c.window->engine().PendingCmd = PendingCode(2);
    c.click("Command1");

    QCOMPARE(c.text("CH1"), QStringLiteral(" "));
    QCOMPARE(c.text("just1"), QStringLiteral(" "));
    QCOMPARE(c.text("fhGPRSaddr"), QStringLiteral(" "));
    QCOMPARE(c.combo("bt")->currentText(), QStringLiteral("不支持"));
    QVERIFY(!c.get<QPushButton>("Command1")->isEnabled());
    QCOMPARE(c.window->engine().PendingCmd, PendingCode::AutoDetect);
    QVERIFY(c.window->Timer1()->Enabled());
    QCOMPARE(c.window->Timer1()->Interval(), 300);
    // The first attempt comes one Timer1 interval after the click: nothing at 299 ms, then the log
    // line and the probe together at 300.
    c.clock.advance(299);
    QVERIFY(logLines(c).isEmpty());
    c.clock.advance(1);
    QCOMPARE(logLines(c), QStringList{QStringLiteral("开始检测: COM-1, 波特率 = 300")});
    QCOMPARE(c.lastWrite(), kProbe);
}

void TestAutoDetectWindow::scanThatFindsNothing() {
    Console c; // ports 1 and 3 open, nothing answers
    c.create();
    c.combo("ComboPort")->setCurrentIndex(1);
    c.combo("Combt")->setCurrentIndex(3);
    c.click("Command1");
    c.clock.advance(60000);

    QStringList expected;
    for (int port = 1; port <= 16; ++port) {
        // An open port is tried at all nine rates, one that does not open is given up after 300.
        // That makes 2 × 9 + 14 = 32 attempts of two lines each, and 65 lines with the closing
        // one.
        if (port == 1 || port == 3) {
            for (int rate : kTried)
                expected += timedOut(port, rate);
        } else {
            expected += timedOut(port, 300);
        }
    }
    expected += QStringLiteral("检测完成!");
    QCOMPARE(logLines(c), expected);
    for (const auto& w : c.sio.writes)
        QCOMPARE(w.bytes, kProbe);
    // The log shows nine attempts on an open port but eight probes go out, so an attempt can be
    // logged as timed out without a write.
    QCOMPARE(c.sio.writes.size(), 16); // eight rates on each of the two ports

    // oAC() was true before the first scan and is false once one has ended, whether or not a
    // module was found.
    QVERIFY(!c.window->autoDetection().oAC());
    QVERIFY(c.get<QPushButton>("Command1")->isEnabled());
    QCOMPARE(c.combo("ComboPort")->currentIndex(), 1); // selections kept
    QCOMPARE(c.combo("Combt")->currentIndex(), 3);
    QVERIFY(!c.window->oComm().PortOpen());
    QVERIFY(c.get<QPushButton>("cmdOpenPort")->isEnabled()); // the panel still shows closed
    QVERIFY(!c.window->Timer1()->Enabled());
    QCOMPARE(c.window->Timer1()->Interval(), 10);
    // The pending command stays AutoDetect after the scan is over, so it cannot serve as a sign
    // that a scan is still running.
    QCOMPARE(c.window->engine().PendingCmd, PendingCode::AutoDetect);
}

void TestAutoDetectWindow::answerSelectsPortAndRate_data() {
    QTest::addColumn<QList<int>>("listed");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("portIndex");
    QTest::addColumn<QString>("rateText");
    // COM4 is third in the list, hence index 2. Its rate of 1200 differs from the 9600 in the
    // answer, which proves that the selected rate is the one that was tried. COM5 has no entry to
    // select, so the port box stays at 0 while the rate is still set.
    QTest::newRow("COM4 at 1200") << QList<int>{1, 3, 4} << 4 << 1200 << 2 << "1200";
    QTest::newRow("unlisted COM5 at 9600") << QList<int>{1, 3, 4} << 5 << 9600 << 0 << "9600";
}

void TestAutoDetectWindow::answerSelectsPortAndRate() {
    QFETCH(QList<int>, listed);
    QFETCH(int, port);
    QFETCH(int, rate);
    QFETCH(int, portIndex);
    QFETCH(QString, rateText);
    Console c;
    // Set before create(), because the window fills its port list from the ports that open at that
    // moment.
    c.sio.openable = QSet<int>(listed.begin(), listed.end());
    c.create();
    c.sio.openable.insert(port); // a port that came after the list was made is still tried
    moduleAt(c, port, rate);
    c.click("Command1");
    c.clock.advance(60000);

    QCOMPARE(c.combo("ComboPort")->currentIndex(), portIndex);
    QCOMPARE(c.combo("Combt")->currentText(), rateText);
    // The answer takes two lines, its heading and the indented hex, so the successful attempt and
    // the closing line make five. Nothing may follow the hit: the scan ends there without trying
    // higher rates or ports.
    const QStringList tail = logLines(c).mid(logLines(c).size() - 5);
    QCOMPARE(
        tail,
        QStringList({QStringLiteral("开始检测: COM-%1, 波特率 = %2").arg(port).arg(rate),
                     QStringLiteral("收到: "), "    " + FrameCodec::GetHEXString(kAnswer),
                     QStringLiteral("完成检测: COM-%1, 波特率 = %2, 通讯正常").arg(port).arg(rate),
                     QStringLiteral("检测完成!")}));
    QVERIFY(c.get<QPushButton>("Command1")->isEnabled());
    QVERIFY(!c.window->autoDetection().oAC());
    // The interval stays at 300 after a hit, whereas a scan that found nothing leaves it at 10.
    QCOMPARE(c.window->Timer1()->Interval(), 300);
    QVERIFY(!c.window->oComm().PortOpen()); // the operator opens it
}

// What comes back on port 1 after each probe: glitch bytes at every rate,
// then, at the module's rate, its answer (one byte a read when it trickles).
// found: the rate selected, "" when nothing may be.
void TestAutoDetectWindow::onlyAModulesReplyIsFound_data() {
    QTest::addColumn<QByteArray>("glitch");
    QTest::addColumn<int>("moduleRate"); // 0: no module
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("trickle");
    QTest::addColumn<QString>("found");
    const QByteArray none;
    QTest::newRow("a glitch byte, no module") << bytes("00") << 0 << none << false << "";
    QTest::newRow("three glitch bytes, no module") << bytes("00 FF 00") << 0 << none << false << "";
    QTest::newRow("a glitch byte before the answer")
        << bytes("00") << 9600 << kAnswer << false << "9600";
    QTest::newRow("three glitch bytes before the answer")
        << bytes("FF 00 FF") << 9600 << kAnswer << false << "9600";
    QTest::newRow("four glitch bytes before the answer")
        << bytes("00 FF 00 FF") << 9600 << kAnswer << false << "";
    QTest::newRow("an exception") << none << 9600 << withCrc("01 83 02") << false << "";
    QTest::newRow("a reply to another read")
        << none << 9600 << withCrc("01 03 02 00 FD") << false << "";
    QTest::newRow("a bad CRC") << none << 9600
                               << bytes("01 03 0A 00 00 00 01 00 00 00 05 00 00 24 78") << false
                               << "";
    // The answer to 4800's probe comes in slowly, past that attempt's end,
    // and is whole only once the port is open at 9600: no rate's answer.
    QTest::newRow("an answer trickling past its attempt") << none << 4800 << kAnswer << true << "";
}

void TestAutoDetectWindow::onlyAModulesReplyIsFound() {
    QFETCH(QByteArray, glitch);
    QFETCH(int, moduleRate);
    QFETCH(QByteArray, answer);
    QFETCH(bool, trickle);
    QFETCH(QString, found);
    Console c;
    c.create();
    c.combo("Combt")->setCurrentText("300");
    c.sio.onWrite = [&](int port, int code, const QByteArray& written) {
        if (port != 1 || written != kProbe)
            return;
        QByteArray back = glitch;
        if (moduleRate && code == Global::BaudToCode(moduleRate))
            back += answer;
        if (trickle) {
            for (const char byte : back)
                c.sio.queueRead(port, QByteArray(1, byte));
        } else if (!back.isEmpty()) {
            c.sio.queueRead(port, back);
        }
    };
    c.click("Command1");
    c.clock.advance(60000);

    const QStringList lines = logLines(c);
    QCOMPARE(lines.last(), QStringLiteral("检测完成!"));
    const QStringList answered = lines.filter(QStringLiteral("通讯正常"));
    if (found.isEmpty()) {
        QVERIFY2(answered.isEmpty(), qPrintable(lines.join(u'\n')));
        QCOMPARE(c.combo("Combt")->currentText(), QStringLiteral("300"));
    } else {
        QCOMPARE(answered,
                 QStringList{QStringLiteral("完成检测: COM-1, 波特率 = %1, 通讯正常").arg(found)});
        QCOMPARE(c.combo("Combt")->currentText(), found);
    }
    // What came and was no module's reply is shown, and said to be none;
    // the scan then goes on to the next rate.
    const int received = int(lines.count(QStringLiteral("收到: ")));
    QCOMPARE(int(lines.count(QStringLiteral("    不是模块的应答, 继续查找"))),
             received - int(answered.size()));
    if (!glitch.isEmpty()) {
        const qsizetype first = lines.indexOf(QStringLiteral("收到: "));
        QCOMPARE(lines.mid(first - 1, 5),
                 QStringList({QStringLiteral("开始检测: COM-1, 波特率 = 300"),
                              QStringLiteral("收到: "), "    " + FrameCodec::GetHEXString(glitch),
                              QStringLiteral("    不是模块的应答, 继续查找"),
                              QStringLiteral("完成检测: COM-1, 波特率 = 300, 通讯超时")}));
        QCOMPARE(lines[first + 4], QStringLiteral("开始检测: COM-1, 波特率 = 600"));
    }
}

void TestAutoDetectWindow::firstCommandAfterAScan_data() {
    QTest::addColumn<bool>("found");
    QTest::newRow("after an answer") << true;
    QTest::newRow("after nothing was found") << false;
}

void TestAutoDetectWindow::firstCommandAfterAScan() {
    QFETCH(bool, found);
    Console c;
    c.create();
    if (found)
        moduleAt(c, 3, 9600);
    c.click("Command1");
    c.clock.advance(60000);
    // Makes sure that the row really had the outcome it is named for before the rest is tested.
    QCOMPARE(c.combo("Combt")->currentText() == "9600", found);

    // From here the replies are queued by hand. Port and rate are set explicitly too, so both rows
    // send the command under the same conditions although only one scan selected anything.
    c.sio.onWrite = nullptr;
    c.combo("ComboPort")->setCurrentText("COM3");
    c.openPort("9600");
    c.get<QLineEdit>("Slaveaddr")->setText("1");
    c.click("Command8");
    QCOMPARE(c.lastWrite(), bytes("01 03 00 28 00 01 04 02"));
    // The data word 00 FD is 253 tenths, shown as 25.3.
    c.sio.queueRead(3, bytes("01 03 02 00 FD 79 C5"));
    c.clock.advance(1000);
    QCOMPARE(c.text("CH1"), QStringLiteral("25.3"));
    QVERIFY(c.log().endsWith(QStringLiteral("接收: \n01 03 02 00 FD 79 C5\n")));
}

void TestAutoDetectWindow::operatorStartsIt() {
    Console c;
    c.create();
    c.window->show();
    c.window->activateWindow();
    // Qt delivers a window's shortcuts only while that window is active, so F5 would be lost
    // without this wait.
    QVERIFY(QTest::qWaitForWindowActive(c.window.get()));
    auto* button = c.get<QPushButton>("Command1");
    auto* action = c.window->findChild<QAction*>("actAutoDetect");
    auto* menu = c.window->findChild<QMenu*>("portPanelMenu");
    QVERIFY(action && menu);
    QCOMPARE(action->text(), QStringLiteral("自动查找 (F5)"));
    QVERIFY(menu->actions().contains(action));

    // Laid out hidden, beyond the port panel's right edge.
    QVERIFY(!button->isVisibleTo(c.window.get()));
    QCOMPARE(button->geometry(), QRect(280, 15, 89, 49));
    QVERIFY(button->x() >= c.get<QGroupBox>("Frame1")->width());

    // True from the start of a scan until another command replaces it, even after the scan has
    // ended.
    auto scanRuns = [&c] { return c.window->engine().PendingCmd == PendingCode::AutoDetect; };
    auto pressF5 = [&c] { QTest::keyClick(c.window.get(), Qt::Key_F5); };
    // Button, menu item and tooltip must agree. offered and refused are not opposites: a mixed
    // state fails both checks.
    auto offered = [&] {
        return button->isEnabled() && action->isEnabled() &&
               action->toolTip() != QStringLiteral("请先关闭串口");
    };
    auto refused = [&] {
        return !button->isEnabled() && !action->isEnabled() &&
               action->toolTip() == QStringLiteral("请先关闭串口");
    };
    QVERIFY(offered());

    // Port open: F5 does nothing, the menu item is greyed.
    c.openPort();
    QVERIFY(refused());
    pressF5();
    // Well past the 300 ms start delay, so a scan wrongly started by F5 would have shown itself.
    c.clock.advance(1000);
    QVERIFY(!scanRuns());
    QVERIFY(c.window->oComm().PortOpen());

    // Closed again: F5 starts a scan; while it runs the item is greyed.
    c.click("cmdClosePort");
    QVERIFY(offered());
    pressF5();
    QVERIFY(scanRuns());
    QVERIFY(refused());
    c.clock.advance(60000);
    QVERIFY(offered());

    // The port panel's context menu, anywhere on the panel, offers the same.
    c.window->engine().PendingCmd = PendingCode(0);
    auto* frame = c.get<QGroupBox>("Frame1");
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10),
                            frame->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(frame, &event);
    // Waits in real time on the event loop, as the virtual clock does not drive the showing of the
    // menu.
    QTRY_VERIFY(menu->isVisible());
    action->trigger();
    menu->close();
    QVERIFY(scanRuns());
    QVERIFY(refused());
}

void TestAutoDetectWindow::closingTheWindowStopsTheScan() {
    Console c;
    c.create();
    c.window->show();
    c.click("Command1");
    c.clock.advance(400); // port 1 at 300 bit/s is waiting for its answer
    QVERIFY(c.window->oComm().PortOpen());
    c.window->close();
    QVERIFY(!c.window->oComm().PortOpen());
    QVERIFY(!c.window->autoDetection().oAC());
    // Counted after the close, which itself closes the port. A timer left running would add port
    // calls during the next minute.
    const qsizetype calls = c.sio.calls.size();
    c.clock.advance(60000);
    QCOMPARE(c.sio.calls.size(), calls);
}

void TestAutoDetectWindow::additionsBesideAScan() {
    // F5 finds the module on COM3; the trend window and calibration wait for
    // the scan, then the trend polls after 打开 with no other button pressed.
    const QByteArray poll = bytes("00 03 00 28 00 08 C5 D5");
    Console c;
    c.create();
    moduleAt(c, 3, 9600);
    // A copy, taken before the handler is replaced below; calling c.sio.onWrite from inside the
    // new handler would make it call itself.
    auto answerProbes = c.sio.onWrite;
    QList<QByteArray> polls;
    c.sio.onWrite = [&](int port, int code, const QByteArray& written) {
        answerProbes(port, code, written);
        if (written == poll) {
            polls.append(written);
            // Eight channels in 16 bytes: 00 FD gives CH1 25.3, and F8 00 in the fourth place is
            // the sensor error value. The answer still counts as one record.
            c.sio.queueRead(port, bytes("01 03 10 00 FD 00 F8 01 05 F8 00 00 FA 00 E3 01 12 "
                                        "00 F5 10 E0"));
        }
    };
    c.window->openTrendWindow();
    TrendWindow* trend = c.window->trendWindow();
    auto* status = trend->findChild<QLabel*>("lblStatus");
    auto* calibrate = c.window->findChild<QAction*>("actCalibrate");
    QVERIFY(calibrate->isEnabled());
    // Started while the port is closed, so the trend has to wait first for the port and then for
    // the scan, giving the reason in its status each time.
    trend->setRunning(true);
    QVERIFY(status->text().endsWith(QStringLiteral("未轮询：串口未打开")));

    c.click("Command1");
    QVERIFY(c.window->autoDetection().Scanning());
    QVERIFY(!calibrate->isEnabled());
    QCOMPARE(calibrate->toolTip(), QStringLiteral("正在自动查找，查找结束后才能校准"));
    QTest::keyClick(c.window.get(), Qt::Key_F7);
    QVERIFY(!c.window->calibrationDialog());
    c.clock.advance(2100); // the trend polls at 2000: the scan has the port
    QVERIFY(status->text().endsWith(QStringLiteral("未轮询：正在自动查找")));
    c.clock.advance(60000);
    QVERIFY(!c.window->autoDetection().Scanning());
    QVERIFY(calibrate->isEnabled());
    QVERIFY(!calibrate->toolTip().contains(QStringLiteral("自动查找")));
    // Sixty seconds cover many trend intervals, yet no poll may have slipped in between the
    // probes.
    QVERIFY(polls.isEmpty());
    QCOMPARE(c.combo("ComboPort")->currentText(), QStringLiteral("COM3"));

    // The scan's own selection of COM3 and 9600 is used as it stands.
    c.click("cmdOpenPort");
    QCOMPARE(c.window->engine().PendingCmd, PendingCode::AutoDetect);
    c.clock.advance(2000); // within one interval
    QCOMPARE(polls.size(), 1);
    c.clock.advance(1000);
    QCOMPARE(trend->recorder().size(), 1);
    QCOMPARE(c.text("CH1"), QStringLiteral("25.3"));
    QCOMPARE(status->text(), QString());
    // A trend poll updates CH1 but must leave the pending command alone, or it would change how an
    // answer to the operator's command is handled.
    QCOMPARE(c.window->engine().PendingCmd, PendingCode::AutoDetect); // still the operator's
}

void TestAutoDetectWindow::trendStraightAfterAScan() {
    // F5 and, as soon as the log says 检测完成!, F6, both as the keyboard
    // sends them to the window: the trend window opens in front with nothing
    // pressed in between, and the keys still reach the window's shortcuts.
    Console c;
    c.create();
    moduleAt(c, 3, 9600);
    c.window->show();
    c.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(c.window.get()));
    QWindow* handle = c.window->windowHandle();
    QTest::keyClick(handle, Qt::Key_F5);
    QVERIFY(c.window->autoDetection().Scanning());
    for (int ms = 0; ms < 60000 && !logLines(c).contains(QStringLiteral("检测完成!")); ms += 10)
        c.clock.advance(10);
    QVERIFY(!c.window->autoDetection().Scanning());
    QCOMPARE(c.combo("ComboPort")->currentText(), QStringLiteral("COM3"));
    // Keyboard focus stays on an enabled control of the window, or on none.
    QWidget* focus = QApplication::focusWidget();
    QVERIFY(!focus || (focus->isEnabled() && focus->window() == c.window.get()));
    QCOMPARE(QApplication::activeWindow(), c.window.get());

    QTest::keyClick(handle, Qt::Key_F6);
    TrendWindow* trend = c.window->trendWindow();
    QVERIFY(trend && trend->isVisible());
    QVERIFY(QTest::qWaitForWindowActive(trend));
    QVERIFY(trend->chart()); // the chart's plugin loaded
    trend->close();
    // Back in the main window, F6 shows it again.
    c.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(c.window.get()));
    QTest::keyClick(handle, Qt::Key_F6);
    QVERIFY(trend->isVisible());
}

QTEST_MAIN(TestAutoDetectWindow)
#include "test_autodetect_window.moc"
