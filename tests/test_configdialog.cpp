// The 配置 dialog, 查找站点 and following the module across 重启模块, in
// virtual time, with simulated modules on a bus behind the fake port layer.
#include "busscan.h"
#include "commissionpage.h"
#include "configdialog.h"
#include "consolefixture.h"
#include "global.h"
#include "labelcodes.h"
#include "language.h"
#include "linesettings.h"
#include "modbusclient.h"
#include "modulecodes.h"
#include "moduleconfig.h"
#include "moduleengine.h"
#include "trendwindow.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>

#include <vector>

using namespace ModuleRegisters;

namespace {

// The window, its port open at 9600 bit/s, on a bus of modules. A module
// hears a request only at its own line settings, as on a real bus.
struct Bus : Console {
    // Builds the bus in a fixed order: modules first, then the window with its port open, then the
    // station box on the first station, and the port hook last. The list must hold at least one
    // station, because first() has nothing to give on an empty one; Jig therefore passes {1} and
    // clears the modules afterwards. Drift is switched off so that tests can compare fixed
    // readings such as CH1 at 25.3.
    explicit Bus(const QList<quint8>& stations) {
        for (const quint8 s : stations) {
            ModuleSetup setup;
            setup.station = s;
            setup.seed = s;
            setup.drift = false;
            modules.emplace_back(setup);
        }
        create();
        window->show();
        openPort();
        get<QLineEdit>("Slaveaddr")->setText(QString::number(stations.first()));
        // The hook runs inside the port layer's write and queues the reply at once; how soon the
        // program picks it up depends on the virtual clock. It captures this, so a Bus has to stay
        // where it was built: neither copied nor moved.
        sio.onWrite = [this](int port, int baudCode, const QByteArray& request) {
            const int mode = sio.lastMode(port);
            // Turns the port's mode bits into the index a module keeps in its parity register. The
            // two bits together, 24, give 2, the value followsTheModuleAfterRestart stores for
            // even; 8 alone gives 1; anything else counts as no parity, 0. The index and the stop
            // bits are then held against what the module is running with, not what it has stored.
            const int parity = (mode & Global::kParityMask) == 8    ? 1
                               : (mode & Global::kParityMask) == 24 ? 2
                                                                    : 0;
            const bool twoStop = (mode & Global::kStopBitsMask) != 0;
            // The loop goes on after a module has answered, so the request reaches each module at
            // these line settings, and a module that has nothing to say returns an empty reply.
            // Two modules answering the same request would both have their replies queued.
            for (size_t i = 0; i < modules.size(); ++i) {
                ModuleEngine& m = modules[i];
                if (silent.contains(m.station()) || m.line().rate != Global::CodeToBaud(baudCode) ||
                    m.line().parityIndex != parity || m.line().twoStopBits() != twoStop)
                    continue;
                // answer() can change the module, its station and line included, so whatever
                // follows sees the state after the request. The filters above have seen the state
                // before it, which is why a request that restarts a module into another rate still
                // reaches it at the old one.
                const ModuleEngine::Answer a = m.answer(request, clock.now());
                // Silence begins with the next request: a reply to the restart frame itself is
                // still queued below. This lets a test have the restart accepted and the module
                // gone afterwards.
                if (a.restarted && dieOnRestart)
                    silent.insert(m.station());
                if (!a.reply.isEmpty())
                    sio.queueRead(port, a.reply);
            }
        };
    }
    // Looks a module up by the station it has now, so once a test has moved station 1 to 9, asking
    // for 1 ends the whole test program through qFatal. The reference points into the vector and
    // dies when modules is cleared or grows, as plug() may make it.
    ModuleEngine& module(quint8 station) {
        for (ModuleEngine& m : modules) {
            if (m.station() == station)
                return m;
        }
        qFatal("no module %d", station);
    }
    // Sets a register of a module straight, as if another program had.
    void poke(quint8 station, quint16 address, quint16 value) {
        // The frame goes straight into the module, past the fake port: it is not counted in
        // sio.writes, does not depend on the line settings, and its reply is dropped. A
        // write-protected module keeps its old value here too. Negative values go in as two's
        // complement, quint16(-15) being 65521, which the dialog shows as -1.5.
        module(station).answer(ModbusRequest::writeOne(station, address, value).frame(),
                               clock.now());
    }
    // Reads past the port as poke() writes, so a test can look at a register without adding a
    // frame to sio.writes. v starts at 0, so an address that readRegister leaves untouched looks
    // the same as a register holding 0.
    quint16 peek(quint8 station, quint16 address) {
        quint16 v = 0;
        module(station).readRegister(address, clock.now(), v);
        return v;
    }
    // Replaces the file chooser so that no system dialog blocks the test. The lambda reads
    // chosenFile when a button is pressed, not now, so a test sets the path just before btnSave or
    // btnOpen. Its argument is ignored: opening and saving get the same path.
    ConfigDialog* open() {
        window->openConfig();
        ConfigDialog* d = window->configDialog();
        d->setFileChooser([this](bool) { return chosenFile; });
        return d;
    }
    // Sends a real mouse click to the button with this object name, so a disabled button does not
    // react, as for a user. The search goes down through the child widgets, which is how Jig
    // presses buttons of the commission page through the dialog.
    void press(ConfigDialog* d, const char* name) {
        QTest::mouseClick(d->findChild<QPushButton*>(name), Qt::LeftButton);
    }
    QTableWidget* table(ConfigDialog* d, const char* name = "tableConfig") {
        return d->findChild<QTableWidget*>(name);
    }
    // The table has its rows in the order of shownOrder(), so an address is turned into a row by
    // its position there. An address that is not shown gives -1, for which the table has no item,
    // so cell() may be asked for shown addresses only.
    int row(quint16 address) { return int(ModuleConfig::shownOrder().indexOf(address)); }
    QString cell(ConfigDialog* d, quint16 address, int column) {
        return table(d)->item(row(address), column)->text();
    }
    QString status(ConfigDialog* d) { return d->findChild<QLabel*>("lblStatus")->text(); }
    // Function-06 writes that went out since index from, as (address, value).
    QList<QPair<quint16, quint16>> writesSince(qsizetype from) {
        // A function 06 frame is 8 bytes: station, function, address high and low, value high and
        // low, and two bytes of checksum. 01 06 00 03 00 06 becomes (3, 6). Read requests have the
        // same length, so the function byte is what tells them apart. The quint8 casts keep a byte
        // of 0x80 or above from being extended with its sign. A restart written with function 06
        // would be listed too.
        QList<QPair<quint16, quint16>> list;
        for (qsizetype i = from; i < sio.writes.size(); ++i) {
            const QByteArray& f = sio.writes[i].bytes;
            if (f.size() == 8 && f[1] == 0x06)
                list.append({quint16(quint8(f[2]) << 8 | quint8(f[3])),
                             quint16(quint8(f[4]) << 8 | quint8(f[5]))});
        }
        return list;
    }

