// The main window on the fake port layer, in virtual time.
#include "consolefixture.h"
#include "framecodec.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMenu>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

// hex with its CRC appended.
QByteArray withCrc(const char* hex) {
    return FrameCodec::WithCRC(bytes(hex));
}

QString hexOf(const QByteArray& frame) {
    return FrameCodec::GetHEXString(frame);
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void creation_data();
    void creation();
    void settingsFaults_data();
    void settingsFaults();
    void layout();
    void openAndClose();
    void unsupportedRateLeavesPortClosed();
    void droppedParityLoggedOnce();
    void directionPerPort();
    void closingTheWindowClosesThePort();
    void monitorLog();
    void monitorLogStaysFastWhenLong();

    void readButtons_data();
    void readButtons();
    void stationPrefix_data();
    void stationPrefix();
    void portClosed();
    void decodeTemperature_data();
    void decodeTemperature();
    void pickUpTiming();
    void secondBurstRestartsPickUp();
    void readAll_data();
    void readAll();
    void repliesThatDecodeNothing();
    void repliesToOtherRequests_data();
    void repliesToOtherRequests();
    void lateReplyAnswersNoOne_data();
    void lateReplyAnswersNoOne();
    void heldFramesGoOutInTurn();
    void lateReplyHoldsPollsAndDialogs();
    void repliesDuringAutoDetection();

private:
    // Held as a member so that the folder outlives all the tests; it is deleted with the test
    // object.
    QTemporaryDir config_;
};

// Runs once, before the first test. Where QSettings keeps files under XDG_CONFIG_HOME, this sends
// them to the temporary folder, so the tests neither read nor overwrite the settings of the user
// who runs them.
void TestMainWindow::initTestCase() {
    QVERIFY(config_.isValid());
    qputenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit());
}

// Qt Test calls this before each test and before each data row. Opening a port saves the chosen
// port and rate, so without the clearing one row would start with the choices of the row before.
void TestMainWindow::init() {
    storedSettings().clear();
}

// clang-format off
void TestMainWindow::creation_data() {
    // The stored values are positions in the combo boxes, counted from 0, not port numbers or
    // rates. An invalid QVariant stands for a key that is not in the store at all.
    QTest::addColumn<QList<int>>("ports");
    QTest::addColumn<QVariant>("storedPort");
    QTest::addColumn<QVariant>("storedRate");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<int>("portIndex");
    QTest::addColumn<int>("rateIndex");
    const QVariant none;
    QTest::newRow("first start") << QList<int>{1, 3} << none << none << QStringList{"COM1", "COM3"} << 0 << 0;
    // Position 2 in COM1, COM3, COM4 is COM4.
    QTest::newRow("stored positions") << QList<int>{1, 3, 4} << QVariant("2") << QVariant("5") << QStringList{"COM1", "COM3", "COM4"} << 2 << 5;
    // Position 4 lies past the last of three ports. The window then selects nothing (-1) and does
    // not fall back to the first port, so the operator cannot open a wrong one unnoticed.
    QTest::newRow("stale port position") << QList<int>{1, 3, 4} << QVariant("4") << QVariant("8") << QStringList{"COM1", "COM3", "COM4"} << -1 << 8;
    // Text that is not a decimal number counts as 0, unlike a number outside the list, which gives
    // -1.
    QTest::newRow("not decimal") << QList<int>{3, 12, 100} << QVariant("x2") << QVariant("0x3") << QStringList{"COM3", "COM12", "COM100"} << 0 << 0;
    QTest::newRow("rate outside the list") << QList<int>{1} << QVariant("0") << QVariant("12") << QStringList{"COM1"} << 0 << -1;
    QTest::newRow("no ports") << QList<int>{} << QVariant("1") << QVariant("7") << QStringList{} << -1 << 7;
}
// clang-format on

void TestMainWindow::creation() {
    QFETCH(QList<int>, ports);
    QFETCH(QVariant, storedPort);
    QFETCH(QVariant, storedRate);
    QFETCH(QStringList, items);
    QFETCH(int, portIndex);
    QFETCH(int, rateIndex);
    {
        // The block ends the life of this QSettings object before the window is built, so its
        // values are written out by the time the window reads them.
        QSettings s = storedSettings();
        s.beginGroup("Config");
        if (storedPort.isValid())
            s.setValue("ComPort", storedPort);
        if (storedRate.isValid())
            s.setValue("Baudrate", storedRate);
    }
    Console c;
    // Has to come before create(), which fills the port list from the ports that can be opened.
    c.sio.openable = QSet<int>(ports.begin(), ports.end());
    c.create();

    QStringList shownItems;
    for (int i = 0; i < c.combo("ComboPort")->count(); ++i)
        shownItems.append(c.combo("ComboPort")->itemText(i));
    QCOMPARE(shownItems, items);
    QCOMPARE(c.combo("ComboPort")->currentIndex(), portIndex);
    QCOMPARE(c.combo("Combt")->currentIndex(), rateIndex);
    QCOMPARE(c.combo("StopBit")->currentText(), QStringLiteral("1"));
    QCOMPARE(c.combo("Parity")->currentText(), QStringLiteral("None"));
    QVERIFY(c.get<QPushButton>("cmdOpenPort")->isEnabled());
    QVERIFY(!c.get<QPushButton>("cmdClosePort")->isEnabled());
    if (ports.isEmpty()) {
        QCOMPARE(c.prompter.shown.size(), 1);
        QCOMPARE(c.prompter.shown[0].text, QStringLiteral("未发现串口!"));
        QCOMPARE(c.prompter.shown[0].title, QStringLiteral("警告"));
        QCOMPARE(c.prompter.shown[0].icon, QMessageBox::Information);
        c.click("cmdOpenPort"); // does nothing without a port
        QVERIFY(c.sio.calls.isEmpty());
    } else {
        QVERIFY(c.prompter.shown.isEmpty());
    }
}

