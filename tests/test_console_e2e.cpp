// The real window, offscreen, on the real port layer against velkor-sim over
// a pseudo-terminal, in real time. Waits are generous: the machine is shared.
#include "calibrationdialog.h"
#include "ccomm.h"
#include "configdialog.h"
#include "frmmain.h"
#include "portdirectory.h"
#include "qtportlayer.h"
#include "recordingprompter.h"
#include "simprocess.h"
#include "timebase.h"
#include "trendwindow.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <csignal>
#include <sys/resource.h>

namespace {

constexpr int kAnswerMs = 8000; // a reply shows about 0.45 s after it arrives

// velkor-sim on COMn (COM9 unless told) and a console window that lists only it.
struct LiveConsole {
    // The port number goes in front of the caller's arguments, and the simulator is set up here
    // already. start() or show() must then run before a helper such as get() is used, because
    // window stays null until show() has made it.
    explicit LiveConsole(const QStringList& simArgs, int port = 9)
        : sim(QStringList{"--port", QString::number(port)} + simArgs) {}

    // Shows the window and opens the simulator's port at 9600 bit/s.
    bool start() {
        // Everything below needs the window, so a simulator that never gave its link ends the
        // start here, with the reason already in the test's output.
        if (!show())
            return false;
        list("Combt")->setCurrentText("9600");
        click("cmdOpenPort");
        line("Slaveaddr")->setText("1");
        // The close button is enabled only once a port is open, so it serves as proof that
        // cmdOpenPort worked.
        return get<QPushButton>("cmdClosePort")->isEnabled();
    }
    bool show() {
        QString why;
        // The port directory can list only a link that exists, so the wait comes before the
        // directory, the port layer and the window are built.
        if (!sim.waitForLink(&why)) {
            qWarning("%s", qPrintable(why));
            return false;
        }
        // Only the simulator's link: the machine's own serial devices stay out.
        directory =
            std::make_unique<PortDirectory>(sim.portsFolder, [] { return QList<SystemDevice>{}; });
        // Each object is built on the one before: the port layer refers to the directory, and the
        // window gets both, along with the time base and the prompter.
        sio = std::make_unique<QtPortLayer>(*directory);
        window = std::make_unique<frmMain>(ConsoleServices{
            *sio, time, prompter, QStringLiteral("velkor-console-e2e"), directory.get(), {}});
        window->show();
        return true;
    }
    // findChild matches the type as well as the object name and gives null when either is wrong.
    // The helpers below use its result unchecked, so a renamed widget has to be renamed here too.
    template <class T> T* get(const QString& name) { return window->findChild<T*>(name); }
    QLineEdit* line(const QString& name) { return get<QLineEdit>(name); }
    QComboBox* list(const QString& name) { return get<QComboBox>(name); }
    // A disabled button ignores the click, so a test that presses one too early sees nothing
    // happen rather than an error.
    void click(const QString& name) { QTest::mouseClick(get<QPushButton>(name), Qt::LeftButton); }
    // This is the whole monitor text since the window was made. A test that cares about one
    // exchange notes the size first and looks only at what follows it.
    QString log() { return get<QPlainTextEdit>("txtMonitor")->toPlainText(); }

    // The order of these members matters: they are destroyed from the bottom up, so the window
    // goes first, while the port layer, prompter, time base and directory it refers to still
    // exist, and the simulator goes last.
    SimProcess sim;
    std::unique_ptr<PortDirectory> directory;
    std::unique_ptr<QtPortLayer> sio;
    SystemTimeBase time;
    RecordingPrompter prompter;
    std::unique_ptr<frmMain> window;
};

} // namespace

class TestConsoleEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void readTemperatures();
    void offsetsTypesAndParity();
    void trendPollsBesideTheOperator();
    void calibrationDialogCorrectsSensorErrors();
    void configDialogClonesAndFollows();
    void calibrationOnTheDemoModule_data();
    void calibrationOnTheDemoModule();
    void autoDetectFindsTheSimulator();
    void realAdapters_data();
    void realAdapters();
    void simulatorEndsWhileOpen();
    void faultyModule_data();
    void faultyModule();

private:
    // A member rather than a local, so the folder lasts for the whole run and is deleted with the
    // test object.
    QTemporaryDir config_;
};

// Qt Test runs this once, before the first test and so before any window exists. Settings found
// through XDG_CONFIG_HOME then land in the temporary folder and leave the user's own alone.
void TestConsoleEndToEnd::initTestCase() {
    QVERIFY(config_.isValid());
    qputenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit());
}

