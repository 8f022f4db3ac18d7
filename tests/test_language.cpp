// The console's language: Chinese source texts by default, word for word as
// the window has always read, English by the operator's choice only, switched
// at run time without a restart, and the window-wide menu, frame hints and
// help window.
#include "calibration.h"
#include "calibrationdialog.h"
#include "configdialog.h"
#include "consolefixture.h"
#include "filechooser.h"
#include "helpwindow.h"
#include "language.h"
#include "linefollower.h"
#include "moduleregisters.h"
#include "moduletext.h"
#include "widgettexts.h"
#include "windowmenu.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QScopeGuard>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextBrowser>

namespace {

// The main window's fixed Chinese texts (a fresh window over ports 1 and 3,
// nothing chosen yet), beside the caption and the log's help text.
// clang-format off
const QList<WidgetText> kFixedTexts = {
        {"Label5", "text", "Velkor 调试软件"},
        {"Frame1", "title", "通迅口"},
        {"Combt", "toolTip", "不支持43000"},
        {"Combt", "item 0", "300"},
        {"Combt", "item 1", "600"},
        {"Combt", "item 2", "1200"},
        {"Combt", "item 3", "2400"},
        {"Combt", "item 4", "4800"},
        {"Combt", "item 5", "9600"},
        {"Combt", "item 6", "19200"},
        {"Combt", "item 7", "38400"},
        {"Combt", "item 8", "43000"},
        {"Combt", "item 9", "56000"},
        {"Combt", "item 10", "57600"},
        {"Combt", "item 11", "115200"},
        {"StopBit", "toolTip", "PC端停止位不支持1.5位"},
        {"StopBit", "item 0", "1"},
        {"StopBit", "item 1", "2"},
        {"Parity", "toolTip", "校验"},
        {"Parity", "item 0", "None"},
        {"Parity", "item 1", "Odd"},
        {"Parity", "item 2", "Even"},
        {"cmdClosePort", "text", "关闭"},
        {"cmdOpenPort", "text", "打开"},
        {"Command1", "text", "自动查找"},
        {"Command1", "toolTip", "请先关闭串口"},
        {"Frame15", "title", "站地址"},
        {"Slaveaddr", "toolTip", "需要配置的设备的站地址，广播请用0"},
        {"Command59", "text", "重启模块"},
        {"Frame4", "title", "传感器类型设置"},
        {"Command26", "text", "设置"},
        {"Array_type_CH1", "text", "请选择"},
        {"Array_type_CH1", "item 0", "PT100"},
        {"Array_type_CH1", "item 1", "PT1000"},
        {"Command27", "text", "读取CH1"},
        {"Command41", "text", "设置"},
        {"Array_type_CH2", "text", "请选择"},
        {"Array_type_CH2", "item 0", "PT100"},
        {"Array_type_CH2", "item 1", "PT1000"},
        {"Command40", "text", "读取CH2"},
        {"Command43", "text", "设置"},
        {"Array_type_CH3", "text", "请选择"},
        {"Array_type_CH3", "item 0", "PT100"},
        {"Array_type_CH3", "item 1", "PT1000"},
        {"Command42", "text", "读取CH3"},
        {"Command45", "text", "设置"},
        {"Array_type_CH4", "text", "请选择"},
        {"Array_type_CH4", "item 0", "PT100"},
        {"Array_type_CH4", "item 1", "PT1000"},
        {"Command44", "text", "读取CH4"},
        {"Command47", "text", "设置"},
        {"Array_type_CH5", "text", "请选择"},
        {"Array_type_CH5", "item 0", "PT100"},
        {"Array_type_CH5", "item 1", "PT1000"},
        {"Command46", "text", "读取CH5"},
        {"Command49", "text", "设置"},
        {"Array_type_CH6", "text", "请选择"},
        {"Array_type_CH6", "item 0", "PT100"},
        {"Array_type_CH6", "item 1", "PT1000"},
        {"Command48", "text", "读取CH6"},
        {"Command51", "text", "设置"},
        {"Array_type_CH7", "text", "请选择"},
        {"Array_type_CH7", "item 0", "PT100"},
        {"Array_type_CH7", "item 1", "PT1000"},
        {"Command50", "text", "读取CH7"},
        {"Command53", "text", "设置"},
        {"Array_type_CH8", "text", "请选择"},
        {"Array_type_CH8", "item 0", "PT100"},
        {"Array_type_CH8", "item 1", "PT1000"},
        {"Command52", "text", "读取CH8"},
        {"Command55", "text", "设置所有"},
        {"Command54", "text", "读取所有"},
        {"Command56", "text", "Reset"},
        {"Frame3", "title", "实时温度(℃)"},
        {"Command8", "text", "读取CH1"},
        {"Command9", "text", "读取CH2"},
        {"Command10", "text", "读取CH3"},
        {"Command11", "text", "读取CH4"},
        {"Command31", "text", "读取CH5"},
        {"Command30", "text", "读取CH6"},
        {"Command29", "text", "读取CH7"},
        {"Command28", "text", "读取CH8"},
        {"Command12", "text", "读取所有"},
        {"Frame2", "title", "偏移值设置"},
        {"Frame2", "toolTip", "(-12.8-12.7)"},
        {"Command3", "text", "设置"},
        {"just1", "toolTip", "设置范围为(-12.8~12.7)"},
        {"Command2", "text", "读取"},
        {"Command13", "text", "设置"},
        {"just2", "toolTip", "设置范围为(-12.8~12.7)"},
        {"Command14", "text", "读取"},
        {"Command15", "text", "设置"},
        {"just3", "toolTip", "设置范围为(-12.8~12.7)"},
        {"Command16", "text", "读取"},
        {"Command17", "text", "设置"},
        {"just4", "toolTip", "设置范围为(-12.8~12.7)"},
        {"Command18", "text", "读取"},
        {"Command38", "text", "设置"},
        {"just5", "toolTip", "设置范围为(-12.8~12.7)"},
        {"Command39", "text", "读取"},
        {"Command37", "text", "设置"},
        {"just6", "toolTip", "设置范围为(-12.8~12.7)"},
        {"Command36", "text", "读取"},
        {"Command35", "text", "设置"},
        {"just7", "toolTip", "设置范围为(-12.8~12.7)"},
        {"Command34", "text", "读取"},
        {"Command33", "text", "设置"},
        {"just8", "toolTip", "设置范围为(-12.8~12.7)"},
        {"Command32", "text", "读取"},
        {"Command24", "text", "Reset"},
        {"Command19", "text", "设置所有"},
        {"Command22", "text", "读取所有"},
        {"Frame5", "title", "站地址设置"},
        {"Command21", "text", "设置"},
        {"Command20", "text", "读取"},
        {"Frame7", "title", "波特率"},
        {"Command6", "text", "设置"},
        {"bt", "toolTip", "不支持43000"},
        {"bt", "item 0", "不支持"},
        {"bt", "item 1", "不支持"},
        {"bt", "item 2", "1200"},
        {"bt", "item 3", "2400"},
        {"bt", "item 4", "4800"},
        {"bt", "item 5", "9600"},
        {"bt", "item 6", "19200"},
        {"bt", "item 7", "38400"},
        {"bt", "item 8", "43000"},
        {"bt", "item 9", "56000"},
        {"bt", "item 10", "57600"},
        {"bt", "item 11", "115200"},
        {"Command7", "text", "读取"},
        {"Frame6", "title", "模块温度"},
        {"Command25", "text", "读取"},
        {"Frame11", "title", "ID"},
        {"random_ID", "toolTip", "随机ID，会重复"},
        {"Command58", "text", "读取"},
        {"Frame24", "title", "停止位"},
        {"Command64", "text", "设置"},
        {"usart_stop", "toolTip", "PC端不支持1.5，可使用2.0停止位测试"},
        {"usart_stop", "item 0", "1.0"},
        {"usart_stop", "item 1", "1.5"},
        {"usart_stop", "item 2", "2.0"},
        {"Command65", "text", "读取"},
        {"Frame23", "title", "校验"},
        {"Command60", "text", "设置"},
        {"usart_PS", "item 0", "NONE"},
        {"usart_PS", "item 1", "ODD"},
        {"usart_PS", "item 2", "EVEN"},
        {"Command57", "text", "读取"},
        {"txtMonitor", "plainText", "本软件不支持43000波特率\n自动查找功能只能接一个设备\n8种热电偶类型可选择，\n正负温测量，温度精确到一位小数点\n"},
        {"Command23", "text", "CLR"},
        {"ComboPort", "item 0", "COM1"},
        {"ComboPort", "item 1", "COM3"},
};
// clang-format on

QString textOf(QWidget* root, const WidgetText& wanted) {
    // Takes a new snapshot of the window on each call, so the result is what the widgets show now
    // and not what they showed at an earlier call. The first entry with the same widget and
    // property wins; the text inside wanted plays no part in the search.
    for (const WidgetText& t : widgetTexts(root)) {
        if (t.widget == wanted.widget && t.property == wanted.property)
            return t.text;
    }
    // A marker rather than an empty string, so a failed comparison tells an entry that is absent
    // from one whose text is empty.
    return QStringLiteral("<none>");
}

// An open popup menu is a window of its own, so it is found among the application's top-level
// widgets and not below the widget that was clicked. Returns the first visible one, or null.
// Callers close a menu before the next right click, since two open menus could not be told apart
// here.
QMenu* visibleMenu() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* m = qobject_cast<QMenu*>(w); m && m->isVisible())
            return m;
    }
    return nullptr;
}