    // Held by value, in the order plugged, so back() is the newest module. The port hook walks
    // this list on each request, so clearing it in the middle of an exchange is the same as
    // pulling the module off the bus.
    std::vector<ModuleEngine> modules;
    // Stations whose modules take no more requests. The hook compares the station a module has at
    // that moment, so a later module with the same station would be deaf as well.
    QSet<int> silent;
    bool dieOnRestart = false;
    QString chosenFile;
};

// Column numbers of tableConfig: the register's name with its tick box, the value read from the
// module, the value from the file or from module A, and the result of comparing or writing. The
// order has to match the dialog's columns, as the tests pass these straight to item().
enum { Item, ModuleValue, OtherValue, Mark };

// The 批量配置 page on an empty jig: a bus with no module, which a test
// plugs factory modules into, with its files in a folder of its own.
struct Jig : Bus {
    // The window needs a station to start from, so the bus is built with module 1, which is then
    // taken away. The constructor ends with template, plan and report chosen, so a test can press
    // btnStart straight away.
    Jig() : Bus({1}) {
        modules.clear();
        QFile t(dir.filePath(QStringLiteral("template.json")));
        t.open(QIODevice::WriteOnly);
        // The template's rate differs from the window's 9600 on purpose: a module that ends up at
        // 19200 took its rate from here, and a window back at 9600 afterwards has had its own
        // settings restored.
        t.write(R"({"format": "velkor-module-configuration", "version": 1, "baud": 19200,
                    "channels": [{"channel": 1, "type": "PT1000"}]})");
        t.close();
        QFile p(dir.filePath(QStringLiteral("plan.csv")));
        p.open(QIODevice::WriteOnly);
        // The first tag has Chinese characters and a space, so the tests also see it carried
        // through to the station label and the report, and turned into a file name, 11-泵房_TT-1.
        p.write("station,tag\n11,泵房 TT-1\n12,TT-2\n");
        p.close();
        dialog = open();
        dialog->findChild<QTabWidget*>("tabs")->setCurrentIndex(1);
        page = dialog->findChild<CommissionPage*>("pageCommission");
        page->setBeep([this] { ++beeps; });
        page->setFileChooser([this](CommissionPage::File kind) {
            // The kind is used as an index, so the names must stand in the order of
            // CommissionPage::File. The last one is a folder, not a file. The paths lie in this
            // Jig's own temporary folder, so tests do not see each other's reports.
            static const char* const names[] = {"template.json", "plan.csv", "report.csv",
                                                "labels.pdf", "records"};
            return dir.filePath(QString::fromLatin1(names[int(kind)]));
        });
        for (const char* button : {"btnTemplate", "btnPlan", "btnReport"})
            press(dialog, button);
    }
    // Adds a module with factory settings and a seed of its own, 1 for the first, 2 for the
    // second, so that one module can be told from the next. It removes nothing: to swap modules, a
    // test clears the list first.
    void plug(bool locked = false) {
        ModuleSetup setup;
        setup.seed = quint64(++plugged);
        setup.drift = false;
        setup.locked = locked;
        modules.emplace_back(setup);
    }
    QString stage() const { return page->findChild<QLabel*>("lblStage")->text(); }
    // Advances until the stage line holds text, or 30 s are up.
    bool advanceTo(const QString& text) {
        // Steps the virtual clock by 50 ms, at most 600 times. If the stage already holds the
        // text, no time passes at all, so when the same prompt is awaited twice, a different stage
        // has to be awaited in between, or the second wait returns on the first prompt.
        for (int t = 0; t < 30'000 && !stage().contains(text); t += 50)
            clock.advance(50);
        return stage().contains(text);
    }
    QString result(int row) const {
        return page->findChild<QTableWidget*>("tablePlan")->item(row, 2)->text();
    }
    QList<QByteArray> reportLines() const {
        QFile f(dir.filePath(QStringLiteral("report.csv")));
        f.open(QIODevice::ReadOnly);
        return f.readAll().trimmed().split('\n');
    }

    QTemporaryDir dir;
    ConfigDialog* dialog = nullptr;
    CommissionPage* page = nullptr;
    // Beeps since the Jig was built, not per module: one for a module done and three for a failed
    // one, so a success followed by a failure stands at 4.
    int beeps = 0;
    int plugged = 0;
};

} // namespace

// Qt Test runs the private slots as tests; a slot named like a test with _data behind it supplies
// that test's rows instead. Each test builds its own window and bus, so one leaves no registers or
// port state for the next. The language is the exception, being global, and the tests that change
// it put it back.
class TestConfigDialog : public QObject {
    Q_OBJECT
private slots:
    void opensByF8AndEveryMenu();
    void readsSavesReloadsAndCompares();
    void writesOnlyTheDifferences();
    void comparesTwoModules();
    void refusesFilesThatAreNoConfiguration_data();
    void refusesFilesThatAreNoConfiguration();
    void followsTheModuleAfterRestart_data();
    void followsTheModuleAfterRestart();
    void scansTheBus();
    void waitsForTheLine();
    void followsWhileTheTrendPolls();
    void commissionsAPlan();
    void labelsAndRecordsOfTheLastRun();
    void refusesFilesInTheWindowsLanguage_data();
    void refusesFilesInTheWindowsLanguage();
    void countsStationsFoundInEnglish();
    void quickSwapsAndRowsThatSayWhy();
    void reportThatRefusesTheRowKeepsItToDo();
    void closingMidModuleFinishesTheWrite_data();
    void closingMidModuleFinishesTheWrite();
};

void TestConfigDialog::opensByF8AndEveryMenu() {
    Console c;
    c.create();
    c.window->show();
    c.window->activateWindow(); // its shortcuts act only while it is active
    QVERIFY(QTest::qWaitForWindowActive(c.window.get()));
    QTest::keyClick(c.window.get(), Qt::Key_F8);
    ConfigDialog* d = c.window->configDialog();
    QVERIFY(d && d->isVisible());
    QVERIFY(!d->isModal());
    QCOMPARE(d->windowTitle(), QStringLiteral("模块配置"));
    // The entry is looked for as the last action of each menu, so adding an action behind it makes
    // this test fail even though the entry is still there.
    for (const char* name : {"portPanelMenu", "temperatureMenu", "offsetMenu", "stationMenu"}) {
        auto* menu = c.window->findChild<QMenu*>(name);
        QVERIFY2(menu, name);
        QCOMPARE(menu->actions().last()->text(), QStringLiteral("模块配置 (F8)"));
    }
    d->close();
    // Opening by a menu after closing must give the same dialog object as F8 did, so the pointer d
    // stays valid for the rest of the test.
    c.window->findChild<QMenu*>("offsetMenu")->actions().last()->trigger();
    QCOMPARE(c.window->configDialog(), d); // one at a time
    // Port closed: the window's refusal, nothing sent.
    QTest::mouseClick(d->findChild<QPushButton*>("btnRead"), Qt::LeftButton);
    QCOMPARE(c.prompter.texts(), QStringList{QStringLiteral("串口未打开!")});
    QVERIFY(c.sio.writes.isEmpty());
}

