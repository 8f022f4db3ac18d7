// The calibration dialog in the window, in virtual time, with a simulated
// module behind the fake port layer.
#include "calibration.h"
#include "calibrationdialog.h"
#include "consolefixture.h"
#include "moduleengine.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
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
};

void TestCalibrationDialog::opensByF7AndByMenu() {
    Console c;
    c.create();
    c.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(c.window.get()));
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
    for (int ch = 0; ch < 8; ++ch)
        QCOMPARE(b.cell(d, ch, 6), QStringLiteral("0.00"));
    QCOMPARE(qint16(b.offset(1)), qint16(-15));
    QCOMPARE(qint16(b.offset(4)), qint16(7));
    QCOMPARE(b.text("just2"), QStringLiteral("-1.5"));
    QCOMPARE(b.text("just5"), QStringLiteral("0.7"));
    QFile record(Calibration::defaultRecordPath());
    QCOMPARE(QFileInfo(record).dir().dirName(), QStringLiteral("velkor-console"));
    QVERIFY(record.open(QIODevice::ReadOnly));
    QCOMPARE(record.readAll().count('\n'), 1);
    QVERIFY(d->findChild<QLabel*>("lblStatus")->text().contains(record.fileName()));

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

QTEST_MAIN(TestCalibrationDialog)
#include "test_calibrationdialog.moc"