// A settings store the window cannot use: it starts with defaults, opens and
// saves (or fails to save) without a word, and starts again.
void TestMainWindow::settingsFaults_data() {
    QTest::addColumn<QString>("fault");
    QTest::newRow("binary junk") << "junk";
    QTest::newRow("huge and negative numbers") << "numbers";
    QTest::newRow("the file is a folder") << "folder";
    QTest::newRow("the folder is a file") << "blocked";
}

// Puts the fault in place where the settings file belongs, then uses the window twice. The asserts
// return from the function when they fail, so the clean-up hangs on a scope guard; otherwise one
// failed row would leave its junk for the next.
void TestMainWindow::settingsFaults() {
    QFETCH(QString, fault);
#ifdef Q_OS_WIN
    QSKIP("the settings live in the registry, not in a file");
#endif
    const QString file = storedSettings().fileName();
    const QString folder = QFileInfo(file).absolutePath();
    // The path may hold a folder or, after a blocked run, a plain file. Each of the two calls
    // removes one kind and does nothing useful on the other.
    QDir(folder).removeRecursively();
    QFile::remove(folder);
    // From the inside out: the settings path if it is a folder, then the parent path if it is a
    // file, then the parent as a folder. The guard is declared before the windows, so it runs
    // after they are gone and cannot pull the store from under them.
    auto cleanUp = qScopeGuard([&] {
        QDir(file).removeRecursively();
        QFile::remove(folder);
        QDir(folder).removeRecursively();
    });
    if (fault == "blocked") {
        // A plain file under the folder's name: no settings file can be created below it, so
        // saving must fail.
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    } else {
        QVERIFY(QDir().mkpath(folder));
        if (fault == "folder") {
            QVERIFY(QDir().mkpath(file));
        } else {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The port number, 20 digits long, does not fit in 64 bits, and the rate position is
            // negative. Both are well-formed entries, so the file parses and the window itself has
            // to cope with the values.
            f.write(fault == "junk" ? QByteArray::fromHex("00ff5b436f6e6669670a01fe3d0a5b5b")
                                    : QByteArray("[Config]\nComPort=99999999999999999999\n"
                                                 "Baudrate=-5\n"));
        }
    }
    // The second run starts from whatever the first one left when it tried to save on opening the
    // port.
    for (int run = 0; run < 2; ++run) {
        Console c;
        c.create();
        QCOMPARE(c.combo("ComboPort")->count(), 2);
        QVERIFY(c.combo("Combt")->currentIndex() >= -1);
        QVERIFY(c.prompter.shown.isEmpty());
        // The position is not the port number: the second entry is port 3, as the check after
        // opening shows.
        c.combo("ComboPort")->setCurrentIndex(1);
        c.openPort("9600");
        QCOMPARE(c.window->oComm().PortNo(), 3);
        c.click("cmdClosePort");
    }
}