// Delivers the event directly, so the widget's handler has run by the time this returns and
// visibleMenu() can be asked at once. A handler that ran its menu with exec() would block here
// until the menu closed.
void rightClick(QWidget* w) {
    const QPoint at(w->width() / 2, w->height() / 2);
    // The event needs the point twice: in the widget's own coordinates and on the screen. For a
    // widget of 100 by 40 the local point is (50, 20). The event may live on the stack because
    // sendEvent() does not take ownership of it, as postEvent() would.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, w->mapToGlobal(at));
    QApplication::sendEvent(w, &event);
}

} // namespace

// QTest runs the private slots in the order they are declared: initTestCase() once, then init()
// and cleanup() around every test. The language and the settings outlive a single Console, which
// is why these two put both back to a known state.
class TestLanguage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void chineseIsTheDefault();
    void englishAtOnceAndBackExactly();
    void logLinesFollowTheLanguage();
    void onlyTheOperatorChooses();
    // A slot ending in _data fills the table for the test of the same name; the test then runs
    // once per row, with init() and cleanup() around each row.
    void codes_data();
    void codes();
    void windowMenuListsEveryAddition();
    void controlsKeepTheirOwnMenus();
    void framesSayTheyHaveAMenu();
    void helpOnF1();
    void switchKeepsWhatTheBoxesShow();
    void qtTextsFollowTheLanguage();
    void dynamicTextsInOneLanguage();
    void pathsAndStartFolder();
    void pathsShownAsThePlatformWritesThem();
    void countsInEnglish_data();
    void countsInEnglish();