void TestConfigDialog::readsSavesReloadsAndCompares() {
    Bus b({1});
    // Offsets are stored in tenths, so -15 reads as -1.5, and sensor type 1 reads as PT1000.
    // Address +1 is channel 2 and +2 is channel 3. Both values differ from what the other channels
    // have, so a row shifted by one would show up.
    b.poke(1, kOffsetCH1 + 1, quint16(-15));
    b.poke(1, kSensorTypeCH1 + 2, 1);
    ConfigDialog* d = b.open();
    b.press(d, "btnRead");
    // The window's commands wait while the dialog talks.
    QVERIFY(d->talking());
    QVERIFY(!b.get<QPushButton>("Command12")->isEnabled());
    // Two seconds of virtual time, enough for the whole read. Nothing arrives unless the clock is
    // advanced, which is why talking() can be checked reliably just before.
    b.clock.advance(2000);
    QVERIFY(!d->talking());
    QVERIFY(b.get<QPushButton>("Command12")->isEnabled());
    QCOMPARE(b.cell(d, kStationAddress, ModuleValue), QStringLiteral("1"));
    QCOMPARE(b.cell(d, kBaudIndex, ModuleValue), QStringLiteral("9600"));
    QCOMPARE(b.cell(d, kOffsetCH1 + 1, ModuleValue), QStringLiteral("-1.5"));
    QCOMPARE(b.cell(d, kSensorTypeCH1 + 2, ModuleValue), QStringLiteral("PT1000"));
    QCOMPARE(b.cell(d, kRandomId, ModuleValue), QString::number(b.module(1).randomId()));
    // Its frames are logged as the window logs its own.
    QVERIFY(b.log().contains(QStringLiteral("发送: \n01 03 00 01 00 03 ")));
    QVERIFY(b.log().contains(QStringLiteral("接收: \n01 03 06 00 01 ")));

    // Saved in velkor-cli's dump format, and read back equal.
    QTemporaryDir dir;
    b.chosenFile = dir.filePath("module.json");
    b.press(d, "btnSave");
    QFile saved(b.chosenFile);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray text = saved.readAll();
    QVERIFY(text.contains("\"format\": \"velkor-module-configuration\""));
    // Compared as text, not as parsed JSON: spacing, order of keys and one decimal in the offset
    // are all part of the format being checked.
    QVERIFY(text.contains("{\"channel\": 2, \"offset\": -1.5, \"type\": \"PT100\"}"));
    b.press(d, "btnOpen");
    QCOMPARE(b.cell(d, kOffsetCH1 + 1, OtherValue), QStringLiteral("-1.5"));
    // The file was saved from the values still in the module column, so no row may carry a mark.
    // This catches a value that changes on its way through the file.
    for (int r = 0; r < b.table(d)->rowCount(); ++r)
        QCOMPARE(b.table(d)->item(r, Mark)->text(), QString());

    // The module changes; a new read marks exactly that row.
    b.poke(1, kOffsetCH1 + 7, 7);
    b.press(d, "btnRead");
    b.clock.advance(2000);
    for (int r = 0; r < b.table(d)->rowCount(); ++r)
        QCOMPARE(b.table(d)->item(r, Mark)->text(),
                 r == b.row(kOffsetCH1 + 7) ? QStringLiteral("≠") : QString());

    // A file that is none: said, and the file side kept.
    QFile bad(dir.filePath("bad.json"));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    // A file with the right format and version but an impossible parity. The message has to name
    // the field, and the values loaded before must survive, so a file is checked as a whole before
    // it replaces anything in the table.
    bad.write(
        "{\"format\": \"velkor-module-configuration\", \"version\": 1, \"parity\": \"mark\"}");
    bad.close();
    QVERIFY(!d->loadFile(bad.fileName()));
    QVERIFY(b.prompter.texts().last().contains("parity"));
    QCOMPARE(b.cell(d, kOffsetCH1 + 1, OtherValue), QStringLiteral("-1.5"));
}

void TestConfigDialog::writesOnlyTheDifferences() {
    Bus b({1});
    QTemporaryDir dir;
    const QString file = dir.filePath("wanted.json");
    // One row for each way a register can be treated: the station, which needs a tick; the random
    // ID, which is not written; a rate, an offset and a type that differ; and a type equal to the
    // module's. Three writes are to come out of these six entries.
    RegisterMap wanted;
    wanted[kStationAddress] = 9;
    wanted[kRandomId] = 4660; // another module's: never written
    wanted[kBaudIndex] = 6;   // 19200
    wanted[quint16(kOffsetCH1 + 4)] = 12;
    wanted[quint16(kSensorTypeCH1)] = 1;
    wanted[quint16(kSensorTypeCH1 + 1)] = 0; // as the module has it
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(ModuleConfig::toText(wanted));
    f.close();

    ConfigDialog* d = b.open();
    b.press(d, "btnRead");
    b.clock.advance(2000);
    QVERIFY(d->loadFile(file));
    // The station row is not ticked: a station address is written only on purpose.
    QCOMPARE(b.table(d)->item(b.row(kStationAddress), Item)->checkState(), Qt::Unchecked);
    QCOMPARE(b.cell(d, kStationAddress, Mark), QStringLiteral("≠"));
    QCOMPARE(b.cell(d, kSensorTypeCH1 + 1, Mark), QString());
    // isVisibleTo asks whether the button would show once the dialog does, so the check depends on
    // the button alone and not on the state of the window around it.
    QVERIFY(!d->findChild<QPushButton*>("btnRestart")->isVisibleTo(d));

    // Writes are counted from here, so the frames of the read above stay out of the comparison.
    const qsizetype before = b.sio.writes.size();
    b.press(d, "btnWrite");
    QVERIFY(d->talking());
    b.clock.advance(3000);
    QVERIFY(!d->talking());
    // Only the differences, in apply's order: types, offsets, then the line.
    const QList<QPair<quint16, quint16>> expected = {
        {kSensorTypeCH1, 1}, {kOffsetCH1 + 4, 12}, {kBaudIndex, 6}};
    QCOMPARE(b.writesSince(before), expected);
    QCOMPARE(b.peek(1, kOffsetCH1 + 4), quint16(12));
    // A mark of 已确认 stands for a value read back from the module, not for an echoed write. The
    // locked module further down echoes the same writes and does not get it.
    for (const quint16 a : {kSensorTypeCH1, quint16(kOffsetCH1 + 4), kBaudIndex})
        QCOMPARE(b.cell(d, a, Mark), QStringLiteral("已确认"));
    QCOMPARE(b.cell(d, kStationAddress, Mark), QStringLiteral("≠"));
    // The rate takes effect at restart: said, and offered.
    QVERIFY(d->findChild<QPushButton*>("btnRestart")->isVisibleTo(d));
    QVERIFY(b.log().contains(QStringLiteral("发送: \n01 06 00 03 00 06 ")));

    // Ticked, the station is written too; the window then talks to it there.
    b.table(d)->item(b.row(kStationAddress), Item)->setCheckState(Qt::Checked);
    // The module has stored 19200 but runs at 9600 until a restart, so this second write still
    // reaches it with the port as it is. The three registers confirmed before are not sent again:
    // the expected list has the station alone.
    const qsizetype second = b.sio.writes.size();
    b.press(d, "btnWrite");
    b.clock.advance(3000);
    QCOMPARE(b.writesSince(second), (QList<QPair<quint16, quint16>>{{kStationAddress, 9}}));
    QCOMPARE(b.modules[0].station(), quint8(9));
    QCOMPARE(b.cell(d, kStationAddress, Mark), QStringLiteral("已确认"));
    QCOMPARE(b.text("Slaveaddr"), QStringLiteral("9"));

    // A locked module echoes the writes and keeps its values: not confirmed.
    Bus locked({1});
    // The station is left at the setup's default, which has to be the 1 in the window's station
    // box, or the dialog would get no answer and the test would check a missing module instead of
    // a locked one.
    ModuleSetup setup;
    setup.locked = true;
    setup.drift = false;
    locked.modules[0] = ModuleEngine(setup);
    ConfigDialog* l = locked.open();
    locked.press(l, "btnRead");
    locked.clock.advance(2000);
    QVERIFY(l->loadFile(file));
    locked.press(l, "btnWrite");
    locked.clock.advance(3000);
    QCOMPARE(locked.cell(l, kOffsetCH1 + 4, Mark), QStringLiteral("未确认"));
    QVERIFY(locked.status(l).contains(QStringLiteral("回读确认 0 项")));
}

