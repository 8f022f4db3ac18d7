// The calibration dialog in the window, in virtual time, with a simulated
// module behind the fake port layer.
#include "calibration.h"
#include "calibrationdialog.h"
#include "consolefixture.h"
#include "moduleengine.h"
#include "trendwindow.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>

namespace {

// The window with its port open to a module whose CH2 reads 1.5 °C high and
// CH5 0.7 °C low at a true 25 °C.
struct Bench : Console {
    Bench() : module(setup()) {
#ifdef Q_OS_WIN
        // No variable moves Windows' data folder; Qt's test mode does.
        QStandardPaths::setTestModeEnabled(true);
        QFile::remove(Calibration::defaultRecordPath());
#else
        qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
#endif
        create();
        window->show();
        openPort();
        get<QLineEdit>("Slaveaddr")->setText("1");
        sio.onWrite = [this](int port, int, const QByteArray& request) {
            const ModuleEngine::Answer a = module.answer(request, clock.now());
            if (!a.reply.isEmpty())
                sio.queueRead(port, a.reply);
        };
    }
    static ModuleSetup setup() {
        ModuleSetup s;
        s.drift = false;
        s.baseTenths = {250, 265, 250, 250, 243, 250, 250, 250};
        return s;
    }
    CalibrationDialog* open() {
        window->openCalibration();
        return window->calibrationDialog();
    }
    QPushButton* button(CalibrationDialog* d, const char* name) {
        return d->findChild<QPushButton*>(name);
    }
    QString cell(CalibrationDialog* d, int row, int column) {
        return d->findChild<QTableWidget*>("tableChannels")->item(row, column)->text();
    }
    quint16 offset(int ch) {
        quint16 v = 0;
        module.readRegister(quint16(0x01F4 + ch), clock.now(), v);
        return v;
    }

    QTemporaryDir data;
    ModuleEngine module;
};

} // namespace

class TestCalibrationDialog : public QObject {
    Q_OBJECT
private slots:
    void opensByF7AndByMenu();
    void portClosedSaysSo();
    void calibratesWritesAndRestores();
    void sharesTheLineWithTrendAndOperator();
    void driftingModuleAtTheDefaults();
    void refusesReferencesOutOfReach_data();
    void refusesReferencesOutOfReach();
};

void TestCalibrationDialog::opensByF7AndByMenu() {
    Console c;
    c.create();
    c.window->show();
    // A window's shortcuts act only while it is the active window (under
    // Wine another test's window on the same display can hold that).
    c.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(c.window.get()));
    QTest::keyClick(c.window.get(), Qt::Key_F7);
    CalibrationDialog* d = c.window->calibrationDialog();
    QVERIFY(d && d->isVisible());
    QCOMPARE(d->windowTitle(), QStringLiteral("偏移校准"));
    d->close();
    auto* frame = c.get<QWidget>("Frame2");
    QCOMPARE(frame->contextMenuPolicy(), Qt::CustomContextMenu);
    auto* menu = c.window->findChild<QMenu*>("offsetMenu");
    QVERIFY(menu);
    QCOMPARE(menu->actions().first()->text(), QStringLiteral("偏移校准 (F7)"));
    menu->actions().first()->trigger();
    QCOMPARE(c.window->calibrationDialog(), d);
    QVERIFY(d->isVisible());
}

void TestCalibrationDialog::portClosedSaysSo() {
    Console c;
    c.create();
    c.window->openCalibration();
    QTest::mouseClick(c.window->calibrationDialog()->findChild<QPushButton*>("btnMeasure"),
                      Qt::LeftButton);
    QCOMPARE(c.prompter.shown.size(), 1);
    QCOMPARE(c.prompter.shown.first().text, QStringLiteral("串口未打开!"));
    QVERIFY(c.sio.writes.isEmpty());
}