private:
    // Shared by all tests and deleted with the test object. What the tests store in it is emptied
    // by init(), not by a new folder.
    QTemporaryDir config_;
};

// Has to come before the first init(), which opens the settings: the variable must already point
// at the temporary folder when Qt works out where settings live, or the tests could clear the
// settings of the user running them.
void TestLanguage::initTestCase() {
    QVERIFY(config_.isValid());
    qputenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit());
}

// Keeps one test's choices from reaching the next. onlyTheOperatorChooses(), for example, ends
// with "fr" stored as the language, and pathsAndStartFolder() leaves a remembered folder behind.
void TestLanguage::init() {
    storedSettings().clear();
}

// Runs after a failed test too. A failed QCOMPARE returns from the test at once, so tests may end
// in English without restoring anything themselves.
void TestLanguage::cleanup() {
    Language::apply(Language::Id::Chinese);
}

// Runs first among the tests, before any of them or cleanup() has called Language::apply(), so it
// sees the language the program starts with. Further down the list it would see only what
// cleanup() had set.
void TestLanguage::chineseIsTheDefault() {
    Console c;
    frmMain& w = c.create();
    QCOMPARE(Language::current(), Language::Id::Chinese);
    // Looks up each listed text in the window, not the other way round: a changed or missing text
    // fails, while a widget text that is not in the table goes unnoticed.
    for (const WidgetText& wanted : kFixedTexts)
        QCOMPARE(textOf(&w, wanted), wanted.text);
    QCOMPARE(w.windowTitle(), QStringLiteral("Velkor 热电偶型 调试软件 WWW.VELKOR.EXAMPLE"));
    QCOMPARE(c.log(), kHelpText);
}

// Compares complete snapshots of the window before, during and after English. The entries made
// first are part of the snapshots, so the last comparison also proves that they survived both
// switches.
void TestLanguage::englishAtOnceAndBackExactly() {
    Console c;
    frmMain& w = c.create();
    // CH1 is left untouched as the counterpart: its prompt has to change to "Choose" while the
    // choice made here stays.
    c.combo("Array_type_CH2")->setCurrentIndex(1); // chosen: stays PT1000
    c.get<QLineEdit>("just3")->setText(QStringLiteral("1.5"));
    const QList<WidgetText> chinese = widgetTexts(&w);

    Language::apply(Language::Id::English);
    // Every text is English; list items without Chinese (rates, type names,
    // parity) stay as they are.
    const QList<WidgetText> english = widgetTexts(&w);
    // The loop below reads both lists with the same index, so entry i must be the same widget and
    // property in each. A difference in length ends the test here, before an index could run past
    // the end.
    QCOMPARE(english.size(), chinese.size());
    for (qsizetype i = 0; i < english.size(); ++i) {
        const WidgetText& e = english[i];
        // The message names the widget and the property, since one loop covers the whole window.
        QVERIFY2(!hasChinese(e.text), qPrintable(e.widget + u' ' + e.property + u' ' + e.text));
        // Compares only list items that had no Chinese to begin with: Combt's "9600" must stay
        // "9600". An item such as bt's "不支持" skips this comparison, and the check above sees to it
        // that it was translated.
        if (e.property.startsWith(u"item") && !hasChinese(chinese[i].text))
            QCOMPARE(e.text, chinese[i].text);
    }
    QCOMPARE(w.windowTitle(), QStringLiteral("Velkor RTD Transmitter Console WWW.VELKOR.EXAMPLE"));
    QCOMPARE(c.get<QPushButton>("cmdOpenPort")->text(), QStringLiteral("Open"));
    QVERIFY(c.log().startsWith(QStringLiteral("This program does not support 43000 bit/s\n")));
    // What the operator entered or chose is left alone.
    QCOMPARE(c.combo("Array_type_CH2")->currentText(), QStringLiteral("PT1000"));
    QCOMPARE(c.combo("Array_type_CH1")->currentText(), QStringLiteral("Choose"));
    QCOMPARE(c.text("just3"), QStringLiteral("1.5"));
    QCOMPARE(c.text("Slaveaddr"), QStringLiteral("0"));

    Language::apply(Language::Id::Chinese);
    // Compares everything at once, order included, so a text that the English pass lost or altered
    // for good shows up here.
    QCOMPARE(widgetTexts(&w), chinese);
    QCOMPARE(c.log(), kHelpText);
}