void TestConfigDialog::comparesTwoModules() {
    // The modules differ in station and seed, and in one offset set by hand. Everything else is
    // equal, so exactly three rows may be marked: the station, the random ID and CH1's offset.
    Bus b({3, 7});
    b.poke(7, kOffsetCH1, 5);
    ConfigDialog* d = b.open();
    b.press(d, "btnRead");
    b.clock.advance(2000);
    // Moves the values just read to the other column as module A. Station 3 has to be read before
    // this and station 7 after it, since the second read fills the module column again.
    b.press(d, "btnCompare");
    QCOMPARE(b.table(d)->horizontalHeaderItem(OtherValue)->text(), QStringLiteral("模块 A"));
    QCOMPARE(b.cell(d, kStationAddress, OtherValue), QStringLiteral("3"));
    b.get<QLineEdit>("Slaveaddr")->setText("7");
    b.press(d, "btnRead");
    b.clock.advance(2000);
    QStringList differing;
    for (int r = 0; r < b.table(d)->rowCount(); ++r) {
        if (b.table(d)->item(r, Mark)->text() == QStringLiteral("≠"))
            differing << b.table(d)->item(r, Item)->text();
    }
    QCOMPARE(differing, (QStringList{"站地址", "随机ID", "CH1 偏移"}));
    QVERIFY(!d->findChild<QPushButton*>("btnWrite")->isEnabled()); // compare only
}

void TestConfigDialog::refusesFilesThatAreNoConfiguration_data() {
    QTest::addColumn<QByteArray>("content"); // empty: no such file
    QTest::addColumn<QString>("why");        // empty: the system's reason
    QTest::newRow("missing") << QByteArray() << QString();
    QTest::newRow("not JSON") << QByteArray("{\"format\":") << QStringLiteral("不是JSON (");
    QTest::newRow("a list") << QByteArray("[1, 2]") << QStringLiteral("不是配置 (文件是JSON列表)");
    // One byte over the limit. Spaces alone are no JSON either, so getting the reason about size
    // shows that the length is judged before the content.
    QTest::newRow("over 1 MiB") << QByteArray(ModuleConfig::kMaxFileBytes + 1, ' ')
                                << QStringLiteral("文件大于1 MiB，不是模块配置");
}

void TestConfigDialog::refusesFilesThatAreNoConfiguration() {
    QFETCH(QByteArray, content);
    QFETCH(QString, why);
    Console c;
    c.create();
    c.window->openConfig();
    ConfigDialog* d = c.window->configDialog();
    QTemporaryDir dir;
    const QString path = dir.filePath("module.json");
    QFile f(path);
    // Opening the missing file here has to fail, and leaves the system's own wording in
    // errorString(). That is used below as the expected reason, so the test does not depend on the
    // platform or its language. close() on a file that was not open leaves the string alone.
    if (content.isEmpty())
        QVERIFY(!f.open(QIODevice::ReadOnly));
    else
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(content) == content.size());
    f.close();
    if (why.isEmpty())
        why = f.errorString();
    QVERIFY(!d->loadFile(path));
    QCOMPARE(c.prompter.texts().size(), 1);
    const QString text = c.prompter.texts().first();
    QVERIFY2(text.startsWith(QStringLiteral("无法读取配置文件 ")) && text.contains(why),
             qPrintable(text));
    QVERIFY(!d->findChild<QPushButton*>("btnWrite")->isEnabled());
}

void TestConfigDialog::followsTheModuleAfterRestart_data() {
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("comesBack");
    QTest::newRow("yes") << true << true;
    QTest::newRow("no") << false << true;
    QTest::newRow("yes, module gone") << true << false;
}

// Restarts a module whose stored line settings differ from those it runs with. The rows cover
// agreeing to follow it, declining, and agreeing when the module does not come back. Which of them
// applies is fixed before the click, as the prompter answers on the spot.
void TestConfigDialog::followsTheModuleAfterRestart() {
    QFETCH(bool, answer);
    QFETCH(bool, comesBack);
    Bus b({1});
    b.prompter.answer = answer;
    b.dieOnRestart = !comesBack;
    b.poke(1, kBaudIndex, 6); // 19200, from the next restart
    b.poke(1, kParity, 2);    // even
    const qsizetype before = b.sio.writes.size();
    b.click("Command59");
    // Goes in steps of 10 ms, up to one second, and stops as soon as the question has been put, so
    // the writes checked next are those sent up to that moment.
    for (int i = 0; i < 100 && b.prompter.questions.isEmpty(); ++i)
        b.clock.advance(10);
    // The stored settings are read first, then the restart frame goes out as always.
    QVERIFY(b.sio.writes.size() >= before + 3);
    // The rate is read by itself, then kStopBits together with the register after it, and the
    // restart comes third. The reads must come first: after the restart the module no longer hears
    // 9600, and the settings to follow it with could not be asked for.
    QCOMPARE(b.sio.writes[before].bytes, ModbusRequest::read(1, kBaudIndex, 1).frame());
    QCOMPARE(b.sio.writes[before + 1].bytes, ModbusRequest::read(1, kStopBits, 2).frame());
    QCOMPARE(b.sio.writes[before + 2].bytes,
             ModbusRequest::writeOne(1, kRestart, kRestartCode).frame());
    // Put together from the stored registers: rate index 6 is 19200, parity 2 is 偶, and the stop
    // bits are as the module had them. The window's own boxes still say 9600 at this point.
    QCOMPARE(b.prompter.questions,
             QStringList{QStringLiteral(
                 "模块将以 19200 bit/s、校验 偶、停止位 1 重新启动。按新参数重新打开串口？")});
    // The ID read waits for the line, then gets three attempts, each
    // silence waited out as long again.
    b.clock.advance(8000);
    const int port = b.window->oComm().PortNo();
    // After a no the port and the box stay at 9600, although the module itself has moved to 19200.
    // The log must not speak of new settings, since none were tried.
    if (!answer) {
        QCOMPARE(b.sio.lastBaudCode(port), Global::BaudToCode(9600));
        QCOMPARE(b.combo("Combt")->currentText(), QStringLiteral("9600"));
        QVERIFY(!b.log().contains(QStringLiteral("新参数")));
        return;
    }
    QVERIFY(b.window->oComm().PortOpen());
    QCOMPARE(b.sio.lastBaudCode(port), Global::BaudToCode(19200));
    QCOMPARE(b.combo("Combt")->currentText(), QStringLiteral("19200"));
    QCOMPARE(b.combo("Parity")->currentText(), QStringLiteral("Even"));
    QCOMPARE(b.combo("StopBit")->currentText(), QStringLiteral("1"));
    // With the module gone the port still stays at 19200, as checked above: the window does not
    // fall back to the old rate. What matters here is that the failure is logged last and the
    // commands are released again.
    if (!comesBack) {
        QVERIFY(b.log().endsWith(QStringLiteral("新参数下无应答\n")));
        QVERIFY(b.get<QPushButton>("Command12")->isEnabled());
        return;
    }
    QVERIFY(b.log().contains(QStringLiteral("已按新参数连接\n")));
    QVERIFY(!b.log().contains(QStringLiteral("新参数下无应答")));
    // The ID box is filled by the read that tests the new settings, so it shows that this very
    // module answered, not just that the port was reopened.
    QCOMPARE(b.text("random_ID"), QString::number(b.module(1).randomId()));
    // 读取所有 answers without touching the port panel.
    b.click("Command12");
    b.clock.advance(1000);
    QCOMPARE(b.text("CH1"), QStringLiteral("25.3"));
}