void TestConsoleEndToEnd::readTemperatures() {
    LiveConsole c({"--no-drift", "--seed", "7", "--temps", "25.3,-12.8,0,100.5,-0.5,22.7,27.4,24.5",
                   "--fault", "CH6"});
    QVERIFY(c.start());
    QCOMPARE(c.list("ComboPort")->count(), 1);
    QCOMPARE(c.list("ComboPort")->currentText(), QStringLiteral("COM9"));
    QVERIFY(c.list("ComboPort")->toolTip().startsWith(c.sim.device)); // which device COM9 is

    c.click("Command8");
    // The click blanks the field before any reply can arrive, so the 25.3 awaited next must come
    // from this read and not from an older one.
    QCOMPARE(c.line("CH1")->text(), QStringLiteral(" "));
    QTRY_COMPARE_WITH_TIMEOUT(c.line("CH1")->text(), QStringLiteral("25.3"), kAnswerMs);
    // The request asks station 1 for one register at 0x28, which is CH1. The reply carries 00 FD,
    // that is 253 tenths, shown as 25.3.
    QVERIFY(c.log().contains(QStringLiteral("发送: \n01 03 00 28 00 01 04 02\n")));
    QVERIFY(c.log().contains(QStringLiteral("接收: \n01 03 02 00 FD 79 C5\n")));

    c.click("Command12");
    // A whole number is shown without a decimal, hence "0". CH6 was given 22.7, but its simulated
    // fault takes precedence and the field reads 错误.
    const QStringList expected = {"25.3", "-12.8", "0", "100.5", "-0.5", "错误", "27.4", "24.5"};
    for (int n = 1; n <= 8; ++n)
        QTRY_COMPARE_WITH_TIMEOUT(c.line(QStringLiteral("CH%1").arg(n))->text(), expected[n - 1],
                                  kAnswerMs);
    // Reading all channels goes to station 0, not to the 1 in the station box, and asks for eight
    // registers from 0x28 in one frame.
    QVERIFY(c.log().contains(QStringLiteral("发送: \n00 03 00 28 00 08 C5 D5\n")));
    QVERIFY(c.prompter.shown.isEmpty());
}

void TestConsoleEndToEnd::offsetsTypesAndParity() {
    LiveConsole c({"--no-drift", "--seed", "7", "--temps", "25.3"});
    QVERIFY(c.start());

    // An offset goes out, is added to the reading, and reads back.
    c.line("just1")->setText("12.7");
    c.click("Command3");
    // 12.7 is sent as 127 tenths, 00 7F, to register 01 F4, which is CH1's offset. The reply to a
    // single write repeats the request, so this line is the module's confirmation.
    QTRY_VERIFY_WITH_TIMEOUT(c.log().contains(QStringLiteral("接收: \n01 06 01 F4 00 7F 88 24\n")),
                             kAnswerMs);
    c.click("Command2");
    QCOMPARE(c.line("just1")->text(), QStringLiteral(" "));
    QTRY_COMPARE_WITH_TIMEOUT(c.line("just1")->text(), QStringLiteral("12.7"), kAnswerMs);
    c.click("Command8");
    // The module adds the stored offset itself: 25.3 + 12.7 = 38.0, shown as "38".
    QTRY_COMPARE_WITH_TIMEOUT(c.line("CH1")->text(), QStringLiteral("38"), kAnswerMs);

    // All types set, then read back after the window forgot them.
    for (int n = 1; n <= 8; ++n)
        c.list(QStringLiteral("Array_type_CH%1").arg(n))->setCurrentIndex(n % 2);
    c.click("Command55");
    // The eight types travel in one function 10 write from register 02 58. Odd channels get 1
    // (PT1000) and even ones 0 (PT100), so a swapped or shifted channel would show up later.
    QTRY_VERIFY_WITH_TIMEOUT(c.log().contains(QStringLiteral("接收: \n01 10 02 58 00 08")),
                             kAnswerMs);
    c.click("Command56"); // Reset: all PT100 in the window only
    c.click("Command54");
    QTRY_COMPARE_WITH_TIMEOUT(c.list("Array_type_CH8")->currentText(), QStringLiteral("PT100"),
                              kAnswerMs);
    // CH1 is the telling channel: the reset left PT100 there, so only the module's reply can bring
    // PT1000 back. With the last and the first channel in place, the loop below compares without
    // waiting.
    QTRY_COMPARE_WITH_TIMEOUT(c.list("Array_type_CH1")->currentText(), QStringLiteral("PT1000"),
                              kAnswerMs);
    for (int n = 1; n <= 8; ++n)
        QCOMPARE(c.list(QStringLiteral("Array_type_CH%1").arg(n))->currentIndex(), n % 2);

    // The module's parity is written and read back.
    c.list("usart_PS")->setCurrentIndex(2);
    c.click("Command60");
    // List index 2 is written as value 2 to register 00 23, and the same index reads back as EVEN.
    QTRY_VERIFY_WITH_TIMEOUT(c.log().contains(QStringLiteral("接收: \n01 06 00 23 00 02")),
                             kAnswerMs);
    c.click("Command57");
    // Pressing read clears the selection at once, so the EVEN that was chosen by hand cannot pass
    // for the module's answer.
    QCOMPARE(c.list("usart_PS")->currentIndex(), -1);
    QTRY_COMPARE_WITH_TIMEOUT(c.list("usart_PS")->currentText(), QStringLiteral("EVEN"), kAnswerMs);
    QVERIFY(c.prompter.shown.isEmpty());
}