// Pins the look of the freshly created window: size, title, fonts, start texts and hidden
// controls.
void TestMainWindow::layout() {
    Console c;
    frmMain& w = c.create();
    QCOMPARE(w.size(), QSize(691, 693));
    QVERIFY(!(w.windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
    const QString product = QStringLiteral("Velkor 热电偶型 调试软件 ");
    QVERIFY(w.windowTitle().startsWith(product));
    // The rest of the title is not compared with a fixed text; it just has to be there and be in
    // upper case, which holds when converting it again changes nothing.
    const QString webAddress = w.windowTitle().mid(product.size());
    QVERIFY(!webAddress.isEmpty());
    QCOMPARE(webAddress, webAddress.toUpper());
    QCOMPARE(c.get<QPlainTextEdit>("txtMonitor")->toPlainText(), kHelpText);
    QCOMPARE(c.text("Slaveaddr"), QStringLiteral("0"));
    QCOMPARE(c.get<QPushButton>("Command12")->geometry(), QRect(27, 264, 111, 25));
    // isVisibleTo() asks whether the widget would appear if the window were shown, so the answer
    // does not depend on the window being on screen. isVisible() would be false for any widget of
    // a hidden window.
    QVERIFY(!c.get<QPushButton>("Command1")->isVisibleTo(&w));
    QVERIFY(!c.get<QWidget>("Frame6")->isVisibleTo(&w));
    // The prompt is text without a list entry behind it: the index stays -1, so an index of 0 or
    // more means that a type was really chosen.
    QCOMPARE(c.combo("Array_type_CH1")->currentText(), QStringLiteral("请选择"));
    QCOMPARE(c.combo("Array_type_CH1")->currentIndex(), -1);
    QCOMPARE(c.combo("bt")->currentIndex(), -1);
    QCOMPARE(c.get<QWidget>("Frame3")->font().pointSizeF(), 10.5);
    QCOMPARE(c.get<QWidget>("Command8")->font().pointSizeF(), 10.5); // from its frame
    QCOMPARE(c.get<QWidget>("Label5")->font().pointSizeF(), 27.75);
    QCOMPARE(c.get<QWidget>("Command59")->font().pointSizeF(), 14.25);
}

// Follows one port from choice to the driver, into the settings, through closing, and into the
// next start.
void TestMainWindow::openAndClose() {
    Console c;
    c.sio.openable = {1, 3, 12};
    c.create();
    QCOMPARE(c.combo("ComboPort")->currentIndex(), 0);
    c.combo("ComboPort")->setCurrentIndex(2);
    c.combo("Combt")->setCurrentText("19200");
    c.combo("StopBit")->setCurrentIndex(1);
    c.combo("Parity")->setCurrentIndex(2);
    c.click("cmdOpenPort");
    QVERIFY(c.window->oComm().PortOpen());
    QVERIFY(c.sio.isOpen(12));
    // The fake layer records what the port was set to, so the combo choices are checked as the
    // codes that arrive there: 19200 as code 13, and the mode as 24 | 3 | 4 = 31.
    QCOMPARE(c.sio.lastBaudCode(12), 13);
    QCOMPARE(c.sio.lastMode(12), 24 | 3 | 4);
    QVERIFY(!c.get<QPushButton>("cmdOpenPort")->isEnabled());
    QVERIFY(!c.combo("ComboPort")->isEnabled());
    QVERIFY(c.get<QPushButton>("cmdClosePort")->isEnabled());
    QVERIFY(!c.get<QPushButton>("Command1")->isEnabled());
    {
        // Read while the port is still open: the choices are saved by opening, not by closing.
        // COM12 is the third port, hence position 2, and 19200 is at position 6.
        QSettings s = storedSettings();
        QCOMPARE(s.value("Config/ComPort").toString(), QStringLiteral("2"));
        QCOMPARE(s.value("Config/Baudrate").toString(), QStringLiteral("6"));
    }
    c.click("cmdClosePort");
    QVERIFY(!c.sio.isOpen(12));
    QVERIFY(c.get<QPushButton>("cmdOpenPort")->isEnabled());
    QVERIFY(!c.get<QPushButton>("cmdClosePort")->isEnabled());
    QVERIFY(c.get<QPushButton>("Command1")->isEnabled());

    // The next start selects the same port and rate again.
    Console again;
    // The same ports as before, because the store holds a position: with another list, position 2
    // would name another port.
    again.sio.openable = {1, 3, 12};
    again.create();
    QCOMPARE(again.combo("ComboPort")->currentText(), QStringLiteral("COM12"));
    QCOMPARE(again.combo("Combt")->currentText(), QStringLiteral("19200"));
}

// A port whose device has no parity bit (a pseudo-terminal) opens without
// the parity chosen; the log says so at the first open only.
void TestMainWindow::droppedParityLoggedOnce() {
    Console c;
    c.sio.withoutParity = {1};
    c.create();
    c.combo("Parity")->setCurrentIndex(2);
    c.openPort();
    c.click("cmdClosePort");
    c.combo("Parity")->setCurrentIndex(1);
    c.openPort();
    QCOMPARE(c.get<QPlainTextEdit>("txtMonitor")->toPlainText(),
             kHelpText + QStringLiteral("COM1: 伪终端没有校验位, 已按无校验打开\n"));
}

// The list offers 43000, but the port cannot be opened at that rate. The open fails without a
// message, and the panel stays ready for another try.
void TestMainWindow::unsupportedRateLeavesPortClosed() {
    Console c;
    c.create();
    c.combo("Combt")->setCurrentText("43000");
    c.click("cmdOpenPort");
    QVERIFY(!c.window->oComm().PortOpen());
    QVERIFY(c.prompter.shown.isEmpty());
    QVERIFY(c.get<QPushButton>("cmdOpenPort")->isEnabled());
    // Differs from the state after cmdClosePort, where openAndClose finds Command1 enabled: here
    // cmdOpenPort is enabled and Command1 is not.
    QVERIFY(!c.get<QPushButton>("Command1")->isEnabled());
    Console again;
    // The choice was saved although the open failed, so the next start shows 43000 again.
    again.create();
    QCOMPARE(again.combo("Combt")->currentText(), QStringLiteral("43000"));
}

void TestMainWindow::directionPerPort() {
    // Each port's RS-485 direction is chosen in the port panel's menu, kept
    // in the settings, and set up at the port's open in place of RTS on.
    auto c = std::make_unique<Console>();
    c->create();
    QMenu* menu = c->window->findChild<QMenu*>("directionMenu");
    QVERIFY(menu &&
            c->window->findChild<QMenu*>("portPanelMenu")->actions().contains(menu->menuAction()));
    QCOMPARE(menu->accessibleName(), QStringLiteral("RS-485 方向"));
    const auto action = [&c](const char* name) {
        return c->window->findChild<QAction*>(QString::fromLatin1(name));
    };
    c->combo("ComboPort")->setCurrentText("COM3");
    action("actDirectionRts")->trigger();
    QCOMPARE(storedSettings().value("RS485/COM3").toString(), QStringLiteral("rts"));
    c->combo("ComboPort")->setCurrentText("COM1");
    QVERIFY(action("actDirectionAdapter")->isChecked());
    c->combo("ComboPort")->setCurrentText("COM3");
    QVERIFY(action("actDirectionRts")->isChecked());

    c->openPort();
    QVERIFY(c->sio.calls.contains("sio_direction(3,2)"));
    QVERIFY(!c->sio.calls.contains("sio_RTS(3,1)"));
    QVERIFY2(
        c->log().endsWith(QStringLiteral(
            "COM3: 由本程序切换 RTS, 发送时为高, 发送器空后释放; 发送前等待 0 ms, 发送后等待 0 "
            "ms\n")),
        qPrintable(c->log()));
    // The choice waits while the port is open.
    QVERIFY(!menu->menuAction()->isEnabled());
    c->click("cmdClosePort");
    QVERIFY(menu->menuAction()->isEnabled());

    // A device without an RTS line: the port stays closed, and says why.
    c->sio.directions[3].refusal = DirectionReport::Refusal::NoRtsLine;
    c->sio.directions[3].call = DirectionReport::Call::LowerRts;
    c->click("cmdOpenPort");
    QVERIFY(!c->window->oComm().PortOpen());
    QCOMPARE(c->prompter.texts().size(), 1);
    QVERIFY2(c->prompter.texts()[0].startsWith(QStringLiteral("COM3 没有可切换的 RTS 线")) &&
                 c->prompter.texts()[0].endsWith(QStringLiteral("串口未打开, 未发送任何数据。")),
             qPrintable(c->prompter.texts()[0]));
    QVERIFY(c->sio.writes.isEmpty());

    // A new window finds the choice again; back to the adapter, the key goes.
    c = std::make_unique<Console>();
    c->create();
    c->combo("ComboPort")->setCurrentText("COM3");
    QVERIFY(action("actDirectionRts")->isChecked());
    c->openPort();
    QVERIFY(c->sio.calls.contains("sio_direction(3,2)"));
    c->click("cmdClosePort");

    // The delays, asked for while the port is closed and kept with the mode;
    // text that is no pair of delays changes nothing and says so.
    c->prompter.textAnswer = QStringLiteral("abc");
    action("actDirectionDelays")->trigger();
    QCOMPARE(c->prompter.shown.size(), 1);
    QCOMPARE(storedSettings().value("RS485/COM3").toString(), QStringLiteral("rts"));
    c->prompter.textAnswer = QStringLiteral("2, 1");
    action("actDirectionDelays")->trigger();
    QCOMPARE(storedSettings().value("RS485/COM3").toString(), QStringLiteral("rts 2,1"));
    action("actDirectionRtsLow")->trigger();
    QCOMPARE(storedSettings().value("RS485/COM3").toString(), QStringLiteral("rts-low 2,1"));
    c->openPort();
    QVERIFY2(c->log().contains(QStringLiteral("发送前等待 2 ms, 发送后等待 1 ms")),
             qPrintable(c->log()));
    c->click("cmdClosePort");

    action("actDirectionAdapter")->trigger();
    QVERIFY(!storedSettings().contains("RS485/COM3"));
    QVERIFY(!action("actDirectionDelays")->isEnabled());
}

// The check runs while the Console is still in scope, so close() itself has to release the port;
// it may not wait for the destructors.
void TestMainWindow::closingTheWindowClosesThePort() {
    Console c;
    c.create();
    c.openPort();
    QVERIFY(c.sio.isOpen(1));
    c.window->close();
    QVERIFY(!c.sio.isOpen(1));
}

void TestMainWindow::monitorLog() {
    Console c;
    frmMain& w = c.create();
    // Each entry gets one line break at its end, and a CR LF inside it becomes a single break. The
    // empty entry adds just its own break, which is why the expected text ends in two.
    w.AppendMonitor(QStringLiteral("发送: \r\n01 02"));
    w.AppendMonitor(QString());
    QCOMPARE(c.log(), kHelpText + QStringLiteral("发送: \n01 02\n\n"));
    // Clearing leaves one space, not an empty log, and the next entry follows it on the same line:
    // " x".
    c.click("Command23");
    QCOMPARE(c.log(), QStringLiteral(" "));
    w.AppendMonitor(QStringLiteral("x"));
    QCOMPARE(c.log(), QStringLiteral(" x\n"));
    // Entries go to the end also after the operator typed somewhere else.
    auto* monitor = c.get<QPlainTextEdit>("txtMonitor");
    // Puts the cursor at the very start, so the typed text lands before the space. An append at
    // the cursor would then put "y" in the middle of the log.
    QTextCursor start(monitor->document());
    monitor->setTextCursor(start);
    QTest::keyClicks(monitor, "typed");
    w.AppendMonitor(QStringLiteral("y"));
    QCOMPARE(c.log(), QStringLiteral("typed x\ny\n"));
    // Appending also takes the cursor to the end, away from where the operator was typing.
    QCOMPARE(monitor->textCursor().position(), c.log().size());
    // The log only grows until CLR: undo cannot take the program's entries back.
    QTest::keyClick(monitor, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(c.log(), QStringLiteral("typed x\ny\n"));
    QVERIFY(!monitor->document()->isUndoAvailable());
}

// Compares the time for the first 1,000 entries with that for the last 1,000 of 100,000. Unlike
// the timing tests below, it measures real time, since the virtual clock does not show what an
// append costs.
void TestMainWindow::monitorLogStaysFastWhenLong() {
    Console c;
    frmMain& w = c.create();
    // Shown, so that the cost of updating a visible log can count as well.
    w.show();
    const QString entry = QStringLiteral("接收: \r\n01 03 02 00 FD 79 C5");
    auto timeOf1000 = [&] {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < 1000; ++i)
            w.AppendMonitor(entry);
        return t.elapsed();
    };
    const qint64 early = timeOf1000();
    // 98 rounds after the first bring the log to 99,000 entries before the last measurement.
    for (int i = 0; i < 98; ++i)
        timeOf1000();
    const qint64 late = timeOf1000(); // entries 99,001 to 100,000
    // Appending must not grow with the log (a rewrite per entry would be
    // hundreds of times slower by now); generous bound for a noisy machine.
    QVERIFY2(
        late < 10 * early + 200,
        qPrintable(QStringLiteral("first 1000: %1 ms, last 1000: %2 ms").arg(early).arg(late)));
    QVERIFY(c.log().endsWith(QStringLiteral("接收: \n01 03 02 00 FD 79 C5\n")));
}

// clang-format off
void TestMainWindow::readButtons_data() {
    // A request is station, function 03, first register, register count (two bytes each, high byte
    // first) and the CRC, low byte first. CH1 to CH8 are registers 0x28 to 0x2F. The codes do not
    // run on with the channels: 2 to 5, then 11 to 14; and the buttons for CH5 to CH8 count down
    // from Command31 to Command28.
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("CH1") << "Command8" << "CH1" << 2 << bytes("01 03 00 28 00 01 04 02");
    QTest::newRow("CH2") << "Command9" << "CH2" << 3 << bytes("01 03 00 29 00 01 55 C2");
    QTest::newRow("CH3") << "Command10" << "CH3" << 4 << bytes("01 03 00 2A 00 01 A5 C2");
    QTest::newRow("CH4") << "Command11" << "CH4" << 5 << bytes("01 03 00 2B 00 01 F4 02");
    QTest::newRow("CH5") << "Command31" << "CH5" << 11 << bytes("01 03 00 2C 00 01 45 C3");
    QTest::newRow("CH6") << "Command30" << "CH6" << 12 << bytes("01 03 00 2D 00 01 14 03");
    QTest::newRow("CH7") << "Command29" << "CH7" << 13 << bytes("01 03 00 2E 00 01 E4 03");
    QTest::newRow("CH8") << "Command28" << "CH8" << 14 << bytes("01 03 00 2F 00 01 B5 C3");
    // One request for all eight registers, 0x28 to 0x2F. It goes to station 0 although the test
    // enters 1.
    QTest::newRow("all, whatever the station") << "Command12" << "CH5" << 6 << bytes("00 03 00 28 00 08 C5 D5");
}
// clang-format on

void TestMainWindow::readButtons() {
    QFETCH(QString, button);
    QFETCH(QString, box);
    QFETCH(int, code);
    QFETCH(QByteArray, frame);
    Console c;
    c.create();
    c.openPort();
    c.get<QLineEdit>("Slaveaddr")->setText("1");
    // A known old value, so that the blank found below must come from the click and not from the
    // start state.
    c.get<QLineEdit>(qPrintable(box))->setText("old");
    c.click(qPrintable(button));
    QCOMPARE(c.lastWrite(), frame);
    // The reply does not say which register it answers, so this code has to be set for the decoder
    // to pick the right box.
    QCOMPARE(c.window->engine().PendingCmd, PendingCode(code));
    QCOMPARE(c.text(qPrintable(box)), QStringLiteral(" "));
    QVERIFY(c.log().endsWith(QStringLiteral("发送: \n") +
                             QString::fromLatin1(frame.toHex(' ').toUpper()) + u'\n'));
}

// clang-format off
void TestMainWindow::stationPrefix_data() {
    // The text is read as a number, rounded with halves going to the even neighbour, and must then
    // lie in 0 to 255. The range check has to come before narrowing to a byte: cut to 8 bits, 256
    // would become 0x00 and -1 would become 0xFF, both valid stations.
    QTest::addColumn<QString>("station");
    QTest::addColumn<int>("byte"); // -1: refused
    QTest::newRow("0") << "0" << 0x00;
    QTest::newRow("1") << "1" << 0x01;
    QTest::newRow("17") << "17" << 0x11;
    QTest::newRow("255") << "255" << 0xFF;
    QTest::newRow("2.5 rounds to even") << "2.5" << 0x02;
    QTest::newRow("3.5 rounds to even") << " 3.5 " << 0x04;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("space") << " " << -1;
    QTest::newRow("not a number") << "abc" << -1;
    QTest::newRow("256 would be a broadcast") << "256" << -1;
    QTest::newRow("-1 would be station 255") << "-1" << -1;
    QTest::newRow("beyond 32 bits") << "99999999999" << -1;
}
// clang-format on

void TestMainWindow::stationPrefix() {
    QFETCH(QString, station);
    QFETCH(int, byte);
    Console c;
    c.create();
    c.openPort();
    c.get<QLineEdit>("Slaveaddr")->setText(station);
    c.click("Command8");
    // The button's own steps run in any case.
    QCOMPARE(c.window->engine().PendingCmd, PendingCode(2));
    // The box is blanked even if the station is refused, so an old reading cannot pass for the
    // answer to this click.
    QCOMPARE(c.text("CH1"), QStringLiteral(" "));
    if (byte < 0) {
        QVERIFY(c.sio.writes.isEmpty());
        QCOMPARE(c.prompter.texts(), QStringList{QStringLiteral("站地址必须是0到255之间的整数!")});
    } else {
        QCOMPARE(c.sio.writes.size(), 1);
        // Both sides are made unsigned: where char is signed, the byte 0xFF would otherwise
        // compare as -1 with 255.
        QCOMPARE(quint8(c.lastWrite()[0]), quint8(byte));
        QVERIFY(c.prompter.shown.isEmpty());
    }
}

// A click without an open port gives a message and sends nothing, yet it still sets the code and
// blanks the box. The log stays as it was, since nothing went out.
void TestMainWindow::portClosed() {
    Console c;
    c.create();
    c.get<QLineEdit>("CH3")->setText("12");
    c.click("Command10");
    QCOMPARE(c.prompter.texts(), QStringList{QStringLiteral("串口未打开!")});
    QCOMPARE(c.prompter.shown[0].icon, QMessageBox::Information);
    QCOMPARE(c.window->engine().PendingCmd, PendingCode(4));
    QCOMPARE(c.text("CH3"), QStringLiteral(" "));
    QVERIFY(c.sio.writes.isEmpty());
    QCOMPARE(c.log(), kHelpText);
}

// clang-format off
void TestMainWindow::decodeTemperature_data() {
    // The register is a signed 16-bit number, high byte first, in tenths of a degree: 00 FD is
    // 253, shown as 25.3, and FF 80 is -128, shown as -12.8. A zero after the point is dropped, so
    // 250 shows as 25.
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("shown");
    QTest::newRow("00 FD") << bytes("01 03 02 00 FD 79 C5") << "25.3";
    QTest::newRow("00 FA") << bytes("01 03 02 00 FA 38 07") << "25";
    QTest::newRow("00 05") << bytes("01 03 02 00 05 78 47") << "0.5";
    QTest::newRow("FF FB") << bytes("01 03 02 FF FB B8 37") << "-0.5";
    QTest::newRow("FF 80") << bytes("01 03 02 FF 80 F8 14") << "-12.8";
    QTest::newRow("7F FF") << bytes("01 03 02 7F FF D8 34") << "3276.7";
    QTest::newRow("80 00") << bytes("01 03 02 80 00 D9 84") << "-3276.8";
    // F8 00 would be -2048, or -204.8, but is taken as the error mark. The next row, one step
    // below at -2049, is an ordinary value again, so the test must be for exactly this number.
    QTest::newRow("F8 00 error value") << bytes("01 03 02 F8 00 FB 84") << "错误";
    QTest::newRow("F7 FF") << bytes("01 03 02 F7 FF BE 34") << "-204.9";
    QTest::newRow("00 00") << bytes("01 03 02 00 00 B8 44") << "0";
}
// clang-format on

void TestMainWindow::decodeTemperature() {
    QFETCH(QByteArray, reply);
    QFETCH(QString, shown);
    Console c;
    c.create();
    c.openPort();
    c.get<QLineEdit>("Slaveaddr")->setText("1");
    c.click("Command8");
    c.reply(reply);
    QCOMPARE(c.text("CH1"), shown);
    QVERIFY(c.log().endsWith(QStringLiteral("接收: \n") +
                             QString::fromLatin1(reply.toHex(' ').toUpper()) + u'\n'));
    // A second valid reply is decoded under the same code again.
    c.reply(bytes("01 03 02 00 05 78 47"));
    QCOMPARE(c.text("CH1"), QStringLiteral("0.5"));
}

void TestMainWindow::pickUpTiming() {
    Console c;
    c.create();
    c.openPort();
    c.click("Command8");
    // Polls every 50 ms from the open; the reply arrives in two bursts.
    c.sio.queueRead(1, bytes("01 03 02"));
    // The poll at 50 ms reads the first burst and the one at 100 ms finds nothing. A single empty
    // poll does not end the reply.
    c.clock.advance(100);
    c.sio.queueRead(1, bytes("00 FD 79 C5"));
    c.clock.advance(50); // last bytes read by this poll
    // 100 ms of quiet (the third empty poll, at +150) and then 300 ms: 450 ms.
    c.clock.advance(440);
    // 590 ms after the open. The last bytes were read at 150 ms, the third empty poll came at 300
    // ms, and the pick-up is due at 600 ms.
    QCOMPARE(c.text("CH1"), QStringLiteral(" "));
    c.clock.advance(10);
    QCOMPARE(c.text("CH1"), QStringLiteral("25.3"));
}

void TestMainWindow::secondBurstRestartsPickUp() {
    // A completion while the 300 ms run starts them afresh: the reply is
    // taken 300 ms after the last completion, whole.
    Console c;
    c.create();
    c.openPort();
    c.click("Command8");
    c.sio.queueRead(1, bytes("01 03 02")); // read at 50 ms, complete at 200 ms
    c.clock.advance(250);
    c.sio.queueRead(1, bytes("00 FD 79 C5")); // read at 300 ms, complete at 450 ms
    c.clock.advance(490);
    // 740 ms now. Had the first completion's 300 ms run on, three bytes would have been taken at
    // 500 ms and the rest later, and neither part has a valid CRC. The completion at 450 ms moves
    // the pick-up to 750 ms.
    QCOMPARE(c.text("CH1"), QStringLiteral(" ")); // not at 500 ms
    c.clock.advance(10);
    QCOMPARE(c.text("CH1"), QStringLiteral("25.3"));
}

// clang-format off
void TestMainWindow::readAll_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("shown");
    const QString blank = QStringLiteral(" ");
    QTest::newRow("eight registers") << bytes("00 03 10 00 FD FF 80 00 00 F8 00 00 05 FF FB 7F FF 80 00 8C 0C") << QStringList{"25.3", "-12.8", "0", "错误", "0.5", "-0.5", "3276.7", "-3276.8"};
    // Two registers where eight were asked: no reply to the read, nothing shown.
    QTest::newRow("short reply") << bytes("00 03 04 00 FD 00 FA FB 40") << QStringList(8, blank);
    // A Modbus exception decodes nothing, not even its CRC bytes as a value.
    QTest::newRow("exception reply") << bytes("00 83 02 91 31") << QStringList(8, blank);
}
// clang-format on

void TestMainWindow::readAll() {
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, shown);
    Console c;
    c.create();
    c.openPort();
    // A station other than 0, to show that the request for all channels ignores the box: the frame
    // below still starts with 00.
    c.get<QLineEdit>("Slaveaddr")->setText("7");
    // All eight boxes are filled first, so a channel that the reply does not cover must have been
    // blanked by the click.
    for (const char* box : {"CH1", "CH2", "CH3", "CH4", "CH5", "CH6", "CH7", "CH8"})
        c.get<QLineEdit>(box)->setText("old");
    c.click("Command12");
    QCOMPARE(c.lastWrite(), bytes("00 03 00 28 00 08 C5 D5"));
    c.reply(reply);
    QStringList got;
    for (const char* box : {"CH1", "CH2", "CH3", "CH4", "CH5", "CH6", "CH7", "CH8"})
        got.append(c.text(box));
    QCOMPARE(got, shown);
    QVERIFY(c.log().endsWith(QString::fromLatin1(reply.toHex(' ').toUpper()) + u'\n'));
}