void TestConfigDialog::scansTheBus() {
    // Two stations near the start and one far up, so that a scan stopped after five seconds has
    // passed 3 and 7 but not yet reached 200.
    Bus b({3, 7, 200});
    ConfigDialog* d = b.open();
    auto* stations = b.table(d, "tableStations");
    // Cancelled half way: the stations found so far stay listed.
    b.press(d, "btnScan");
    QVERIFY(d->talking());
    QVERIFY(!b.get<QPushButton>("Command12")->isEnabled());
    b.clock.advance(5000);
    b.press(d, "btnCancelScan");
    b.clock.advance(500);
    QVERIFY(!d->talking());
    QCOMPARE(stations->rowCount(), 2);
    QVERIFY(b.status(d).contains(QStringLiteral("已停止")));
    QCOMPARE(b.window->timerPCComm()->Interval(), 50); // the window's poll as it was

    // A whole scan, within 1.3 times 247 waits.
    const int wait = Probe::replyWaitMs(ModbusRequest::read(1, 0, 5), 9600, 10);
    const qint64 start = b.clock.now();
    b.press(d, "btnScan");
    // The cap of 60 s of virtual time turns a scan that does not end into a failed check instead
    // of a test that hangs.
    while (d->talking() && b.clock.now() - start < 60000)
        b.clock.advance(10);
    const qint64 took = b.clock.now() - start;
    // 247 is the highest station address in Modbus. The allowance of 30% covers the overhead
    // between stations, while a second attempt at each silent one would double the time and fail
    // here.
    QVERIFY2(took <= qint64(1.3 * 247 * wait), qPrintable(QString::number(took)));
    QCOMPARE(stations->rowCount(), 3);
    QStringList rows;
    for (int r = 0; r < 3; ++r) {
        QStringList cells;
        for (int c = 0; c < stations->columnCount(); ++c)
            cells << stations->item(r, c)->text();
        rows << cells.join(u' ');
    }
    QCOMPARE(rows, (QStringList{QStringLiteral("3 %1 9600 无 1").arg(b.module(3).randomId()),
                                QStringLiteral("7 %1 9600 无 1").arg(b.module(7).randomId()),
                                QStringLiteral("200 %1 9600 无 1").arg(b.module(200).randomId())}));
    // Double-click: the station into the window's station box.
    emit stations->cellDoubleClicked(1, 0);
    QCOMPARE(b.text("Slaveaddr"), QStringLiteral("7"));
}

void TestConfigDialog::waitsForTheLine() {
    Bus b({1});
    ConfigDialog* d = b.open();
    // The operator reads CH5 and at once presses 读取模块: the dialog waits
    // for that reply, which is decoded as the operator's.
    b.click("Command31");
    // Counted after the operator's click, so his request is already included. The count may not
    // move while his reply is outstanding, and the dialog's first frame then pushes it up.
    const qsizetype sent = b.sio.writes.size();
    b.press(d, "btnRead");
    QVERIFY(d->talking());
    b.clock.advance(100);
    QCOMPARE(b.sio.writes.size(), sent);
    b.clock.advance(2000);
    QVERIFY(!d->talking());
    QVERIFY(b.sio.writes.size() > sent);
    const quint16 ch5 = b.peek(1, kTemperatureCH1 + 4);
    QCOMPARE(b.text("CH5"), ModuleCodes::tenthsText(qint16(ch5)));
    QCOMPARE(b.cell(d, kStationAddress, ModuleValue), QStringLiteral("1"));
    // Had the two exchanges overlapped, one reply would have been taken for part of the other and
    // failed its checksum. With the CH5 value right and the line given back, the hand-over is
    // complete in both directions.
    QVERIFY(!b.log().contains(QStringLiteral("校验错误")));
    QCOMPARE(b.window->engine().LineBorrower(), RequestEngine::Borrower::None);

    // While a scan has the line: refused, nothing sent, the line left alone.
    b.window->engine().LendLineToScan();
    for (const char* button : {"btnRead", "btnScan"}) {
        const qsizetype before = b.sio.writes.size();
        b.press(d, button);
        QVERIFY(!d->talking());
        QCOMPARE(b.prompter.texts().last(), QStringLiteral("正在自动查找，请稍候!"));
        b.clock.advance(500);
        QCOMPARE(b.sio.writes.size(), before);
        QCOMPARE(b.window->engine().LineBorrower(), RequestEngine::Borrower::Scan);
    }
    b.window->engine().ReturnLine();
}

void TestConfigDialog::followsWhileTheTrendPolls() {
    // The trend polls every second; 重启模块 reads the stored settings and,
    // after yes, the ID at the new rate, each on a line of its own.
    Bus b({1});
    b.prompter.answer = true;
    b.poke(1, kBaudIndex, 6); // 19200, from the next restart
    b.window->openTrendWindow();
    TrendWindow* trend = b.window->trendWindow();
    auto* status = trend->findChild<QLabel*>("lblStatus");
    trend->findChild<QSpinBox*>("spinInterval")->setValue(1);
    trend->setRunning(true);
    b.clock.advance(1000); // a poll goes out now, its reply on its way
    const qsizetype sent = b.sio.writes.size();
    b.click("Command59");
    // Nothing of the follower's goes out before the poll's reply is taken.
    b.clock.advance(100);
    QCOMPARE(b.sio.writes.size(), sent);
    // The trend shows this text only while the follower has the line, which a single check at the
    // end would miss. The flag is therefore collected after each 10 ms step, in both loops, and
    // once set it stays set.
    bool named = false;
    for (int i = 0; i < 1000 && b.prompter.questions.isEmpty(); ++i) {
        b.clock.advance(10);
        named |= status->text().endsWith(QStringLiteral("未轮询：重启模块正在与模块通讯"));
    }
    QCOMPARE(b.prompter.questions.size(), 1);
    // Eight seconds in small steps, as long as followsTheModuleAfterRestart allows for the ID read
    // at the new rate.
    for (int i = 0; i < 800; ++i) {
        b.clock.advance(10);
        named |= status->text().endsWith(QStringLiteral("未轮询：重启模块正在与模块通讯"));
    }
    QVERIFY(b.log().contains(QStringLiteral("已按新参数连接\n")));
    QVERIFY(!b.log().contains(QStringLiteral("校验错误")));
    QCOMPARE(b.combo("Combt")->currentText(), QStringLiteral("19200"));
    QVERIFY(named);
    // The trend polls on at the new rate, and its polls are answered.
    const qsizetype recorded = trend->recorder().size();
    b.clock.advance(3000);
    QVERIFY(trend->recorder().size() > recorded);
    QCOMPARE(status->text(), QString());
}