void TestConsoleEndToEnd::trendPollsBesideTheOperator() {
    // The trend window polls every second while the operator reads CH3 ten
    // times, at random moments of the poll cycle: each read goes out at once
    // or right after the poll's reply, is answered and decoded, no reply is
    // ever picked up together with a poll's, and the chart keeps growing.
    LiveConsole c({"--seed", "3"});
    QVERIFY(c.start());
    QVERIFY(QTest::qWaitForWindowExposed(c.window.get()));
    QTest::keyClick(c.window.get(), Qt::Key_F6);
    TrendWindow* trend = c.window->trendWindow();
    QVERIFY(trend);
    trend->findChild<QSpinBox*>("spinInterval")->setValue(1);
    trend->setRunning(true);
    // Two samples show that polling has really settled into its cycle before the operator's reads
    // start to cut into it.
    QTRY_VERIFY_WITH_TIMEOUT(trend->recorder().size() >= 2, kAnswerMs);
    // The fixed seed gives the same waits on each run, while they still fall at different points
    // of the one-second cycle.
    QRandomGenerator random(18);
    const QString sent = QStringLiteral("发送: \n01 03 00 2A 00 01 A5 C2\n");
    const QString received = QStringLiteral("接收: \n01 03 02 ");
    for (int i = 0; i < 10; ++i) {
        QTest::qWait(int(random.bounded(1000)));
        // Both marks are taken before the click, so the checks below count only samples and log
        // text that came after it, not those of an earlier round.
        const qsizetype before = trend->recorder().size();
        const qsizetype logBefore = c.log().size();
        QElapsedTimer sinceClick;
        sinceClick.start();
        c.click("Command10");
        QTRY_VERIFY_WITH_TIMEOUT(c.log().mid(logBefore).contains(sent), kAnswerMs);
        // Half a second at most, with room for a loaded machine.
        QVERIFY2(sinceClick.elapsed() < 1500, qPrintable(QString::number(sinceClick.elapsed())));
        QTRY_VERIFY_WITH_TIMEOUT(c.log().mid(logBefore).contains(received), kAnswerMs);
        // Checked without waiting, since the value is decoded along with the logged reply. A field
        // still blank would convert to 0 and fail here too.
        QVERIFY(c.line("CH3")->text().toDouble() > 20);
        QTRY_VERIFY_WITH_TIMEOUT(trend->recorder().size() > before, kAnswerMs);
    }
    // Two replies taken as one frame would fail the checksum, so one such entry anywhere in the
    // log means that a read and a poll collided.
    QVERIFY(!c.log().contains(QStringLiteral("校验错误")));
    // Eight lines, each with values of the simulator's drifting temperatures.
    const qint64 to = *trend->recorder().lastMs();
    for (int ch = 0; ch < 8; ++ch) {
        // The statistics cover the minute up to the newest sample. Channels count from 0 here,
        // unlike the CH1 to CH8 names in the window.
        const auto stats = trend->recorder().stats(ch, to - 60'000, to);
        QVERIFY(stats.min && *stats.min > 15 && *stats.max < 35);
        QVERIFY(trend->channelSeries(ch)->count() >= 2);
    }
    QVERIFY(c.prompter.shown.isEmpty());
}

void TestConsoleEndToEnd::calibrationDialogCorrectsSensorErrors() {
    QTemporaryDir data;
    // Set before the window exists, so that the calibration record checked further down is written
    // into the temporary folder and not into the user's data.
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    // With a true 25 °C everywhere, CH2 reads 26.5 and CH5 reads 24.3. The dialog therefore has to
    // arrive at offsets of -1.5 and +0.7, the sensor errors with their signs turned.
    LiveConsole c(
        {"--no-drift", "--temps", "25,25,25,25,25,25,25,25", "--sensor-error", "CH2=1.5,CH5=-0.7"});
    QVERIFY(c.start());
    QVERIFY(QTest::qWaitForWindowExposed(c.window.get()));
    QTest::keyClick(c.window.get(), Qt::Key_F7);
    CalibrationDialog* d = c.window->calibrationDialog();
    QVERIFY(d);
    // Three samples 0.2 s apart keep the test short. That is enough because the simulated
    // temperatures do not drift.
    d->findChild<QSpinBox*>("spinSamples")->setValue(3);
    d->findChild<QDoubleSpinBox*>("spinInterval")->setValue(0.2);
    QTest::mouseClick(d->findChild<QPushButton*>("btnMeasure"), Qt::LeftButton);
    // While the dialog has the line, the window's own commands are locked. They must come back as
    // soon as it stops talking.
    QVERIFY(!c.get<QPushButton>("Command12")->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!d->talking(), 3 * kAnswerMs);
    QVERIFY(c.get<QPushButton>("Command12")->isEnabled());
    QTest::mouseClick(d->findChild<QPushButton*>("btnWrite"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!d->talking(), 3 * kAnswerMs);
    for (const ChannelCalibration& ch : d->calibration().channels())
        QVERIFY2(ch.passedCheck(), qPrintable(QString::number(ch.channel)));
    // The dialog also puts the new offsets into the window's own fields, so both show the same
    // values without another read.
    QCOMPARE(c.line("just2")->text(), QStringLiteral("-1.5"));
    QCOMPARE(c.line("just5")->text(), QStringLiteral("0.7"));
    QFile record(data.filePath("velkor-console/calibration.jsonl"));
    QVERIFY(record.open(QIODevice::ReadOnly));
    // The record holds one line per calibration, and measuring and writing together make one.
    QCOMPARE(record.readAll().count('\n'), 1);

    // 恢复原值, then the window's own 读取所有 of the offsets shows them back at 0.
    QTest::mouseClick(d->findChild<QPushButton*>("btnRestore"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!d->talking(), 3 * kAnswerMs);
    // The 9 is a marker that the module never held, so the 0 awaited below can only come from the
    // read.
    c.line("just2")->setText("9");
    c.click("Command22");
    QTRY_COMPARE_WITH_TIMEOUT(c.line("just2")->text(), QStringLiteral("0"), kAnswerMs);
    QCOMPARE(c.line("just5")->text(), QStringLiteral("0"));
    QVERIFY(c.prompter.shown.isEmpty());
    qunsetenv("XDG_DATA_HOME");
}

void TestConsoleEndToEnd::configDialogClonesAndFollows() {
    LiveConsole c({"--no-drift", "--stations", "3,7"});
    QVERIFY(c.start());
    // Module 3 gets a configuration of its own from the window's buttons.
    c.line("Slaveaddr")->setText("3");
    c.line("just2")->setText("-1.5");
    c.click("Command13");
    // 01 F5 is the register after CH1's offset, hence CH2. In the same way 02 5A below is two past
    // CH1's type, hence CH3.
    QTRY_VERIFY_WITH_TIMEOUT(c.log().contains(QStringLiteral("接收: \n03 06 01 F5")), kAnswerMs);
    c.list("Array_type_CH3")->setCurrentIndex(1);
    c.click("Command43");
    QTRY_VERIFY_WITH_TIMEOUT(c.log().contains(QStringLiteral("接收: \n03 06 02 5A 00 01")),
                             kAnswerMs);

    QTest::keyClick(c.window.get(), Qt::Key_F8);
    ConfigDialog* d = c.window->configDialog();
    QVERIFY(d);
    QTemporaryDir dir;
    const QString file = dir.filePath("three.json");
    // The chooser replaces a modal file dialog, which would stall the test. It gives the same path
    // for saving and opening, so what is read from module 3 is what gets loaded for module 7.
    d->setFileChooser([&](bool) { return file; });
    const auto press = [d](const char* name) {
        QTest::mouseClick(d->findChild<QPushButton*>(name), Qt::LeftButton);
    };
    auto* stations = d->findChild<QTableWidget*>("tableStations");
    // Ending the scan at station 10 still covers both modules and spares the wait for a reply at
    // each higher address.
    d->findChild<QSpinBox*>("spinLast")->setValue(10);
    press("btnScan");
    QTRY_VERIFY_WITH_TIMEOUT(!d->talking(), 3 * kAnswerMs);
    QCOMPARE(stations->rowCount(), 2);
    QCOMPARE(stations->item(0, 0)->text(), QStringLiteral("3"));
    QCOMPARE(stations->item(1, 0)->text(), QStringLiteral("7"));

    // 3's configuration onto 7, station kept.
    press("btnRead");
    QTRY_VERIFY_WITH_TIMEOUT(!d->talking(), 2 * kAnswerMs);
    press("btnSave");
    // The signal is emitted directly, which avoids having to hit the cell with a simulated mouse.
    // Row 1 is station 7.
    emit stations->cellDoubleClicked(1, 0);
    QCOMPARE(c.line("Slaveaddr")->text(), QStringLiteral("7"));
    // Module 7 has to be read before the file is opened: the write sends only what differs between
    // the module's side of the table and the file's side.
    press("btnRead");
    QTRY_VERIFY_WITH_TIMEOUT(!d->talking(), 2 * kAnswerMs);
    press("btnOpen");
    press("btnWrite");
    QTRY_VERIFY_WITH_TIMEOUT(!d->talking(), 2 * kAnswerMs);
    auto* table = d->findChild<QTableWidget*>("tableConfig");
    QStringList marks;
    for (int r = 0; r < table->rowCount(); ++r) {
        if (!table->item(r, 3)->text().isEmpty())
            marks << table->item(r, 0)->text() + u'=' + table->item(r, 3)->text();
    }
    // The station differs too but keeps its ≠, because that row is not written unless it is
    // ticked. The copied offset and type were read back and confirmed.
    QCOMPARE(marks, (QStringList{"站地址=≠", "CH2 偏移=已确认", "CH3 类型=已确认"}));

    // The two modules now differ only in their station and ID.
    c.line("Slaveaddr")->setText("3");
    press("btnRead");
    QTRY_VERIFY_WITH_TIMEOUT(!d->talking(), 2 * kAnswerMs);
    // This keeps module 3's values as the other side of the table, so the read of module 7 that
    // follows is marked against them.
    press("btnCompare");
    c.line("Slaveaddr")->setText("7");
    press("btnRead");
    QTRY_VERIFY_WITH_TIMEOUT(!d->talking(), 2 * kAnswerMs);
    marks.clear();
    for (int r = 0; r < table->rowCount(); ++r) {
        if (!table->item(r, 3)->text().isEmpty())
            marks << table->item(r, 0)->text();
    }
    QCOMPARE(marks, (QStringList{"站地址", "随机ID"}));
    d->close();

    // 7 to 19200 bit/s, 重启模块, yes: the window talks to 7 at the new rate.
    c.list("bt")->setCurrentText("19200");
    c.click("Command6");
    // Register 00 03 holds the rate as an index, and 6 stands for 19200. Module 7 keeps talking at
    // 9600 until it restarts.
    QTRY_VERIFY_WITH_TIMEOUT(c.log().contains(QStringLiteral("接收: \n07 06 00 03 00 06")),
                             kAnswerMs);
    // The answer has to be in place before the click, because the prompter gives it as soon as the
    // question comes up.
    c.prompter.answer = true;
    c.click("Command59");
    QTRY_VERIFY_WITH_TIMEOUT(c.log().contains(QStringLiteral("已按新参数连接")), 3 * kAnswerMs);
    QCOMPARE(c.prompter.questions.size(), 1);
    QCOMPARE(c.list("Combt")->currentText(), QStringLiteral("19200"));
    // The "x" is neither a temperature nor the blank that a request leaves behind. Once the field
    // holds something other than both, a reply has been decoded at the new rate.
    c.line("CH1")->setText("x");
    c.click("Command12");
    QTRY_VERIFY_WITH_TIMEOUT(c.line("CH1")->text() != QStringLiteral("x") &&
                                 c.line("CH1")->text() != QStringLiteral(" "),
                             kAnswerMs);
    QVERIFY(c.prompter.shown.isEmpty());
}

void TestConsoleEndToEnd::calibrationOnTheDemoModule_data() {
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<bool>("passes");
    // The module scripts/run starts: temperatures that drift like a process.
    QTest::newRow("drifting") << QStringList{} << true;
    // One that echoes writes but keeps its old offsets.
    QTest::newRow("locked") << QStringList{"--locked"} << false;
}

void TestConsoleEndToEnd::calibrationOnTheDemoModule() {
    // At the dialog's defaults (5 samples, 1 s), against 25 °C.
    QFETCH(QStringList, simArgs);
    QFETCH(bool, passes);
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    LiveConsole c(simArgs);
    QVERIFY(c.start());
    QVERIFY(QTest::qWaitForWindowExposed(c.window.get()));
    QTest::keyClick(c.window.get(), Qt::Key_F7);
    CalibrationDialog* d = c.window->calibrationDialog();
    QVERIFY(d);
    QTest::mouseClick(d->findChild<QPushButton*>("btnMeasure"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!d->talking(), 3 * kAnswerMs);
    // Writing is offered only after a usable measurement, so this also shows that the drift did
    // not spoil the samples.
    QVERIFY(d->findChild<QPushButton*>("btnWrite")->isEnabled());
    QTest::mouseClick(d->findChild<QPushButton*>("btnWrite"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!d->talking(), 3 * kAnswerMs);
    const QString status = d->findChild<QLabel*>("lblStatus")->text();
    // One comparison serves both rows: the success text must appear for the drifting module and
    // must not appear for the locked one.
    QVERIFY2(status.startsWith(QStringLiteral("已写入，新偏移已生效")) == passes,
             qPrintable(status));
    if (passes) {
        for (const ChannelCalibration& ch : d->calibration().channels())
            QVERIFY2(ch.passedCheck(), qPrintable(QString::number(ch.channel)));
    } else {
        // The locked module's echoes look like confirmed writes, and only reading the offsets back
        // shows that the old ones are still there.
        QVERIFY2(status.startsWith(QStringLiteral("回读不一致")), qPrintable(status));
    }
}

void TestConsoleEndToEnd::autoDetectFindsTheSimulator() {
    // Pinned to COM3 at 9600 bit/s: ports 1 and 2 do not exist, and on port 3
    // the simulator answers only at its own rate.
    LiveConsole c({"--no-drift"}, 3);
    // show() and not start(), since the search opens and closes ports itself and begins with none
    // open.
    QVERIFY(c.show());
    c.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(c.window.get()));
    // The search starts from the rate selected here and works upwards, so 300 makes it pass
    // through all the lower rates before it reaches 9600.
    c.list("Combt")->setCurrentText("300");
    const QString help = c.log();

    QTest::keyClick(c.window.get(), Qt::Key_F5);
    QVERIFY(!c.get<QPushButton>("Command1")->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(c.log().endsWith(QStringLiteral("检测完成!\n")), 60000);

    QStringList lines = c.log().mid(help.size()).split(u'\n', Qt::SkipEmptyParts);
    QStringList expected;
    auto timedOut = [&expected](int port, int rate) {
        expected << QStringLiteral("开始检测: COM-%1, 波特率 = %2").arg(port).arg(rate)
                 << QStringLiteral("完成检测: COM-%1, 波特率 = %2, 通讯超时").arg(port).arg(rate);
    };
    // A port that cannot be opened is given up after its first rate, so ports 1 and 2 give one
    // pair of lines each, while port 3 gives a pair for each rate that fails.
    timedOut(1, 300);
    timedOut(2, 300);
    for (int rate : {300, 600, 1200, 2400, 4800})
        timedOut(3, rate);
    expected << QStringLiteral("开始检测: COM-3, 波特率 = 9600") << QStringLiteral("收到: ")
             << QStringLiteral(
                    "    01 03 0A") // the answer's first bytes; the rest is checked below
             << QStringLiteral("完成检测: COM-3, 波特率 = 9600, 通讯正常")
             << QStringLiteral("检测完成!");
    // The sizes are compared first because the lines below index from the end of both lists.
    QCOMPARE(lines.size(), expected.size());
    QVERIFY2(lines[lines.size() - 3].startsWith(expected[expected.size() - 3]),
             qPrintable(lines[lines.size() - 3]));
    // Only the beginning of the data line is fixed here; 0A announces ten bytes, five registers,
    // whose contents vary. Once its start is checked, the line is replaced so that the whole list
    // can be compared in order.
    lines[lines.size() - 3] = expected[expected.size() - 3];
    QCOMPARE(lines, expected);

    QCOMPARE(c.list("ComboPort")->currentText(), QStringLiteral("COM3"));
    QCOMPARE(c.list("Combt")->currentText(), QStringLiteral("9600"));
    QVERIFY(c.get<QPushButton>("Command1")->isEnabled());
    // The search selects the port and rate it found but leaves the port closed; opening it is up
    // to the operator.
    QVERIFY(!c.window->oComm().PortOpen());

    // The operator opens what was found and reads as usual.
    c.click("cmdOpenPort");
    c.line("Slaveaddr")->setText("1");
    c.click("Command8");
    QTRY_VERIFY_WITH_TIMEOUT(c.line("CH1")->text() != QStringLiteral(" "), kAnswerMs);
    QVERIFY(c.prompter.shown.isEmpty());
}

void TestConsoleEndToEnd::realAdapters_data() {
    QTest::addColumn<QStringList>("adapter");
    QTest::addColumn<bool>("module");
    QTest::newRow("echo") << QStringList{"--echo"} << true;
    QTest::newRow("echo, 16 ms latency, stray bytes")
        << QStringList{"--echo", "--usb-latency", "16", "--line-noise"} << true;
    QTest::newRow("echo alone") << QStringList{"--echo", "--silent"} << false;
    // An adapter that glitches a 0x00 onto the line as it turns its driver
    // off: F5 hears bytes at every rate, but a module's reply only at 9600.
    QTest::newRow("echo and a glitch byte") << QStringList{"--echo", "--adapter-glitch"} << true;
    QTest::newRow("echo and a glitch byte alone")
        << QStringList{"--echo", "--adapter-glitch", "--silent"} << false;
}

void TestConsoleEndToEnd::realAdapters() {
    QFETCH(QStringList, adapter);
    QFETCH(bool, module);
    // F5 first, then what a technician does next: read everything, write an
    // offset and read it back. The values and log lines are those of a clean
    // line; the echo is said once.
    LiveConsole c(QStringList{"--no-drift", "--temps", "25.3,-12.8,0,100.5,-0.5,22.7,27.4,24.5"} +
                      adapter,
                  3);
    QVERIFY(c.show());
    c.list("Combt")->setCurrentText("300");
    c.window->findChild<QPushButton*>("Command1")->click();
    QTRY_VERIFY_WITH_TIMEOUT(c.log().endsWith(QStringLiteral("检测完成!\n")), 60000);
    QCOMPARE(c.log().count(QStringLiteral("适配器回显")), 1);
    if (!module) {
        QVERIFY2(!c.log().contains(QStringLiteral("通讯正常")), qPrintable(c.log()));
        if (!adapter.contains(QStringLiteral("--adapter-glitch")))
            QVERIFY2(!c.log().contains(QStringLiteral("收到: ")), qPrintable(c.log()));
        QCOMPARE(c.list("Combt")->currentText(), QStringLiteral("300"));
        // The port opened by hand: a write's only "reply" is its echo.
        c.list("Combt")->setCurrentText("9600");
        c.click("cmdOpenPort");
        c.line("Slaveaddr")->setText("1");
        c.line("just1")->setText("1.5");
        c.click("Command3");
        // The glitch byte is all that comes: not a reply.
        const QString unanswered = adapter.contains(QStringLiteral("--adapter-glitch"))
                                       ? QStringLiteral("校验错误: \n00\n")
                                       : QStringLiteral("无应答\n");
        QTRY_VERIFY2_WITH_TIMEOUT(c.log().endsWith(unanswered), qPrintable(c.log().right(300)),
                                  kAnswerMs);
        QVERIFY2(!c.log().contains(QStringLiteral("接收: ")), qPrintable(c.log()));
        return;
    }
    QVERIFY2(c.log().contains(QStringLiteral("完成检测: COM-3, 波特率 = 9600, 通讯正常")),
             qPrintable(c.log()));
    QCOMPARE(c.list("ComboPort")->currentText(), QStringLiteral("COM3"));
    QCOMPARE(c.list("Combt")->currentText(), QStringLiteral("9600"));

    c.click("cmdOpenPort");
    c.line("Slaveaddr")->setText("1");
    c.click("Command12");
    const QStringList expected = {"25.3", "-12.8", "0", "100.5", "-0.5", "22.7", "27.4", "24.5"};
    for (int n = 1; n <= 8; ++n)
        QTRY_COMPARE_WITH_TIMEOUT(c.line(QStringLiteral("CH%1").arg(n))->text(), expected[n - 1],
                                  kAnswerMs);
    c.line("just1")->setText("1.5");
    c.click("Command3");
    QTRY_VERIFY_WITH_TIMEOUT(c.log().contains(QStringLiteral("接收: \n01 06 01 F4 00 0F 89 C0\n")),
                             kAnswerMs);
    c.click("Command2");
    QTRY_COMPARE_WITH_TIMEOUT(c.line("just1")->text(), QStringLiteral("1.5"), kAnswerMs);
    const QString log = c.log();
    QVERIFY2(!log.contains(QStringLiteral("接收: \n00 03 00 28 00 08 C5 D5")), qPrintable(log));
    QVERIFY2(!log.contains(QStringLiteral("校验错误")), qPrintable(log));
    QVERIFY2(!log.contains(QStringLiteral("无应答")), qPrintable(log));
    QCOMPARE(log.count(QStringLiteral("适配器回显")), 1);
    QVERIFY(c.prompter.shown.isEmpty());
}

// CPU time of this process, in milliseconds.
static qint64 cpuMs() {
    // RUSAGE_SELF covers all threads of this process but not its children, so a simulator running
    // beside it does not add to the figure.
    rusage use{};
    ::getrusage(RUSAGE_SELF, &use);
    // Seconds and microseconds are summed separately: 0.9 s of user and 0.35 s of system time give
    // 1,250,000 µs, or 1250 ms.
    return (use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1000 +
           (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1000;
}

void TestConsoleEndToEnd::simulatorEndsWhileOpen() {
    LiveConsole c({"--no-drift", "--temps", "25.3"});
    QVERIFY(c.start());
    QVERIFY(c.sim.stop(SIGTERM)); // the module's cable is pulled

    // The whole list is compared, so a second message about the same loss would fail as well.
    QTRY_COMPARE_WITH_TIMEOUT(c.prompter.texts(), QStringList{QStringLiteral("串口已断开!")},
                              kAnswerMs);
    QVERIFY(!c.window->oComm().PortOpen());
    QVERIFY(c.get<QPushButton>("cmdOpenPort")->isEnabled());
    QVERIFY(!c.get<QPushButton>("cmdClosePort")->isEnabled());
    // Idle while the device is away (a hung-up terminal once kept a core busy).
    const qint64 before = cpuMs();
    QTest::qWait(2000);
    const qint64 used = cpuMs() - before;
    // 400 ms in 2 s is a fifth of one core. A loop spinning on the dead terminal would use close
    // to 2000 ms.
    QVERIFY2(used < 400, qPrintable(QStringLiteral("%1 ms of CPU in 2 s").arg(used)));
    QCOMPARE(c.prompter.shown.size(), 1);

    // The simulator is back (on a new terminal): 打开 and a read work again.
    SimProcess again(
        {"--port", "9", "--ports-dir", c.sim.portsFolder, "--no-drift", "--temps", "25.3"});
    QString why;
    QVERIFY2(again.waitForLink(&why), qPrintable(why));
    QTest::qWait(1100); // the port list's directory is read again after a second
    c.click("cmdOpenPort");
    QVERIFY(c.window->oComm().PortOpen());
    c.click("Command8");
    QTRY_COMPARE_WITH_TIMEOUT(c.line("CH1")->text(), QStringLiteral("25.3"), kAnswerMs);
    // The count is still that of the one disconnect message: neither reopening nor reading raised
    // another.
    QCOMPARE(c.prompter.shown.size(), 1);
}

// velkor-sim misbehaving: what the operator sees after 读取CH1, and that the
// next read still works once the module behaves (the flood) or at all.
void TestConsoleEndToEnd::faultyModule_data() {
    QTest::addColumn<QStringList>("fault");
    QTest::addColumn<QString>("ch1");
    QTest::addColumn<QString>("logged");
    QTest::addColumn<int>("noReply"); // "无应答" lines
    QTest::newRow("silent") << QStringList{"--silent"} << " "
                            << "无应答\n"
                            << 1;
    QTest::newRow("noise") << QStringList{"--noise"} << " "
                           << "校验错误: \n"
                           << 0;
    QTest::newRow("truncated") << QStringList{"--truncate"} << " "
                               << "校验错误: \n01 03 02\n"
                               << 0;
    QTest::newRow("bad CRC") << QStringList{"--bad-crc"} << " "
                             << "校验错误: \n01 03 02 00 FD 86 C5\n"
                             << 0;
    QTest::newRow("exception") << QStringList{"--exception", "2"} << " "
                               << "接收: \n01 83 02 C0 F1\n"
                               << 0;
    QTest::newRow("split, 90 ms: one frame") << QStringList{"--split", "90"} << "25.3"
                                             << "接收: \n01 03 02 00 FD 79 C5\n"
                                             << 0;
    QTest::newRow("split, 150 ms: taken together") << QStringList{"--split", "150"} << "25.3"
                                                   << "接收: \n01 03 02 00 FD 79 C5\n"
                                                   << 0;
    // Given up on after a second, the reply is logged as late and shown nowhere.
    QTest::newRow("late") << QStringList{"--late-every", "1", "--late-ms", "1200"} << " "
                          << "迟到应答: \n01 03 02 00 FD 79 C5\n"
                          << 1;
    QTest::newRow("flood, then a good reply")
        << QStringList{"--flood", "30000", "--no-pacing"} << "25.3"
        << "校验错误: \n"
        << 1; // the console reads 20 kB/s: no frame completes within the second
}

void TestConsoleEndToEnd::faultyModule() {
    QFETCH(QStringList, fault);
    QFETCH(QString, ch1);
    QFETCH(QString, logged);
    QFETCH(int, noReply);
    LiveConsole c(QStringList{"--no-drift", "--temps", "25.3", "--seed", "3"} + fault);
    QVERIFY(c.start());
    c.click("Command8");
    QTRY_VERIFY_WITH_TIMEOUT(c.log().contains(logged), kAnswerMs);
    // The first read is lost in the flood and accounts for the one 无应答 expected. The second must
    // work, which shows that no leftover bytes get into the next reply.
    if (fault.first() == "--flood") {
        QTest::qWait(500); // the rest of the flood is read and dropped
        c.click("Command8");
    }
    // For the rows that expect a blank this holds right after the click, so it is the second
    // comparison, after the pause, that catches a late value.
    QTRY_COMPARE_WITH_TIMEOUT(c.line("CH1")->text(), ch1, kAnswerMs);
    QTest::qWait(1500); // nothing more comes of it
    QCOMPARE(c.line("CH1")->text(), ch1);
    QCOMPARE(c.log().count(QStringLiteral("无应答")), noReply);
    // A misbehaving module must not cost the operator the connection: the port stays open and no
    // message box appears.
    QVERIFY(c.window->oComm().PortOpen());
    QVERIFY(c.prompter.shown.isEmpty());
}

QTEST_MAIN(TestConsoleEndToEnd)
#include "test_console_e2e.moc"