void TestMainWindow::repliesThatDecodeNothing() {
    Console c;
    c.create();
    c.openPort();
    c.get<QLineEdit>("Slaveaddr")->setText("1");
    c.click("Command8");
    // Taken after the click, so the entry for the request is already in it and the comparison
    // covers just the two bad replies.
    const QString logBefore = c.log();
    c.reply(bytes("01 03 02 00 FD 79 C4")); // one CRC byte wrong
    c.reply(bytes("01"));                   // too short
    // Still the blank from the click: a bad block does not touch the box.
    QCOMPARE(c.text("CH1"), QStringLiteral(" "));
    // Nothing decoded, and the operator sees what came.
    QCOMPARE(c.log(), logBefore + QStringLiteral("校验错误: \n01 03 02 00 FD 79 C4\n"
                                                 "校验错误: \n01\n"));
    // Bad replies leave the code in place, so a good one that follows is still decoded for CH1.
    QCOMPARE(c.window->engine().PendingCmd, PendingCode(2));

    // After a write (code 0) a reply is only logged.
    c.window->engine().PendingCmd = PendingCode::Write;
    // The same frame gives 25.3 under code 2. Its CRC is right, so the code alone decides that it
    // is logged and not decoded.
    c.reply(bytes("01 03 02 00 FD 79 C5"));
    QCOMPARE(c.text("CH1"), QStringLiteral(" "));
    QVERIFY(c.log().endsWith(QStringLiteral("接收: \n01 03 02 00 FD 79 C5\n")));
}