// Three requests reach the log: one answered in Chinese, one answered in English and one left
// unanswered. Request and reply bytes are the same each time, so the labels around them are all
// that may differ.
void TestLanguage::logLinesFollowTheLanguage() {
    Console c;
    c.create();
    c.openPort();
    c.get<QLineEdit>("Slaveaddr")->setText("1");
    c.click("Command8"); // 读取CH1
    // The reply has to come before the switch: this exchange must be logged complete in Chinese
    // for the test to see that old entries are not translated afterwards.
    c.reply(bytes("01 03 02 00 05 78 47"));
    Language::apply(Language::Id::English);
    c.click("Command8");
    c.reply(bytes("01 03 02 00 05 78 47"));
    c.click("Command8");
    // The step must be longer than the console waits for a reply, or the closing "No reply" line
    // would be missing from the log.
    c.clock.advance(5000); // no reply
    c.click("cmdClosePort");
    // With the port closed the click leads to a prompt instead of a request. The expected log
    // therefore has no fourth "Sent", and the text is looked for in the prompter.
    c.click("Command8");

    // Entries stay as they were written: the Chinese ones byte for byte.
    const QString frame = QStringLiteral("01 03 00 28 00 01 04 02");
    const QString reply = QStringLiteral("01 03 02 00 05 78 47");
    // The help text the log starts with follows the language.
    const QString expected = MonitorHelpText() + "发送: \n" + frame + "\n接收: \n" + reply +
                             "\nSent: \n" + frame + "\nReceived: \n" + reply + "\nSent: \n" +
                             frame + "\nNo reply\n";
    // Compares the whole log, so an extra line or line break fails as well as a wrong word.
    QCOMPARE(c.log(), expected);
    QCOMPARE(c.prompter.texts().last(), QStringLiteral("The serial port is not open!"));
}

// Goes through the three things that could set the language: the system locale, the menu, and a
// stored value that is no known code.
void TestLanguage::onlyTheOperatorChooses() {
    // The system locale never switches the language.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // A failed check returns early, so the locale is restored by a guard and not by a last line.
    // The guard refers to before and is declared after it, so it runs while before still exists.
    const auto restore = qScopeGuard([&] { QLocale::setDefault(before); });
    // init() has emptied the settings, so this asks for the answer when nothing is stored, under
    // an English locale.
    QCOMPARE(Language::stored(kSettingsName), Language::Id::Chinese);

    Console c;
    frmMain& w = c.create();
    QCOMPARE(c.get<QPushButton>("cmdOpenPort")->text(), QStringLiteral("打开"));
    // The menu's choice applies at once and is stored.
    QAction* english = w.findChild<QAction*>(QStringLiteral("actLanguage_en"));
    QVERIFY(english);
    // trigger() runs the connected handlers before it returns, so the button's text and the stored
    // value can be checked straight away.
    english->trigger();
    QCOMPARE(c.get<QPushButton>("cmdOpenPort")->text(), QStringLiteral("Open"));
    QCOMPARE(storedSettings().value("Config/Language").toString(), QStringLiteral("en"));
    QCOMPARE(Language::stored(kSettingsName), Language::Id::English);
    QVERIFY(english->isChecked());
    w.findChild<QAction*>(QStringLiteral("actLanguage_zh"))->trigger();
    QCOMPARE(storedSettings().value("Config/Language").toString(), QStringLiteral("zh"));
    QCOMPARE(c.get<QPushButton>("cmdOpenPort")->text(), QStringLiteral("打开"));
    // Anything else stored reads as Chinese.
    storedSettings().setValue("Config/Language", "fr");
    // The value was written past the menu, so this checks only how the settings are read; the open
    // window is not asked.
    QCOMPARE(Language::stored(kSettingsName), Language::Id::Chinese);
}