void TestCalibrationDialog::calibratesWritesAndRestores() {
    Bench b;
    CalibrationDialog* d = b.open();
    QTest::mouseClick(b.button(d, "btnMeasure"), Qt::LeftButton);
    // While it talks, the window's commands are held and the dialog can't close.
    QVERIFY(d->talking());
    QVERIFY(!b.get<QPushButton>("Command12")->isEnabled());
    QVERIFY(!b.get<QPushButton>("cmdClosePort")->isEnabled());
    QVERIFY(!b.button(d, "btnClose")->isEnabled());
    b.clock.advance(2000);
    QVERIFY(d->findChild<QProgressBar*>("progress")->value() >= 1);
    b.clock.advance(6000);
    QVERIFY(!d->talking());
    QVERIFY(b.get<QPushButton>("Command12")->isEnabled());
    QVERIFY(b.get<QPushButton>("cmdClosePort")->isEnabled());
    QVERIFY(!b.get<QPushButton>("cmdOpenPort")->isEnabled());
    QCOMPARE(b.cell(d, 1, 5), QStringLiteral("-1.5"));
    QCOMPARE(b.cell(d, 4, 5), QStringLiteral("0.7"));
    QCOMPARE(b.cell(d, 0, 5), QStringLiteral("0"));

    QTest::mouseClick(b.button(d, "btnWrite"), Qt::LeftButton);
    QVERIFY(!b.get<QPushButton>("Command12")->isEnabled());
    b.clock.advance(8000);
    QVERIFY(!d->talking());
    for (int ch = 0; ch < 8; ++ch) {
        QCOMPARE(b.cell(d, ch, 6), QStringLiteral("0.00"));
        QCOMPARE(b.cell(d, ch, 7), QStringLiteral("0.00")); // no drift
    }
    // 当前偏移 now shows what the module holds.
    QCOMPARE(b.cell(d, 1, 4), QStringLiteral("-1.5"));
    QCOMPARE(b.cell(d, 4, 4), QStringLiteral("0.7"));
    QVERIFY(d->findChild<QLabel*>("lblStatus")
                ->text()
                .startsWith(QStringLiteral("已写入，新偏移已生效，温度稳定。")));
    QCOMPARE(qint16(b.offset(1)), qint16(-15));
    QCOMPARE(qint16(b.offset(4)), qint16(7));
    QCOMPARE(b.text("just2"), QStringLiteral("-1.5"));
    QCOMPARE(b.text("just5"), QStringLiteral("0.7"));
    QFile record(Calibration::defaultRecordPath());
    QCOMPARE(QFileInfo(record).dir().dirName(), QStringLiteral("velkor-console"));
    QVERIFY(record.open(QIODevice::ReadOnly));
    QCOMPARE(record.readAll().count('\n'), 1);
    // The record is named as the platform writes paths.
    QVERIFY(d->findChild<QLabel*>("lblStatus")
                ->text()
                .contains(QDir::toNativeSeparators(record.fileName())));

    // The main window works as before, and 恢复原值 takes the offsets back.
    b.click("Command8");
    b.clock.advance(1000);
    QCOMPARE(b.text("CH1"), QStringLiteral("25"));
    QTest::mouseClick(b.button(d, "btnRestore"), Qt::LeftButton);
    b.clock.advance(3000);
    QVERIFY(!d->talking());
    for (int ch = 0; ch < 8; ++ch)
        QCOMPARE(b.offset(ch), quint16(0));
    QCOMPARE(b.text("just2"), QStringLiteral("0"));
    QVERIFY(b.prompter.shown.isEmpty());
}

void TestCalibrationDialog::sharesTheLineWithTrendAndOperator() {
    // The trend polls every second; the operator reads CH1 and at once
    // starts a measure. The operator's reply is decoded first, the dialog
    // talks alone, and the trend says why it waits, then polls again.
    Bench b;
    QList<QByteArray> polls;
    auto answer = b.sio.onWrite;
    b.sio.onWrite = [&](int port, int code, const QByteArray& request) {
        if (request == bytes("00 03 00 28 00 08 C5 D5"))
            polls.append(request);
        answer(port, code, request);
    };
    b.window->openTrendWindow();
    TrendWindow* trend = b.window->trendWindow();
    auto* status = trend->findChild<QLabel*>("lblStatus");
    trend->findChild<QSpinBox*>("spinInterval")->setValue(1);
    trend->setRunning(true);
    b.clock.advance(1600); // polls at 0 and 1000, both answered and taken
    QCOMPARE(polls.size(), 2);
    b.click("Command31"); // 读取CH5, code 11
    QCOMPARE(b.text("CH5"), QStringLiteral(" "));
    CalibrationDialog* d = b.open();
    QTest::mouseClick(b.button(d, "btnMeasure"), Qt::LeftButton);
    QVERIFY(d->talking());
    const qsizetype sentBefore = b.sio.writes.size();
    b.clock.advance(100); // the operator's reply is still on its way: the dialog waits
    QCOMPARE(b.sio.writes.size(), sentBefore);
    b.clock.advance(900);
    QCOMPARE(b.text("CH5"), QStringLiteral("24.3"));
    QVERIFY(b.sio.writes.size() > sentBefore);
    QVERIFY(status->text().endsWith(QStringLiteral("未轮询：偏移校准正在与模块通讯")));
    const qsizetype pollsWhileTalking = polls.size();
    for (int i = 0; i < 200 && d->talking(); ++i)
        b.clock.advance(50);
    QVERIFY(!d->talking());
    QCOMPARE(polls.size(), pollsWhileTalking);
    QCOMPARE(b.cell(d, 4, 5), QStringLiteral("0.7"));
    QVERIFY(!b.log().contains(QStringLiteral("校验错误")));
    QCOMPARE(b.window->engine().PendingCmd, PendingCode(11)); // the operator's, untouched
    b.clock.advance(1000);
    QCOMPARE(polls.size(), pollsWhileTalking + 1);
    QCOMPARE(status->text(), QString());
}