// CRC-valid bytes that are no reply to the read of CH1 that went out: shown
// in the log as received, and decoded into no box.
// clang-format off
void TestMainWindow::repliesToOtherRequests_data() {
    QTest::addColumn<QString>("station");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("decoded"); // handed to the panels
    QTest::newRow("its own reply") << "1" << withCrc("01 03 02 00 FD") << "25.3" << true;
    QTest::newRow("station 0 answering station 1's read") << "1" << withCrc("00 03 02 00 FD") << " " << false;
    QTest::newRow("station 2's reply") << "1" << withCrc("02 03 02 00 FD") << " " << false;
    QTest::newRow("another function's reply") << "1" << withCrc("01 04 02 00 FD") << " " << false;
    QTest::newRow("two registers for one") << "1" << withCrc("01 03 04 00 FD 00 FA") << " " << false;
    QTest::newRow("a byte count that lies") << "1" << withCrc("01 03 04 00 FD") << " " << false;
    QTest::newRow("a write's reply") << "1" << withCrc("01 06 00 28 00 FD") << " " << false;
    QTest::newRow("the request's own bytes") << "1" << bytes("01 03 00 28 00 01 04 02") << " " << false;
    // The module refuses: the panels see it and find no register in it.
    QTest::newRow("its exception") << "1" << withCrc("01 83 02") << " " << true;
    QTest::newRow("another station's exception") << "1" << withCrc("02 83 02") << " " << false;
    // At station 0 whichever module answers does so with its own address.
    QTest::newRow("station 7 answering station 0's read") << "0" << withCrc("07 03 02 00 FD") << "25.3" << true;
    QTest::newRow("station 0's read, two registers") << "0" << withCrc("07 03 04 00 FD 00 FA") << " " << false;
}
// clang-format on

