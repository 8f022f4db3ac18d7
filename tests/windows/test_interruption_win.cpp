// Ctrl-C and Ctrl-Break on a Windows console reach velkor-cli's interruption
// guard as SIGINT does on Linux: the flag is set and interrupted() comes
// through the event loop, while the program goes on to finish its work.
#include "interruption.h"

#include <QSignalSpy>
#include <QTest>

#include <windows.h>

class TestInterruptionWin : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void keysInterrupt_data();
    void keysInterrupt();
};

void TestInterruptionWin::initTestCase() {
    // Under CTest the program has no console of its own; the keys need one.
    // Ctrl-C is delivered to a process only when its console has it enabled.
    if (!GetConsoleWindow() && !AllocConsole())
        QSKIP("no console to send the keys on");
    SetConsoleCtrlHandler(nullptr, FALSE);
}

void TestInterruptionWin::keysInterrupt_data() {
    QTest::addColumn<int>("event");
    QTest::newRow("Ctrl-C") << int(CTRL_C_EVENT);
    QTest::newRow("Ctrl-Break") << int(CTRL_BREAK_EVENT);
}

void TestInterruptionWin::keysInterrupt() {
    QFETCH(int, event);
    for (int round = 0; round < 2; ++round) { // a second guard starts afresh
        Interruption guard;
        QSignalSpy spy(&guard, &Interruption::interrupted);
        QVERIFY(!guard.requested());
        QVERIFY(GenerateConsoleCtrlEvent(DWORD(event), 0));
        QTRY_VERIFY_WITH_TIMEOUT(guard.requested(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
    }
}

QTEST_GUILESS_MAIN(TestInterruptionWin)
#include "test_interruption_win.moc"