void TestConfigDialog::commissionsAPlan() {
    Jig j;
    j.press(j.dialog, "btnStart");
    QVERIFY(j.page->running());
    QVERIFY(j.advanceTo(QStringLiteral("请放入模块")));
    QCOMPARE(j.page->findChild<QLabel*>("lblStation")->text(), QStringLiteral("站号 11"));
    QCOMPARE(j.page->findChild<QLabel*>("lblTag")->text(), QStringLiteral("泵房 TT-1"));
    QVERIFY(!j.dialog->findChild<QPushButton*>("btnRead")->isEnabled()); // the line is the batch's

    j.plug();
    QVERIFY2(j.advanceTo(QStringLiteral("请取出模块")), qPrintable(j.stage()));
    // The stage changes before the signal is finished, so a further second passes before the beeps
    // are counted.
    j.clock.advance(1000);
    QCOMPARE(j.beeps, 1);
    QCOMPARE(j.result(0), QStringLiteral("完成"));
    QCOMPARE(j.modules.back().station(), quint8(11));
    // The rate the module runs at, not the stored one, so the batch must also have restarted it
    // after writing the template's 19200.
    QCOMPARE(j.modules.back().line().rate, 19200);

    // The next module refuses writes: three beeps, and its row waits for another.
    j.modules.clear();
    QVERIFY(j.advanceTo(QStringLiteral("请放入模块")));
    QCOMPARE(j.page->findChild<QLabel*>("lblStation")->text(), QStringLiteral("站号 12"));
    j.plug(true);
    QVERIFY2(j.advanceTo(QStringLiteral("失败")), qPrintable(j.stage()));
    j.clock.advance(1000);
    // One beep from the first module and three for this failure.
    QCOMPARE(j.beeps, 4);
    QVERIFY(j.result(1).startsWith(QStringLiteral("失败")));
    j.modules.clear();
    QVERIFY(j.advanceTo(QStringLiteral("请放入模块")));
    j.plug();
    QVERIFY(j.advanceTo(QStringLiteral("请取出模块")));
    QCOMPARE(j.result(1), QStringLiteral("完成"));
    j.modules.clear();
    QVERIFY(j.advanceTo(QStringLiteral("全部完成")));

    // The line is the window's again, at the window's settings.
    QVERIFY(!j.page->running());
    QVERIFY(j.dialog->findChild<QPushButton*>("btnRead")->isEnabled());
    QCOMPARE(LineSettings::ofPort(j.window->oComm()).rate, 9600);
    const QList<QByteArray> lines = j.reportLines();
    // The header and three rows: the second try at station 12 adds a row and leaves the failed one
    // in place, so the report holds more rows than the plan has modules.
    QCOMPARE(lines.size(), 4);
    QVERIFY(lines[1].contains(",11,泵房 TT-1,ok,"));
    QVERIFY(lines[2].contains(",12,TT-2,failed,"));
    QVERIFY(lines[3].contains(",12,TT-2,ok,"));
    QVERIFY(j.page->findChild<QPushButton*>("btnLabels")->isEnabled());
}

// Station 11 in one run, 12 in the next: the sheet holds the last run's
// module unless 全部已完成的模块 is ticked, from the start position chosen,
// and each module done has its record in the folder chosen.
void TestConfigDialog::labelsAndRecordsOfTheLastRun() {
    Jig j;
    j.press(j.dialog, "btnRecords");
    const QString records = j.dir.filePath(QStringLiteral("records"));
    QVERIFY(j.page->findChild<QLabel*>("lblRecords")->text().endsWith(QStringLiteral("records")));
    // The first run is stopped with module 11 done and still in the jig. The second starts without
    // loading anything again and has to go on with the next plan row still to do, 12.
    for (int run = 0; run < 2; ++run) {
        j.press(j.dialog, "btnStart");
        QVERIFY(j.advanceTo(QStringLiteral("请放入模块")));
        j.plug();
        QVERIFY2(j.advanceTo(QStringLiteral("请取出模块")), qPrintable(j.stage()));
        if (run == 0) {
            j.press(j.dialog, "btnStop");
            QVERIFY(j.advanceTo(QStringLiteral("已停止")));
        }
        j.modules.clear();
    }
    QVERIFY(j.advanceTo(QStringLiteral("全部完成")));
    // Two files per module done, named after station and tag, with the tag's space turned into an
    // underscore. The sorted listing is compared whole, so a stray file would fail it as well.
    QCOMPARE(QDir(records).entryList(QDir::Files, QDir::Name),
             (QStringList{QStringLiteral("11-泵房_TT-1.json"), QStringLiteral("11-泵房_TT-1.pdf"),
                          QStringLiteral("12-TT-2.json"), QStringLiteral("12-TT-2.pdf")}));

    // QSKIP leaves the test at this point, so it stands after the checks on the records, which
    // need no extra tools, and before the labels, which have to be decoded from the PDF.
    if (const QStringList missing = LabelCodes::missingTools(); !missing.isEmpty())
        QSKIP(
            qPrintable(missing.join(u' ') + QStringLiteral(" not installed (scripts/setup-deps)")));
    const QString sheet = j.dir.filePath(QStringLiteral("labels.pdf"));
    QTemporaryDir work;
    // Reduces the sheet's first page to the station in each label's code. A position with no code,
    // or more than one, counts as 0. Zeros at the end are dropped, as the rest of the sheet is
    // empty, but those in front are kept, because they show where printing began.
    const auto stationsOn = [&] {
        QList<int> stations; // 0 for a label without a code
        for (const QList<QByteArray>& codes : LabelCodes::firstPage(sheet, work.path()))
            stations << (codes.size() == 1 ? QJsonDocument::fromJson(codes[0])
                                                 .object()
                                                 .value(QStringLiteral("station"))
                                                 .toInt()
                                           : 0);
        while (!stations.isEmpty() && stations.last() == 0)
            stations.removeLast();
        return stations;
    };
    // Starting at position 2 leaves the first label blank, hence the leading 0. The last run did
    // 12 alone, giving {0, 12}; with the box ticked, 11 from the run before joins it in plan
    // order.
    j.page->findChild<QSpinBox*>("spinLabelsStart")->setValue(2);
    j.press(j.dialog, "btnLabels");
    QCOMPARE(stationsOn(), (QList<int>{0, 12}));
    j.page->findChild<QCheckBox*>("chkLabelsAll")->setChecked(true);
    j.press(j.dialog, "btnLabels");
    QCOMPARE(stationsOn(), (QList<int>{0, 11, 12}));
}