void TestMainWindow::repliesToOtherRequests() {
    QFETCH(QString, station);
    QFETCH(QByteArray, reply);
    QFETCH(QString, shown);
    QFETCH(bool, decoded);
    Console c;
    c.create();
    c.openPort();
    c.get<QLineEdit>("Slaveaddr")->setText(station);
    QSignalSpy decodes(&c.window->engine(), &RequestEngine::decode);
    c.click("Command8");
    c.reply(reply);
    QCOMPARE(c.text("CH1"), shown);
    QCOMPARE(decodes.size(), decoded ? 1 : 0);
    QVERIFY(c.log().endsWith(QStringLiteral("接收: \n") + hexOf(reply) + u'\n'));
    // The line is free again for the next read, answered properly.
    c.click("Command8");
    c.reply(station == "0" ? withCrc("07 03 02 00 05") : withCrc("01 03 02 00 05"));
    QCOMPARE(c.text("CH1"), QStringLiteral("0.5"));
}

// A read given up on ("无应答" after a second), its reply coming late, and
// the operator's next read pressed meanwhile: the late bytes are logged as
// late and decoded for no one; the next read goes out once the line has been
// quiet for a second, and shows its own reply. Times from the first press.
// clang-format off
void TestMainWindow::lateReplyAnswersNoOne_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QByteArray>("late");
    QTest::addColumn<int>("lateAt"); // -1: it never comes
    QTest::addColumn<QString>("next");
    QTest::addColumn<int>("pressAt");
    QTest::addColumn<QByteArray>("nextFrame");
    QTest::addColumn<QByteArray>("nextReply");
    QTest::addColumn<int>("sentAt"); // -1: a second after the late bytes were read
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QStringList>("shown");
    const QByteArray ch3 = withCrc("01 03 02 00 FD");
    const QByteArray readCh4 = bytes("01 03 00 2B 00 01 F4 02");
    const QByteArray ch4 = withCrc("01 03 02 00 05");
    const QStringList ch3ch4{"CH3", "CH4"};
    QTest::newRow("CH3 late, CH4 pressed before it came") << "Command10" << ch3 << 1200 << "Command11" << 1100 << readCh4 << ch4 << -1 << ch3ch4 << QStringList{" ", "0.5"};
    QTest::newRow("CH3 late, CH4 pressed after it came") << "Command10" << ch3 << 1200 << "Command11" << 1700 << readCh4 << ch4 << -1 << ch3ch4 << QStringList{" ", "0.5"};
    QTest::newRow("CH3 late near the quiet's end") << "Command10" << ch3 << 1900 << "Command11" << 1100 << readCh4 << ch4 << -1 << ch3ch4 << QStringList{" ", "0.5"};
    // Eight registers each: the temperatures would fit the offsets' boxes.
    QTest::newRow("temperatures late, then the offsets")
        << "Command12" << withCrc("01 03 10 00 FD FF 80 00 00 F8 00 00 05 FF FB 7F FF 80 00") << 1200
        << "Command22" << 1100 << bytes("01 03 01 F4 00 08 04 02")
        << withCrc("01 03 10 00 0A 00 00 00 00 00 00 00 00 00 00 00 00 FF FB") << -1
        << QStringList{"just1", "just2", "just8", "CH1"} << QStringList{"1", "0", "-0.5", " "};
    QTest::newRow("CH3 never answered, CH4 pressed in the quiet") << "Command10" << QByteArray() << -1 << "Command11" << 1100 << readCh4 << ch4 << 2000 << ch3ch4 << QStringList{" ", "0.5"};
    QTest::newRow("CH3 never answered, CH4 pressed after the quiet") << "Command10" << QByteArray() << -1 << "Command11" << 2100 << readCh4 << ch4 << 2100 << ch3ch4 << QStringList{" ", "0.5"};
}
// clang-format on

