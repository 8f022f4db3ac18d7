// The real window, offscreen, on the real port layer against velkor-sim over
// a pseudo-terminal, in real time. Waits are generous: the machine is shared.
#include "frmmain.h"
#include "portdirectory.h"
#include "qtportlayer.h"
#include "recordingprompter.h"
#include "simprocess.h"
#include "timebase.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {
constexpr int kAnswerMs = 8000; // a reply shows about 0.45 s after it arrives
}

class TestConsoleEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void readTemperaturesFromTheSimulator();

private:
    QTemporaryDir config_;
};

void TestConsoleEndToEnd::initTestCase() {
    QVERIFY(config_.isValid());
    qputenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit());
}

void TestConsoleEndToEnd::readTemperaturesFromTheSimulator() {
    SimProcess sim({"--port", "9", "--no-drift", "--seed", "7", "--temps",
                    "25.3,-12.8,0,100.5,-0.5,22.7,27.4,24.5", "--fault", "CH6"});
    QString why;
    QVERIFY2(sim.waitForLink(&why), qPrintable(why));

    // Only the simulator's link: the machine's own serial devices stay out of it.
    PortDirectory directory(sim.portsFolder, [] { return QList<SystemDevice>{}; });
    QtPortLayer sio(directory);
    SystemTimeBase time;
    RecordingPrompter prompter;
    frmMain window({sio, time, prompter, QStringLiteral("velkor-console-e2e"), &directory});
    window.show();

    auto* ports = window.findChild<QComboBox*>("ComboPort");
    QCOMPARE(ports->count(), 1);
    QCOMPARE(ports->currentText(), QStringLiteral("COM9"));
    QVERIFY(ports->toolTip().startsWith(sim.device)); // which device COM9 is
    window.findChild<QComboBox*>("Combt")->setCurrentText("9600");
    QTest::mouseClick(window.findChild<QPushButton*>("cmdOpenPort"), Qt::LeftButton);
    QVERIFY(window.findChild<QPushButton*>("cmdClosePort")->isEnabled());

    window.findChild<QLineEdit*>("Slaveaddr")->setText("1");
    QTest::mouseClick(window.findChild<QPushButton*>("Command8"), Qt::LeftButton);
    auto* ch1 = window.findChild<QLineEdit*>("CH1");
    QCOMPARE(ch1->text(), QStringLiteral(" "));
    QTRY_COMPARE_WITH_TIMEOUT(ch1->text(), QStringLiteral("25.3"), kAnswerMs);
    const QString log = window.findChild<QPlainTextEdit*>("txtMonitor")->toPlainText();
    QVERIFY(log.contains(QStringLiteral("发送: \n01 03 00 28 00 01 04 02\n")));
    QVERIFY(log.contains(QStringLiteral("接收: \n01 03 02 00 FD 79 C5\n")));

    QTest::mouseClick(window.findChild<QPushButton*>("Command12"), Qt::LeftButton);
    const QStringList expected = {"25.3", "-12.8", "0", "100.5", "-0.5", "错误", "27.4", "24.5"};
    for (int n = 1; n <= 8; ++n) {
        auto* box = window.findChild<QLineEdit*>(QStringLiteral("CH%1").arg(n));
        QTRY_COMPARE_WITH_TIMEOUT(box->text(), expected[n - 1], kAnswerMs);
    }
    QVERIFY(window.findChild<QPlainTextEdit*>("txtMonitor")
                ->toPlainText()
                .contains(QStringLiteral("发送: \n00 03 00 28 00 08 C5 D5\n")));
    QVERIFY(prompter.shown.isEmpty());
    window.close();
}

QTEST_MAIN(TestConsoleEndToEnd)
#include "test_console_e2e.moc"