void TestConfigDialog::refusesFilesInTheWindowsLanguage_data() {
    // A bad template, plan or report, as the 批量配置 page refuses it: the
    // whole message in one language, the path as the platform writes it
    // (%1 here).
    QTest::addColumn<int>("kind"); // a CommissionPage::File
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("chinese");
    QTest::addColumn<QString>("english");
    const int plan = int(CommissionPage::File::Plan);
    const int report = int(CommissionPage::File::Report);
    const int templ = int(CommissionPage::File::Template);
    QTest::newRow("station again")
        << plan << QByteArray("station,tag\n11,a\n12,b\n11,c\n")
        << QStringLiteral("计划文件 %1 第 4 行有误：站号 11 重复（第一次在第 2 行）")
        << QStringLiteral("The plan %1 is wrong at line 4: station 11 again (first on line 2)");
    // 0xB1 cannot begin a character in UTF-8, so the text must be refused, not shown with
    // replacement characters.
    QTest::newRow("not UTF-8")
        << plan << QByteArray("station,tag\n1,\xB1\xC3\n")
        << QStringLiteral(
               "计划文件 %1 第 2 行有误：文字不是 UTF-8 编码（请把计划另存为“CSV UTF-8”）")
        << QStringLiteral("The plan %1 is wrong at line 2: text that is not UTF-8 (save the plan "
                          "as CSV UTF-8)");
    QTest::newRow("one field") << plan << QByteArray("station,tag\n1\n")
                               << QStringLiteral(
                                      "计划文件 %1 第 2 行有误：有 1 个字段，而表头有 2 个")
                               << QStringLiteral(
                                      "The plan %1 is wrong at line 2: 1 field where the "
                                      "header has 2");
    // The mirror of the row before: too many fields instead of too few. Together they check that
    // English says 1 field but 2 fields.
    QTest::newRow("two fields") << plan << QByteArray("station\n1,a\n")
                                << QStringLiteral(
                                       "计划文件 %1 第 2 行有误：有 2 个字段，而表头有 1 个")
                                << QStringLiteral("The plan %1 is wrong at line 2: 2 fields where "
                                                  "the header has 1");
    QTest::newRow("bad parity")
        << plan << QByteArray("station,parity\n1,mark\n")
        << QStringLiteral("计划文件 %1 第 2 行有误：parity“mark”无效：应为 none、odd 或 even")
        << QStringLiteral("The plan %1 is wrong at line 2: bad parity \"mark\": must be none, odd "
                          "or even");
    // No single line is at fault here, so this message carries no line number, unlike those around
    // it.
    QTest::newRow("header only")
        << plan << QByteArray("station,tag\n")
        << QStringLiteral("计划文件 %1 有误：没有模块：计划只有表头一行")
        << QStringLiteral("The plan %1 is wrong: no modules: the plan has a header row only");
    // The header comes from the program, so that the result is what the row gets refused for. If
    // the report gains a column, the commas here have to follow.
    QTest::newRow("bad result")
        << report << Commission::reportHeader() + "t,11,,done,,,,,,,,,,,,,,,\n"
        << QStringLiteral("报告 %1 第 2 行有误：结果“done”无效：应为 ok 或 failed")
        << QStringLiteral("The report %1 is wrong at line 2: bad result \"done\": must be ok or "
                          "failed");
    QTest::newRow("template type")
        << templ << QByteArray(R"({"format": "velkor-module-configuration", "version": 1,
                         "channels": [{"channel": 3, "type": 2}]})")
        << QStringLiteral("模板 %1 不是模块配置：CH3 类型应为 PT100 或 PT1000")
        << QStringLiteral("The template %1 is no module configuration: CH3 type must be PT100 or "
                          "PT1000");
    QTest::newRow("template version")
        << templ << QByteArray(R"({"format": "velkor-module-configuration", "version": 2})")
        << QStringLiteral("模板 %1 不是模块配置：文件是配置版本 2，本程序只读取版本 1")
        << QStringLiteral("The template %1 is no module configuration: the file is "
                          "configuration version 2; this program reads version 1 only");
}

void TestConfigDialog::refusesFilesInTheWindowsLanguage() {
    QFETCH(int, kind);
    QFETCH(QByteArray, content);
    QFETCH(QString, chinese);
    QFETCH(QString, english);
    // Runs on leaving the function, also when a failed comparison returns early, so the tests
    // after this one find Chinese again. It is declared before the Jig and therefore acts after
    // the Jig is gone.
    const auto back = qScopeGuard([] { Language::apply(Language::Id::Chinese); });
    Jig j;
    const QString path = j.dir.filePath(QStringLiteral("sub/bad.file"));
    QVERIFY(QDir(j.dir.path()).mkpath(QStringLiteral("sub")));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write(content) == content.size());
    f.close();
    // Loads the bad file and returns the one message shown. If the file was accepted, or there was
    // no message or more than one, it returns a text that cannot equal an expected one, so the
    // comparison fails and prints it.
    const auto refusal = [&] {
        j.prompter.shown.clear();
        const CommissionPage::File file = CommissionPage::File(kind);
        const bool loaded = file == CommissionPage::File::Plan     ? j.page->loadPlan(path)
                            : file == CommissionPage::File::Report ? j.page->loadReport(path)
                                                                   : j.page->loadTemplate(path);
        return loaded || j.prompter.texts().size() != 1 ? QStringLiteral("(no refusal)")
                                                        : j.prompter.texts().first();
    };
    const QString shown = QDir::toNativeSeparators(path);
    QCOMPARE(refusal(), chinese.arg(shown));
    // The page is not built again. The same page refuses the same file a second time, so the
    // wording has to be chosen when the message is made, not when the page or the window is
    // created.
    Language::apply(Language::Id::English);
    QCOMPARE(refusal(), english.arg(shown));
}

void TestConfigDialog::countsStationsFoundInEnglish() {
    const auto back = qScopeGuard([] { Language::apply(Language::Id::Chinese); });
    Language::apply(Language::Id::English);
    const QList<QList<quint8>> buses{{3}, {3, 7}};
    const QStringList said{QStringLiteral("Search finished; 1 station found."),
                           QStringLiteral("Search finished; 2 stations found.")};
    for (qsizetype i = 0; i < buses.size(); ++i) {
        // A new window for each bus, built after the switch to English. One station and two are
        // the smallest cases that tell the singular from the plural.
        Bus b(buses[i]);
        ConfigDialog* d = b.open();
        b.press(d, "btnScan");
        const qint64 start = b.clock.now();
        while (d->talking() && b.clock.now() - start < 60000)
            b.clock.advance(10);
        QCOMPARE(b.status(d), said[i]);
    }
}