void TestMainWindow::lateReplyAnswersNoOne() {
    QFETCH(QString, first);
    QFETCH(QByteArray, late);
    QFETCH(int, lateAt);
    QFETCH(QString, next);
    QFETCH(int, pressAt);
    QFETCH(QByteArray, nextFrame);
    QFETCH(QByteArray, nextReply);
    QFETCH(int, sentAt);
    QFETCH(QStringList, boxes);
    QFETCH(QStringList, shown);
    Console c;
    c.create();
    c.openPort();
    c.get<QLineEdit>("Slaveaddr")->setText("1");
    QList<qint64> nextSent;
    c.sio.onWrite = [&](int port, int, const QByteArray& written) {
        if (written == nextFrame) {
            nextSent.append(c.clock.now());
            c.sio.queueRead(port, nextReply);
        }
    };
    // The late bytes are read by the first poll of the connection after lateAt.
    const qint64 lateRead = (lateAt / 50 + 1) * 50;
    const qint64 start = c.clock.now();
    c.click(qPrintable(first));
    auto until = [&](qint64 at) { c.clock.advance(start + at - c.clock.now()); };
    auto press = [&] {
        until(pressAt);
        c.click(qPrintable(next));
    };
    auto arrive = [&] {
        until(lateAt);
        c.sio.queueRead(1, late);
    };
    if (lateAt >= 0 && lateAt < pressAt) {
        arrive();
        press();
    } else {
        press();
        if (lateAt >= 0)
            arrive();
    }
    until(6000);

    const QString log = c.log();
    QCOMPARE(log.count(QStringLiteral("无应答")), 1);
    QCOMPARE(nextSent.size(), 1);
    QCOMPARE(nextSent[0] - start, sentAt >= 0 ? qint64(sentAt) : lateRead + 1000);
    // Pressed while the line owed the late reply: the operator is told it waits.
    QCOMPARE(log.contains(QStringLiteral("等待迟到的应答过去, 稍后发送")),
             pressAt < 2000 || lateAt >= 0);
    if (!late.isEmpty()) {
        QVERIFY2(log.contains(QStringLiteral("迟到应答: \n") + hexOf(late) + u'\n'),
                 qPrintable(log));
        QVERIFY2(!log.contains(QStringLiteral("接收: \n") + hexOf(late)), qPrintable(log));
    }
    QVERIFY2(log.endsWith(QStringLiteral("发送: \n") + hexOf(nextFrame) +
                          QStringLiteral("\n接收: \n") + hexOf(nextReply) + u'\n'),
             qPrintable(log));
    QStringList got;
    for (const QString& box : boxes)
        got.append(c.text(qPrintable(box)));
    QCOMPARE(got, shown);
}