void TestLanguage::codes_data() {
    QTest::addColumn<QString>("code");
    // One int column carries both outcomes: the language's number, or -1 for a code that must be
    // refused. This works as long as no language has a negative number.
    QTest::addColumn<int>("language"); // -1: refused
    QTest::newRow("en") << "en" << int(Language::Id::English);
    QTest::newRow("EN") << "EN" << int(Language::Id::English);
    QTest::newRow("zh") << "zh" << int(Language::Id::Chinese);
    // Only a complete code counts: a locale name that merely begins with "zh" is refused, whereas
    // capitals, as in "EN", are accepted.
    QTest::newRow("zh_CN") << "zh_CN" << -1;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("de") << "de" << -1;
}

void TestLanguage::codes() {
    QFETCH(QString, code);
    QFETCH(int, language);
    const auto id = Language::fromCode(code);
    // For "de" the column holds -1, so has_value() must be false and the test ends there. For "EN"
    // it must be true, and the number is compared next.
    QCOMPARE(id.has_value(), language >= 0);
    if (id)
        QCOMPARE(int(*id), language);
}

// Opens the menu in three places and language states and compares the full list of captions in
// order, so a new menu entry has to be added to both lists here.
void TestLanguage::windowMenuListsEveryAddition() {
    Console c;
    frmMain& w = c.create();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Reads the open menu and closes it again. Without an open menu the list is empty, so the
    // comparison that follows fails with a readable message instead of a crash.
    const auto captions = [] {
        QStringList list;
        QMenu* menu = visibleMenu();
        if (menu) {
            for (QAction* a : menu->actions()) {
                // Separators carry no caption; where they stand is not part of this test.
                if (!a->isSeparator())
                    list << a->text();
            }
            // Without this the next right click could find this menu still visible, and
            // visibleMenu() might return the old one.
            menu->close();
        }
        return list;
    };
    // On the title label and on a frame without a menu of its own.
    for (const char* where : {"Label5", "Frame4"}) {
        rightClick(c.get<QWidget>(where));
        QCOMPARE(captions(), QStringList({"自动查找 (F5)", "温度趋势 (F6)", "偏移校准 (F7)",
                                          "模块配置 (F8)", "帮助 (F1)", "Language / 语言"}));
    }
    Language::apply(Language::Id::English);
    rightClick(c.get<QWidget>("Label5"));
    // The last caption is the same in both lists: whoever ends up in the wrong language can still
    // recognise the entry that leads back.
    QCOMPARE(captions(), QStringList({"Search for a module (F5)", "Temperature trend (F6)",
                                      "Offset calibration (F7)", "Module configuration (F8)",
                                      "Help (F1)", "Language / 语言"}));
    QMenu* languages = w.windowMenu().languageMenu();
    // A star marks a checked entry, so one comparison covers the names, their order and the fact
    // that exactly one language is ticked. The submenu need not be open for this.
    QStringList names;
    for (QAction* a : languages->actions())
        names << a->text() + (a->isChecked() ? "*" : "");
    QCOMPARE(names, QStringList({"中文", "English*"}));
}

// The counterpart to the test before: where a control brings its own context menu, the window's
// menu must not take its place.
void TestLanguage::controlsKeepTheirOwnMenus() {
    Console c;
    frmMain& w = c.create();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    rightClick(c.get<QWidget>("Frame2"));
    QMenu* menu = visibleMenu();
    QVERIFY(menu);
    QCOMPARE(menu->objectName(), QStringLiteral("offsetMenu"));
    menu->close();
    // In a scroll area such as a text box the mouse is over the viewport, the inner child to which
    // Qt gives this object name. The event goes there, as a real right click would.
    rightClick(c.get<QWidget>("txtMonitor")
                   ->findChild<QWidget*>(QStringLiteral("qt_scrollarea_viewport")));
    menu = visibleMenu();
    QVERIFY(menu);
    // The menu's own name is not checked, only that it is not the window's.
    QVERIFY(menu->objectName() != QStringLiteral("windowMenu")); // the log's edit menu
    menu->close();
}

void TestLanguage::framesSayTheyHaveAMenu() {
    Console c;
    frmMain& w = c.create();
    // The hint is asked from the WindowMenu and not read from the widget, because the two differ:
    // the widget's own toolTip property must stay as kFixedTexts lists it.
    WindowMenu& m = w.windowMenu();
    // Frame2's own tooltip stays as it is; the hint is a line below it.
    QCOMPARE(c.get<QWidget>("Frame2")->toolTip(), QStringLiteral("(-12.8-12.7)"));
    QCOMPARE(m.frameToolTip(c.get<QWidget>("Frame2")),
             QStringLiteral("(-12.8-12.7)\n右键：偏移校准 (F7)"));
    // Frame1 has no tooltip in kFixedTexts, so the hint stands alone, without the line break that
    // separates the two parts for Frame2.
    QCOMPARE(m.frameToolTip(c.get<QWidget>("Frame1")), QStringLiteral("右键：自动查找 (F5)"));
    QCOMPARE(m.frameToolTip(c.get<QWidget>("Frame3")), QStringLiteral("右键：温度趋势 (F6)"));
    Language::apply(Language::Id::English);
    QCOMPARE(m.frameToolTip(c.get<QWidget>("Frame2")),
             QStringLiteral("(-12.8 to 12.7)\nRight-click: Offset calibration (F7)"));
}