void TestConfigDialog::closingMidModuleFinishesTheWrite_data() {
    QTest::addColumn<bool>("mainWindow");
    QTest::newRow("the dialog") << false;
    QTest::newRow("the main window") << true;
}

void TestConfigDialog::closingMidModuleFinishesTheWrite() {
    QFETCH(bool, mainWindow);
    Jig j;
    j.press(j.dialog, "btnStart");
    j.plug();
    // The close has to come while the configuration is being written; before that there would be
    // no half-configured module to finish with.
    QVERIFY(j.advanceTo(QStringLiteral("写入配置")));
    QWidget* closed = mainWindow ? static_cast<QWidget*>(j.window.get()) : j.dialog;
    if (mainWindow) {
        // The main window asks first: no leaves the batch running.
        j.prompter.answer = false;
        closed->close();
        QCOMPARE(j.prompter.questions.size(), 1);
        j.clock.advance(500);
        QVERIFY(j.page->running());
        j.prompter.answer = true;
    }
    closed->close();
    QVERIFY(closed->isVisible()); // until the write under way is answered
    // Counted with one write still unanswered. The count must be the same after three more
    // seconds: its reply is awaited, but the remaining registers are not sent.
    const qsizetype writes = j.sio.writes.size();
    j.clock.advance(3000);
    QVERIFY(!closed->isVisible());
    QVERIFY(!j.dialog->isVisible());
    QCOMPARE(j.sio.writes.size(), writes); // nothing after the write under way
    QVERIFY(!j.page->running());
    const QList<QByteArray> lines = j.reportLines();
    // The header and a single row. The module was partly written, so it goes into the report as
    // failed and unfinished, and whoever reads it knows that this module is not as it left the
    // factory.
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines[1].contains(",11,") && lines[1].contains("failed,unfinished"));
    if (!mainWindow)
        QCOMPARE(LineSettings::ofPort(j.window->oComm()).rate, 9600);
}

// The report takes the row written before the temperatures, then refuses
// the finished one: the run stops, and the module it does not hold is not
// done (no ok, no label), so the plan row is still to do.
void TestConfigDialog::reportThatRefusesTheRowKeepsItToDo() {
    Jig j;
    j.press(j.dialog, "btnStart");
    j.plug();
    // By the time the temperatures are read, the module's first row is already in the report, so
    // the trouble made below hits the rewriting of that row, not the first write.
    QVERIFY(j.advanceTo(QStringLiteral("读取温度")));
    const QString report = j.dir.filePath(QStringLiteral("report.csv"));
    QVERIFY(j.reportLines().value(1).contains(",11,"));
    // A folder with the report's name takes the file's place. Opening it for writing fails on any
    // platform, without depending on access rights, which a privileged user could override.
    QVERIFY(QFile::remove(report) && QDir().mkdir(report)); // no file can be written there
    for (int t = 0; t < 10'000 && j.page->running(); t += 50)
        j.clock.advance(50);
    QVERIFY(!j.page->running());
    QCOMPARE(j.prompter.shown.size(), 1);
    // The row goes back to waiting, neither done nor failed. No beep sounds either, so the
    // operator does not take the module for finished, and with no module done there is nothing to
    // print labels for.
    QCOMPARE(j.result(0), QStringLiteral("待配置"));
    QCOMPARE(j.beeps, 0);
    QVERIFY(!j.page->findChild<QPushButton*>("btnLabels")->isEnabled());
}

// Modules swapped within 0.3 s go through one after another; the table says
// each row's result: done green, failed red with an icon and the reason,
// the row under way highlighted.
void TestConfigDialog::quickSwapsAndRowsThatSayWhy() {
    Jig j;
    QTableWidget* table = j.page->findChild<QTableWidget*>("tablePlan");
    j.press(j.dialog, "btnStart");
    // The barcode scanner's serial, typed with its Enter, goes with the module.
    auto* serial = j.page->findChild<QLineEdit*>("editSerial");
    QVERIFY(serial && !serial->accessibleName().isEmpty());
    // Typed before the module is plugged in, so the page has to keep the serial until there is a
    // module to put it with. It must turn up at the end of that module's row in the report.
    QTest::keyClicks(serial, QStringLiteral("SN-0001"));
    QTest::keyClick(serial, Qt::Key_Return);
    j.plug();
    QVERIFY(j.advanceTo(QStringLiteral("读取配置")));
    QCOMPARE(j.result(0), QStringLiteral("进行中"));
    QVERIFY(table->item(0, 2)->font().bold());
    QVERIFY(j.advanceTo(QStringLiteral("请取出模块")));
    QCOMPARE(j.result(0), QStringLiteral("完成"));
    const QColor done = table->item(0, 2)->background().color();
    // Compares the colour parts rather than a fixed colour, so the shade may change as long as
    // done stays greener than red and failed the reverse.
    QVERIFY(done.green() > done.red());

    // Swapped for a write-protected one within 0.3 s.
    const auto swap = [&j](bool locked) {
        j.modules.clear();
        j.clock.advance(300);
        j.plug(locked);
    };
    swap(true);
    QVERIFY2(j.advanceTo(QStringLiteral("失败")), qPrintable(j.stage()));
    QVERIFY2(j.stage().contains(QStringLiteral("模块未保存站地址：是否写保护？")),
             qPrintable(j.stage()));
    QCOMPARE(j.result(1), QStringLiteral("失败：模块未保存站地址：是否写保护？"));
    const QColor failed = table->item(1, 2)->background().color();
    QVERIFY(failed.red() > failed.green());
    QVERIFY(!table->item(1, 2)->icon().isNull());
    // The first row was done without a failure, so it has no icon. The second loses its icon
    // further down, once another module has succeeded on it.
    QVERIFY(table->item(0, 2)->icon().isNull());

    swap(false);
    QVERIFY(j.advanceTo(QStringLiteral("读取配置")));
    // The row under way again still says why its last module failed.
    QCOMPARE(j.result(1),
             QStringLiteral("进行中（上一个模块失败：模块未保存站地址：是否写保护？）"));
    QVERIFY(j.advanceTo(QStringLiteral("请取出模块")));
    QCOMPARE(j.result(1), QStringLiteral("完成"));
    QVERIFY(table->item(1, 2)->icon().isNull());
    j.modules.clear();
    QVERIFY(j.advanceTo(QStringLiteral("全部完成")));
    QVERIFY(j.reportLines().at(1).endsWith(",SN-0001"));

    // Another plan: the last run's end is not said of it.
    QVERIFY(j.page->loadPlan(j.dir.filePath(QStringLiteral("plan.csv"))));
    QVERIFY2(!j.stage().contains(QStringLiteral("全部完成")), qPrintable(j.stage()));

    // F11: the station across the screen, the table out of the way.
    j.page->setLargeView(true);
    QVERIFY(table->isHidden());
    QVERIFY(j.page->findChild<QLabel*>("lblStation")->font().pointSize() >= 72);
    j.page->setLargeView(false);
    QVERIFY(!table->isHidden());
}

// The widgets need a full QApplication, which this macro creates, unlike the variant for tests
// without a user interface.
QTEST_MAIN(TestConfigDialog)
#include "test_configdialog.moc"