void TestMainWindow::heldFramesGoOutInTurn() {
    // Two reads pressed while the line owes a late reply: each goes out in
    // turn, after the reply to the one before, and fills its own box.
    const QByteArray readCh4 = bytes("01 03 00 2B 00 01 F4 02");
    const QByteArray readCh5 = bytes("01 03 00 2C 00 01 45 C3");
    Console c;
    c.create();
    c.openPort();
    c.get<QLineEdit>("Slaveaddr")->setText("1");
    QList<std::pair<qint64, QByteArray>> sent;
    c.sio.onWrite = [&](int port, int, const QByteArray& written) {
        sent.append({c.clock.now(), written});
        if (written == readCh4)
            c.sio.queueRead(port, withCrc("01 03 02 00 05")); // 0.5
        else if (written == readCh5)
            c.sio.queueRead(port, withCrc("01 03 02 00 FD")); // 25.3
    };
    c.click("Command10"); // CH3: never answered
    c.clock.advance(1100);
    c.click("Command11");
    c.clock.advance(100);
    c.click("Command31");
    QCOMPARE(sent.size(), 1);
    c.clock.advance(3000);
    QCOMPARE(sent.size(), 3);
    QCOMPARE(sent[1], std::make_pair(qint64(2000), readCh4));
    // CH4's reply is read by the poll at 2000, complete at 2150 and picked
    // up at 2450.
    QCOMPARE(sent[2], std::make_pair(qint64(2450), readCh5));
    QCOMPARE(c.text("CH4"), QStringLiteral("0.5"));
    QCOMPARE(c.text("CH5"), QStringLiteral("25.3"));
    QCOMPARE(c.window->engine().PendingCmd, PendingCode(11));
    QCOMPARE(c.log().count(QStringLiteral("等待迟到的应答过去, 稍后发送")), 1);
}

void TestMainWindow::lateReplyHoldsPollsAndDialogs() {
    // While the line owes a late reply a poll is refused as waiting for a
    // reply, and a dialog asking for the line gets it only once that is past.
    Console c;
    c.create();
    c.openPort();
    c.get<QLineEdit>("Slaveaddr")->setText("1");
    RequestEngine& engine = c.window->engine();
    c.click("Command10");
    c.clock.advance(1000); // 无应答
    QVERIFY(engine.LateReplyOwed());
    QCOMPARE(engine.SendPoll(QStringLiteral("00 03 00 28 00 08"), PendingCode::ReadAllTemperatures,
                             true),
             RequestEngine::PollRefusal::AwaitingReply);
    qint64 grantedAt = -1;
    QVERIFY(engine.LendLineToDialog(QStringLiteral("dialog"), [&] { grantedAt = c.clock.now(); }));
    c.clock.advance(200);
    c.sio.queueRead(1, withCrc("01 03 02 00 FD")); // read at 1250
    c.clock.advance(1049);
    QCOMPARE(grantedAt, -1);
    c.clock.advance(1);
    QCOMPARE(grantedAt, qint64(2250));
    QCOMPARE(engine.LineBorrower(), RequestEngine::Borrower::Dialog);
    engine.ReturnLine();
    QVERIFY(!engine.LateReplyOwed());
    QCOMPARE(engine.SendPoll(QStringLiteral("00 03 00 28 00 08"), PendingCode::ReadAllTemperatures,
                             true),
             RequestEngine::PollRefusal::None);
    QCOMPARE(c.sio.writes.size(), 2);
}

// With the scan's code set, the window must leave arriving bytes to the scanner: it neither logs
// them nor takes them from the buffer. The code is set directly here, without a scan running.
void TestMainWindow::repliesDuringAutoDetection() {
    Console c;
    c.create();
    c.openPort();
    c.window->engine().PendingCmd = PendingCode::AutoDetect;
    const QString logBefore = c.log();
    c.reply(bytes("01 03 02 00 FD 79 C5"));
    QCOMPARE(c.log(), logBefore);
    QCOMPARE(c.window->oComm().DataLen(), 7); // left for the scanner

    // Untaken bytes come in front of the next reply, whose CRC check then fails.
    c.get<QLineEdit>("Slaveaddr")->setText("1");
    // The click replaces the scan's code but does not empty the receive buffer, where the 7 bytes
    // still wait.
    c.click("Command8");
    c.reply(bytes("01 03 02 00 05 78 47"));
    // The window took 7 + 7 = 14 bytes as one block. Both frames are valid alone, but the CRC over
    // the whole does not match, so nothing is decoded.
    QCOMPARE(c.text("CH1"), QStringLiteral(" "));
    // The failed block is taken out all the same, so it cannot spoil the reply after it.
    QCOMPARE(c.window->oComm().DataLen(), 0);
}

// Supplies main() with the application object that widgets need. The moc file is included below
// because a class with Q_OBJECT in a .cpp file has no header through which its generated code
// could be built.
QTEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