// Checks that the key opens the help, that the page names the keys, files and platform-specific
// obstacles a user needs, and that the open window follows a language switch.
void TestLanguage::helpOnF1() {
    Console c;
    frmMain& w = c.create();
    w.show();
    w.activateWindow(); // its shortcuts act only while it is active
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QTest::keyClick(&w, Qt::Key_F1);
    HelpWindow* help = w.windowMenu().helpWindow();
    QVERIFY(help);
    QVERIFY(help->isVisible());
    // The plain text leaves out the markup, so a word is found whatever formatting the page gives
    // it. It is a copy and does not follow the switch below, which is why the page is read again
    // for English.
    const QString page = help->findChild<QTextBrowser*>()->toPlainText();
#ifdef Q_OS_WIN // the settings' registry key, the ports file, the driver traps
    const char* settings = "Program Settings\\velkor-console-test";
    const QList<const char*> traps{"CH340", "COM", "设备管理器"};
#else
    const char* settings = "velkor-console-test.conf";
    const QList<const char*> traps{"dialout", "brltty", "ModemManager"};
#endif
    // On failure the message is the missing word itself.
    for (const char* s : {"F5", "F6", "F7", "F1", settings, "calibration.jsonl", "ports", "FTDI"})
        QVERIFY2(page.contains(QString::fromUtf8(s)), s);
    for (const char* s : traps)
        QVERIFY2(page.contains(QString::fromUtf8(s)), s);
    QVERIFY(page.contains(QStringLiteral("按键")));
    // The record's path as the platform writes it (backslashes on Windows).
    const QString record = QDir::toNativeSeparators(Calibration::defaultRecordPath());
    QVERIFY2(page.contains(record), qPrintable(record));
    Language::apply(Language::Id::English);
    const QString english = help->findChild<QTextBrowser*>()->toPlainText();
    QVERIFY2(!hasChinese(english), qPrintable(english));
    QVERIFY(english.contains(QStringLiteral("Keys")));
    QCOMPARE(help->windowTitle(), QStringLiteral("Help"));
}

// Fills every box with a value of its own, so that a text cleared, reset or moved to another box
// by the switch is noticed.
void TestLanguage::switchKeepsWhatTheBoxesShow() {
    // What the operator read or typed, through a switch and back.
    Console c;
    frmMain& w = c.create();
    QStringList boxes{"Slaveaddr", "fhGPRSaddr", "NtcTemp", "random_ID"};
    // Adds 16 names to the 4 above, in pairs: CH1 is entry 4, just1 entry 5, and so on up to just8
    // as entry 19.
    for (int ch = 1; ch <= 8; ++ch)
        boxes << QStringLiteral("CH%1").arg(ch) << QStringLiteral("just%1").arg(ch);
    QMap<QString, QString> shown;
    for (int i = 0; i < boxes.size(); ++i) {
        // Gives 0.5, 1.5 and so on up to 19.5 for just8. That is beyond the offset range of 12.7,
        // but setText() is not held back by a validator, and only keeping the text matters here.
        shown[boxes[i]] = QStringLiteral("%1.5").arg(i);
        c.get<QLineEdit>(qPrintable(boxes[i]))->setText(shown[boxes[i]]);
    }
    // The test starts in Chinese, so the two rounds are the switch to English and the way back,
    // each checked on all 20 boxes.
    for (const Language::Id id : {Language::Id::English, Language::Id::Chinese}) {
        Language::apply(id);
        for (const QString& name : boxes)
            QCOMPARE(c.get<QLineEdit>(qPrintable(name))->text(), shown[name]);
    }
    // The dialogs' boxes too: the station scan's range in 模块配置.
    w.openConfig();
    auto* first = w.configDialog()->findChild<QSpinBox*>(QStringLiteral("spinFirst"));
    QVERIFY(first);
    // The number must lie within the box's range, because QSpinBox limits what setValue() is given
    // and the comparison below would then fail for another reason.
    first->setValue(42);
    Language::apply(Language::Id::English);
    QCOMPARE(first->value(), 42);
}

