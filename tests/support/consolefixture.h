// The console window on the fake port layer, in virtual time.
#pragma once

#include "ccomm.h"
#include "fakeportlayer.h"
#include "frmmain.h"
#include "recordingprompter.h"
#include "requestengine.h"
#include "virtualclock.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <memory>

// The settings' name. On Linux each test has a config folder of its own
// (XDG_CONFIG_HOME); on Windows settings live in the one registry of the Wine
// prefix, which CTest's test processes share while they run side by side: a
// key of each process's own keeps one test's saved port out of another's.
#ifdef Q_OS_WIN
inline const QString kSettingsName =
    QStringLiteral("velkor-console-test-%1").arg(QCoreApplication::applicationPid());
#else
inline const QString kSettingsName = QStringLiteral("velkor-console-test");
#endif
inline const QString kHelpText =
    QStringLiteral("本软件不支持43000波特率\n自动查找功能只能接一个设备\n"
                   "8种热电偶类型可选择，\n正负温测量，温度精确到一位小数点\n");

inline QByteArray bytes(const char* hex) {
    return QByteArray::fromHex(hex);
}

// Where the window keeps its settings: on Windows the registry key that an
// earlier program's settings carry over from.
inline QSettings storedSettings() {
#ifdef Q_OS_WIN
    return QSettings(QStringLiteral("HKEY_CURRENT_USER\\Software\\VB and VBA Program Settings\\") +
                         kSettingsName,
                     QSettings::NativeFormat);
#else
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, kSettingsName, kSettingsName);
#endif
}

// A console window over the fake layer; ports 1 and 3 open unless a test says otherwise.
struct Console {
    Console() { sio.openable = {1, 3}; }

    frmMain& create() {
        window = std::make_unique<frmMain>(
            ConsoleServices{sio, clock, prompter, kSettingsName, nullptr,
                            [this] { return wallStart.addMSecs(clock.now()); }});
        sio.calls.clear();
        return *window;
    }
    template <class T> T* get(const char* name) {
        T* w = window->findChild<T*>(QString::fromLatin1(name));
        if (!w)
            qFatal("no widget %s", name);
        return w;
    }
    QComboBox* combo(const char* name) { return get<QComboBox>(name); }
    QString text(const char* name) { return get<QLineEdit>(name)->text(); }
    void click(const char* name) { QTest::mouseClick(get<QPushButton>(name), Qt::LeftButton); }
    void openPort(const char* rate = "9600") {
        combo("Combt")->setCurrentText(QString::fromLatin1(rate));
        click("cmdOpenPort");
        QVERIFY(window->oComm().PortOpen());
    }
    // The module answers on the open port; the window picks the reply up.
    void reply(const QByteArray& answer, int afterMs = 1000) {
        sio.queueRead(window->oComm().PortNo(), answer);
        clock.advance(afterMs);
    }
    QByteArray lastWrite() const {
        return sio.writes.isEmpty() ? QByteArray() : sio.writes.last().bytes;
    }
    QString log() { return get<QPlainTextEdit>("txtMonitor")->toPlainText(); }

    FakePortLayer sio;
    VirtualClock clock;
    // The time of day at virtual time 0, an hour ahead of UTC.
    QDateTime wallStart{QDate(2026, 12, 13), QTime(10, 0), Qt::OffsetFromUTC, 3600};
    RecordingPrompter prompter;
    std::unique_ptr<frmMain> window;
};