void TestCalibrationDialog::driftingModuleAtTheDefaults() {
    // A module whose temperatures drift like a real process: measured at
    // the dialog's defaults (5 samples, 1 s) against the reading shown,
    // written and checked, every channel passes.
    for (const quint64 seed : {1ULL, 2ULL, 3ULL, 7ULL, 19ULL, 42ULL, 1234ULL}) {
        Console c;
        c.create();
        c.openPort();
        c.get<QLineEdit>("Slaveaddr")->setText("1");
        ModuleSetup setup;
        setup.seed = seed;
        setup.baseTenths.fill(250);
        ModuleEngine module(setup);
        c.sio.onWrite = [&](int port, int, const QByteArray& request) {
            const ModuleEngine::Answer a = module.answer(request, c.clock.now());
            if (!a.reply.isEmpty())
                c.sio.queueRead(port, a.reply);
        };
        c.clock.advance(seed * 7919 % 60'000); // somewhere on the drift's waves
        c.window->openCalibration();
        CalibrationDialog* d = c.window->calibrationDialog();
        QTest::mouseClick(d->findChild<QPushButton*>("btnMeasure"), Qt::LeftButton);
        for (int i = 0; i < 400 && d->talking(); ++i)
            c.clock.advance(50);
        QVERIFY(!d->talking());
        c.clock.advance(1500); // the operator looks at the table, then writes
        QTest::mouseClick(d->findChild<QPushButton*>("btnWrite"), Qt::LeftButton);
        c.clock.advance(10'000);
        QVERIFY(!d->talking());
        for (const ChannelCalibration& ch : d->calibration().channels())
            QVERIFY2(ch.passedCheck(), qPrintable(QStringLiteral("seed %1 CH%2 drift %3")
                                                      .arg(seed)
                                                      .arg(ch.channel + 1)
                                                      .arg(ch.drift.value_or(99))));
        QVERIFY(d->findChild<QLabel*>("lblStatus")
                    ->text()
                    .startsWith(QStringLiteral("已写入，新偏移已生效")));
    }
}

void TestCalibrationDialog::refusesReferencesOutOfReach_data() {
    QTest::addColumn<QString>("reference");
    for (const char* text : {"nan", "inf", "-inf", "850.1", "-200.5", "1e300", "warm", ""})
        QTest::newRow(*text ? text : "empty") << QString::fromLatin1(text);
}

void TestCalibrationDialog::refusesReferencesOutOfReach() {
    QFETCH(QString, reference);
    // As velkor-cli's --ref: a number the sensors can be at, or nothing is sent.
    Bench b;
    CalibrationDialog* d = b.open();
    const qsizetype writes = b.sio.writes.size();
    d->findChild<QTableWidget*>("tableChannels")->item(1, 1)->setText(reference);
    QTest::mouseClick(b.button(d, "btnMeasure"), Qt::LeftButton);
    QCOMPARE(b.prompter.shown.size(), 1);
    QVERIFY2(b.prompter.shown.first().text.startsWith(QStringLiteral("CH2的参考温度无效!")),
             qPrintable(b.prompter.shown.first().text));
    QVERIFY(!d->talking());
    b.clock.advance(1000);
    QCOMPARE(b.sio.writes.size(), writes);
}

QTEST_MAIN(TestCalibrationDialog)
#include "test_calibrationdialog.moc"