void TestLanguage::qtTextsFollowTheLanguage() {
    // Qt's own dialogs speak the window's language: message box buttons, the
    // help window's button box, and the file dialogs.
    const auto texts = [] {
        QMessageBox box(QMessageBox::Question, QString(), QString(),
                        QMessageBox::Yes | QMessageBox::No);
        QDialogButtonBox buttons(QDialogButtonBox::Close);
        QFileDialog files(nullptr, QString(), QDir::tempPath());
        // A native file dialog belongs to the system and offers no child widgets. With this option
        // Qt builds its own, and the label searched for below exists.
        files.setOption(QFileDialog::DontUseNativeDialog);
        files.setAcceptMode(QFileDialog::AcceptSave);
        const auto* name = files.findChild<QLabel*>(QStringLiteral("fileNameLabel"));
        // A label that is not found becomes an empty text. That has no Chinese character in it, so
        // the Chinese round fails and the missing label is not passed over.
        return QStringList{
            box.button(QMessageBox::Yes)->text(), box.button(QMessageBox::No)->text(),
            buttons.button(QDialogButtonBox::Close)->text(), name ? name->text() : QString()};
    };
    Language::apply(Language::Id::Chinese);
    const QStringList chinese = texts();
    for (const QString& text : chinese)
        QVERIFY2(hasChinese(text), qPrintable(chinese.join(u'|')));
    // Looks for the word inside the text because button texts can carry a shortcut mark as well,
    // as in "&Yes".
    QVERIFY2(chinese[0].contains(QStringLiteral("是")) &&
                 chinese[1].contains(QStringLiteral("否")) &&
                 chinese[2].contains(QStringLiteral("关闭")),
             qPrintable(chinese.join(u'|')));
    Language::apply(Language::Id::English);
    const QStringList english = texts();
    for (const QString& text : english)
        QVERIFY2(!hasChinese(text), qPrintable(english.join(u'|')));
    QVERIFY2(english[0].contains(QStringLiteral("Yes")) &&
                 english[2].contains(QStringLiteral("Close")),
             qPrintable(english.join(u'|')));
}

void TestLanguage::dynamicTextsInOneLanguage() {
    using namespace ModuleRegisters;
    // Register names in failure texts, parity names in questions and tables:
    // what the dialogs put together at run time.
    const auto texts = [] {
        return QStringList{
            ModuleText::registerNameOf(QStringLiteral("CH5 offset")),
            ModuleText::registerName(kStopBits),
            ModuleText::value(kParity, 2),
            ModuleText::value(kBaudIndex, 1), // 43000: a code without a rate
            LineFollower::describe(LineSettings::ofPort(19200, 1, 1)),
        };
    };
    const QStringList chinese = texts();
    QCOMPARE(chinese, (QStringList{QStringLiteral("CH5 偏移"), QStringLiteral("停止位"),
                                   QStringLiteral("偶"), QStringLiteral("代码 1"),
                                   QStringLiteral("19200 bit/s、校验 奇、停止位 1")}));
    Language::apply(Language::Id::English);
    const QStringList english = texts();
    for (const QString& text : english)
        QVERIFY2(!hasChinese(text), qPrintable(english.join(u'|')));
    // Takes the first four only. The fifth, the line settings, is checked in English just for
    // having no Chinese left, not for its wording.
    QCOMPARE(english.mid(0, 4),
             (QStringList{QStringLiteral("CH5 offset"), QStringLiteral("Stop bits"),
                          QStringLiteral("even"), QStringLiteral("code 1")}));
}

void TestLanguage::pathsAndStartFolder() {
    // File dialogs start where the operator saved last, else in Documents,
    // never in the folder the program started in.
    FileChooser files(kSettingsName);
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The Documents path is returned whether or not the folder exists. On a machine without one,
    // such as a bare build server, the home folder is expected instead.
    QCOMPARE(files.startFolder(), QFileInfo(documents).isDir() ? documents : QDir::homePath());
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // Takes the path of a file and keeps its folder. The file itself is never created; the folder
    // does exist.
    files.remember(folder.filePath(QStringLiteral("module.json")));
    // Compared as QDir and not as strings, so that two spellings of the same folder count as
    // equal.
    QCOMPARE(QDir(files.startFolder()), QDir(folder.path()));
    // A second chooser knows nothing of the first, so it can have the folder only from the
    // settings.
    QCOMPARE(FileChooser(kSettingsName).startFolder(), files.startFolder()); // kept in settings
    files.remember(QStringLiteral("/no/such/folder/module.json"));
    // After a folder that does not exist, any existing folder will do; which one is left open.
    QVERIFY(QFileInfo(files.startFolder()).isDir());
#ifdef Q_OS_WIN
    QCOMPARE(FileChooser::shown(QStringLiteral("C:/Users/a/module.json")),
             QStringLiteral("C:\\Users\\a\\module.json"));
#endif
}

void TestLanguage::pathsShownAsThePlatformWritesThem() {
    // The calibration record after F7's write: C:\Users\... on Windows.
    const QString path = QStringLiteral("C:/Users/a/velkor-console/calibration.jsonl");
    // Changes slashes to backslashes on Windows only. Elsewhere the path stays as it is, so the
    // comparisons below hold on every platform.
    const QString shown = QDir::toNativeSeparators(path);
#ifdef Q_OS_WIN
    QCOMPARE(shown, QStringLiteral("C:\\Users\\a\\velkor-console\\calibration.jsonl"));
#endif
    QCOMPARE(CalibrationDialog::recordText(true, path, {}), QStringLiteral("记录已写入 ") + shown);
    QCOMPARE(CalibrationDialog::recordText(false, path, QStringLiteral("磁盘已满")),
             QStringLiteral("无法写入记录 ") + shown + QStringLiteral("：磁盘已满"));
    Language::apply(Language::Id::English);
    // Asks only that the path comes last, after a space; the English words before it are free to
    // change.
    QVERIFY2(CalibrationDialog::recordText(true, path, {}).endsWith(u' ' + shown),
             qPrintable(CalibrationDialog::recordText(true, path, {})));
}

void TestLanguage::countsInEnglish_data() {
    // Counts the dialogs show, one and more: the English says item or items.
    QTest::addColumn<QString>("context");
    // The Chinese source text is the key of the translation together with its context, so both
    // must match the program's own strings exactly. With a misspelt key translate() falls back to
    // the source text: the Chinese check could still pass, and the English one would fail.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("chinese");
    const auto add = [](const char* context, const char* text, int n, const char* english,
                        const char* chinese) {
        // The English text names the row, so a failure shows which sentence it was and for which
        // count.
        QTest::addRow("%s %d", english, n)
            << QString::fromLatin1(context) << QString::fromUtf8(text) << n
            << QString::fromUtf8(english) << QString::fromUtf8(chinese);
    };
    // With n = 1 the sentence must read "1 station found", with n = 2 "2 stations found". The
    // Chinese differs in the number alone, so both counts share one form there.
    add("StationScan", "查找完成，找到 %n 个站。", 1, "Search finished; 1 station found.",
        "查找完成，找到 1 个站。");
    add("StationScan", "查找完成，找到 %n 个站。", 2, "Search finished; 2 stations found.",
        "查找完成，找到 2 个站。");
    add("StationScan", "查找已停止，找到 %n 个站。", 1, "Search stopped; 1 station found.",
        "查找已停止，找到 1 个站。");
    add("StationScan", "查找已停止，找到 %n 个站。", 2, "Search stopped; 2 stations found.",
        "查找已停止，找到 2 个站。");
    add("ConfigDialog", "写入 %n 项…", 1, "Writing 1 item…", "写入 1 项…");
    add("ConfigDialog", "写入 %n 项…", 2, "Writing 2 items…", "写入 2 项…");
    add("ConfigDialog", "已写入 %n 项，", 1, "1 item written, ", "已写入 1 项，");
    add("ConfigDialog", "已写入 %n 项，", 2, "2 items written, ", "已写入 2 项，");
    // translate() fills in %n only. The %1 stays in both expected texts, because the caller puts
    // the file name there later with arg().
    add("CommissionPage", "已写入 %n 个标签到 %1", 1, "1 label written to %1",
        "已写入 1 个标签到 %1");
    add("CommissionPage", "已写入 %n 个标签到 %1", 2, "2 labels written to %1",
        "已写入 2 个标签到 %1");
    add("FileRefusal", "有 %n 个字段，而表头有 %1 个", 1, "1 field where the header has %1",
        "有 1 个字段，而表头有 %1 个");
    add("FileRefusal", "有 %n 个字段，而表头有 %1 个", 2, "2 fields where the header has %1",
        "有 2 个字段，而表头有 %1 个");
}

void TestLanguage::countsInEnglish() {
    QFETCH(QString, context);
    QFETCH(QString, text);
    QFETCH(int, n);
    QFETCH(QString, english);
    QFETCH(QString, chinese);
    // Named variables, because translate() takes bare pointers and the bytes must still exist
    // during both calls below.
    const QByteArray c = context.toLatin1();
    const QByteArray t = text.toUtf8();
    // The null pointer means there is no comment to tell equal source texts apart. The count picks
    // the plural form and replaces %n. Chinese comes first because cleanup() has left that
    // language set after the previous row.
    QCOMPARE(QCoreApplication::translate(c.constData(), t.constData(), nullptr, n), chinese);
    Language::apply(Language::Id::English);
    QCOMPARE(QCoreApplication::translate(c.constData(), t.constData(), nullptr, n), english);
}

// The tests create widgets, so the main function made here needs a QApplication. The .moc file
// follows because a class with Q_OBJECT that is defined in a .cpp file needs its generated code
// included there.
QTEST_MAIN(TestLanguage)
#include "test_language.moc"
