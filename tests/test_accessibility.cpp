// What a screen reader and a keyboard find in the console: every control of
// the window and of its dialogs has a name of its own in both languages, every
// list says what is chosen in it, a ticked cell says it is ticked, Tab goes
// through the panels in reading order, and the 模块配置 dialog fits a
// 1366 × 768 screen.
#include "calibrationdialog.h"
#include "configdialog.h"
#include "consolefixture.h"
#include "helpwindow.h"
#include "language.h"
#include "trendwindow.h"
#include "widgettexts.h"
#include "windowmenu.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QComboBox>
#include <QLineEdit>
#include <QTableWidget>
#include <QTemporaryDir>

#include <functional>

namespace {

// The roles of what an operator works, beside whatever takes Tab (the help
// text, the trend chart): the parts Qt gives them (a combo box's list, a
// table's cells, a text area's scroll bars) are theirs.
bool isControl(QAccessible::Role role) {
    switch (role) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::SpinBox:
    case QAccessible::EditableText:
    case QAccessible::Table:
    case QAccessible::List:
    case QAccessible::Tree:
    case QAccessible::ProgressBar:
    case QAccessible::Slider:
        return true;
    default:
        return false;
    }
}

// How a failure names a control: its objectName, or its parent's for the
// buttons Qt makes (a dialog button box's).
QString nameOf(const QObject* o) {
    if (!o)
        return QStringLiteral("<no object>");
    if (!o->objectName().isEmpty())
        return o->objectName();
    return nameOf(o->parent()) + u'/' + QLatin1String(o->metaObject()->className());
}

struct Control {
    QAccessibleInterface* iface;
    QAccessible::Role role;
    QString name;
};

// The controls of a window as its accessibility tree lists them (dialogs,
// windows of their own, are not in it).
void collect(QAccessibleInterface* parent, QList<Control>& out) {
    for (int i = 0; i < parent->childCount(); ++i) {
        QAccessibleInterface* child = parent->child(i);
        if (!child)
            continue;
        auto* widget = qobject_cast<QWidget*>(child->object());
        if (isControl(child->role()) ||
            (widget && widget != widget->window() && (widget->focusPolicy() & Qt::TabFocus)))
            out.append({child, child->role(), child->text(QAccessible::Name)});
        else
            collect(child, out);
    }
}

QList<Control> controlsOf(QWidget* window) {
    QList<Control> controls;
    collect(QAccessible::queryAccessibleInterface(window), controls);
    return controls;
}

// Each window by how the window opens it.
const QMap<QString, std::function<QWidget*(frmMain&)>> kWindows = {
    {QStringLiteral("main"), [](frmMain& w) -> QWidget* { return &w; }},
    {QStringLiteral("模块配置"),
     [](frmMain& w) -> QWidget* {
         w.openConfig();
         return w.configDialog();
     }},
    {QStringLiteral("calibration"),
     [](frmMain& w) -> QWidget* {
         w.openCalibration();
         return w.calibrationDialog();
     }},
    {QStringLiteral("trend"),
     [](frmMain& w) -> QWidget* {
         w.openTrendWindow();
         return w.trendWindow();
     }},
    {QStringLiteral("help"),
     [](frmMain& w) -> QWidget* {
         w.windowMenu().openHelp();
         return w.windowMenu().helpWindow();
     }},
};

// What a screen reader hears of a list's choice, each way it can ask: the
// text (AT-SPI's Text, UI Automation's Text pattern; all of it, and the line
// a reader reads at its start), the value (UI Automation's Value pattern,
// MSAA's accValue), and the items selected in the popup list (AT-SPI's
// selected state of an item and the list's selected rows, UI Automation's
// Selection pattern), each "<none>" when that way says nothing.
struct Heard {
    QString text;
    QString line;
    QString value;
    QStringList selectedItems;
    QStringList selectedRows;
    bool operator==(const Heard&) const = default;
};

QString describe(const Heard& h) {
    return QStringLiteral("text \"%1\", line \"%2\", value \"%3\", selected items [%4], rows [%5]")
        .arg(h.text, h.line, h.value, h.selectedItems.join(u", "), h.selectedRows.join(u", "));
}

// What a list that shows `shown` should say: that everywhere, and the item
// of that text selected, or none when nothing is chosen.
Heard choiceHeard(const QString& shown, bool chosen) {
    const QStringList selected = chosen ? QStringList{shown} : QStringList{};
    return {shown, shown, shown, selected, selected};
}

Heard heardOf(QComboBox* box) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(box);
    const QString none = QStringLiteral("<none>");
    Heard h{none, none, iface->text(QAccessible::Value), {none}, {none}};
    if (QAccessibleTextInterface* text = iface->textInterface()) {
        h.text = text->text(0, text->characterCount());
        int start = 0;
        int end = 0;
        h.line = text->textAtOffset(0, QAccessible::LineBoundary, &start, &end);
    }
    // Screen readers and Qt's UI Automation bridge take the box's first part
    // for its list.
    QAccessibleInterface* list = iface->childCount() > 0 ? iface->child(0) : nullptr;
    if (!list || list->role() != QAccessible::List)
        return h;
    h.selectedItems.clear();
    for (int i = 0; i < list->childCount(); ++i) {
        if (QAccessibleInterface* item = list->child(i); item && item->state().selected)
            h.selectedItems << item->text(QAccessible::Name);
    }
    if (QAccessibleTableInterface* rows = list->tableInterface()) {
        h.selectedRows.clear();
        for (const int row : rows->selectedRows())
            h.selectedRows << rows->cellAt(row, 0)->text(QAccessible::Name);
    }
    return h;
}

// Each list of the window and of every window it opens, by window.
QList<QPair<QString, QComboBox*>> everyList(frmMain& w) {
    QList<QPair<QString, QComboBox*>> lists;
    for (auto it = kWindows.begin(); it != kWindows.end(); ++it) {
        QWidget* shown = it.value()(w);
        for (QComboBox* box : shown->findChildren<QComboBox*>())
            lists.append({it.key(), box});
    }
    return lists;
}

// The widget of the focus chain that stands for a control: a box's own line
// edit is the box.
QWidget* controlOf(QWidget* w) {
    QWidget* p = w->parentWidget();
    if (qobject_cast<QComboBox*>(p) || qobject_cast<QAbstractSpinBox*>(p))
        return p;
    return w;
}

// Reading order among siblings: the upper one first, on one row the left one.
bool readBefore(const QWidget* a, const QWidget* b) {
    const QRect ra = a->geometry();
    const QRect rb = b->geometry();
    const int overlap = std::min(ra.bottom(), rb.bottom()) - std::max(ra.top(), rb.top());
    if (overlap > std::min(ra.height(), rb.height()) / 2)
        return ra.left() < rb.left();
    return ra.top() < rb.top();
}

// Reading order panel by panel: a control comes before another when the
// panel it sits in (or it itself) comes first among the two's siblings.
bool panelBefore(QWidget* a, QWidget* b) {
    QList<QWidget*> pathA;
    QList<QWidget*> pathB;
    for (QWidget* w = a; w && !w->isWindow(); w = w->parentWidget())
        pathA.prepend(w);
    for (QWidget* w = b; w && !w->isWindow(); w = w->parentWidget())
        pathB.prepend(w);
    qsizetype i = 0;
    while (i < pathA.size() && i < pathB.size() && pathA[i] == pathB[i])
        ++i;
    if (i == pathA.size() || i == pathB.size())
        return i == pathA.size(); // a panel before what it holds
    return readBefore(pathA[i], pathB[i]);
}

} // namespace

class TestAccessibility : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void everyControlHasANameOfItsOwn_data();
    void everyControlHasANameOfItsOwn();
    void everyListSaysItsChoice_data();
    void everyListSaysItsChoice();
    void portAndRateListsSayTheirChoice_data();
    void portAndRateListsSayTheirChoice();
    void aListClosedUnchosenKeepsItsChoiceSelected();
    void tickedCellsSayTheyAreTicked_data();
    void tickedCellsSayTheyAreTicked();
    void tabFollowsThePanels_data();
    void tabFollowsThePanels();
    void configDialogFitsASmallScreen();

private:
    QTemporaryDir config_;
};

void TestAccessibility::initTestCase() {
    QVERIFY(config_.isValid());
    qputenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit());
}

void TestAccessibility::init() {
    storedSettings().clear();
}

void TestAccessibility::cleanup() {
    Language::apply(Language::Id::Chinese);
}

void TestAccessibility::everyControlHasANameOfItsOwn_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<bool>("english");
    for (const QString& window : kWindows.keys()) {
        QTest::addRow("%s, Chinese", qPrintable(window)) << window << false;
        QTest::addRow("%s, English", qPrintable(window)) << window << true;
    }
}

void TestAccessibility::everyControlHasANameOfItsOwn() {
    QFETCH(QString, window);
    QFETCH(bool, english);
    Console c;
    frmMain& w = c.create();
    w.show();
    QWidget* shown = kWindows[window](w);
    QVERIFY(shown);
    if (english)
        Language::apply(Language::Id::English);

    const QList<Control> controls = controlsOf(shown);
    QVERIFY(controls.size() > 1);
    QStringList faults;
    QMultiMap<QPair<int, QString>, QString> byName;
    for (const Control& control : controls) {
        const QString who = nameOf(control.iface->object());
        const bool holdsValue = control.role == QAccessible::ComboBox ||
                                control.role == QAccessible::SpinBox ||
                                control.role == QAccessible::EditableText;
        if (control.name.trimmed().isEmpty())
            faults << QStringLiteral("%1 has no name").arg(who);
        else if (holdsValue && control.name == control.iface->text(QAccessible::Value))
            faults << QStringLiteral("%1 is called by its value \"%2\"").arg(who, control.name);
        else if (english && hasChinese(control.name))
            faults << QStringLiteral("%1 is called \"%2\" in English").arg(who, control.name);
        if (const QString d = control.iface->text(QAccessible::Description);
            english && hasChinese(d))
            faults << QStringLiteral("%1 is described \"%2\" in English").arg(who, d);
        byName.insert({int(control.role), control.name}, who);
    }
    for (const auto& key : byName.uniqueKeys()) {
        if (!key.second.isEmpty() && byName.count(key) > 1)
            faults << QStringLiteral("\"%1\" names %2")
                          .arg(key.second, byName.values(key).join(u", "));
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u"\n")));
}

void TestAccessibility::everyListSaysItsChoice_data() {
    QTest::addColumn<bool>("english");
    QTest::newRow("Chinese") << false;
    QTest::newRow("English") << true;
}

// Each list, in the window and in the windows it opens, says what it shows
// as its text, its value and its popup list's selection, whatever the
// program or the operator chooses, and none of it as its name; a list with
// nothing chosen says what it shows (a sensor type box's "请选择") and
// selects nothing.
void TestAccessibility::everyListSaysItsChoice() {
    QFETCH(bool, english);
    Console c;
    frmMain& w = c.create();
    w.show();
    if (english)
        Language::apply(Language::Id::English);
    const auto lists = everyList(w);
    QVERIFY(!lists.isEmpty());

    QStringList faults;
    auto check = [&faults](const QString& window, QComboBox* box, const QString& when,
                           const Heard& expected) {
        const QString who = window + u'/' + box->objectName();
        const Heard heard = heardOf(box);
        if (heard != expected)
            faults << QStringLiteral("%1 %2 says %3, not %4")
                          .arg(who, when, describe(heard), describe(expected));
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(box);
        if (iface->text(QAccessible::Name) != box->accessibleName())
            faults << QStringLiteral("%1 %2 is called \"%3\", not \"%4\"")
                          .arg(who, when, iface->text(QAccessible::Name), box->accessibleName());
    };
    for (const auto& [window, box] : lists) {
        // As the window shows it.
        const QString shown = box->isEditable() ? box->lineEdit()->text() : box->currentText();
        check(window, box, QStringLiteral("at first"),
              choiceHeard(shown, box->currentIndex() >= 0));
        if (box->currentIndex() < 0 && box->isEditable() && shown.isEmpty())
            faults << QStringLiteral("%1/%2 shows nothing").arg(window, box->objectName());
        // Chosen by the program: the last item, then the first.
        for (const int index : {int(box->count()) - 1, 0}) {
            box->setCurrentIndex(index);
            check(window, box, QStringLiteral("set to %1").arg(index),
                  choiceHeard(box->itemText(index), true));
        }
        // Chosen by the operator: Down on the closed list picks the next item.
        if (box->count() > 1 && box->isEnabled()) {
            box->setFocus();
            QTest::keyClick(box, Qt::Key_Down);
            check(window, box, QStringLiteral("after Down"), choiceHeard(box->itemText(1), true));
        }
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u"\n")));
}

void TestAccessibility::portAndRateListsSayTheirChoice_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<bool>("switched");
    QTest::newRow("Chinese") << int(Language::Id::Chinese) << false;
    QTest::newRow("English from the start") << int(Language::Id::English) << false;
    QTest::newRow("switched to English") << int(Language::Id::English) << true;
}

// The line an operator sets up first, as a screen reader hears it: port
// COM9 at 9600 bit/s, in either language, and after the language changes.
void TestAccessibility::portAndRateListsSayTheirChoice() {
    QFETCH(int, language);
    QFETCH(bool, switched);
    if (!switched)
        Language::apply(Language::Id(language));
    Console c;
    c.sio.openable = {1, 3, 9};
    frmMain& w = c.create();
    w.show();
    QComboBox* port = c.combo("ComboPort");
    QComboBox* rate = c.combo("Combt");
    port->setCurrentIndex(port->findText(QStringLiteral("COM9")));
    rate->setCurrentIndex(rate->findText(QStringLiteral("9600")));
    if (switched)
        Language::apply(Language::Id(language));

    const struct {
        QComboBox* box;
        const char* choice;
    } kCases[] = {{port, "COM9"}, {rate, "9600"}};
    for (const auto& [box, choice] : kCases) {
        const Heard heard = heardOf(box);
        QVERIFY2(heard == choiceHeard(QString::fromLatin1(choice), true),
                 qPrintable(box->objectName() + u' ' + describe(heard)));
        const QString name = QAccessible::queryAccessibleInterface(box)->text(QAccessible::Name);
        QVERIFY2(!name.isEmpty() && name != heard.value, qPrintable(name));
        QVERIFY2(language == int(Language::Id::Chinese) ? hasChinese(name) : !hasChinese(name),
                 qPrintable(name));
    }
}

// An operator who opens a list, moves through it and leaves it with Escape
// has chosen nothing: the list says the choice it had, its popup list too.
void TestAccessibility::aListClosedUnchosenKeepsItsChoiceSelected() {
    Console c;
    frmMain& w = c.create();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QComboBox* rate = c.combo("Combt");
    rate->setCurrentIndex(rate->findText(QStringLiteral("9600")));
    QVERIFY2(heardOf(rate) == choiceHeard(QStringLiteral("9600"), true),
             qPrintable(describe(heardOf(rate))));

    rate->showPopup();
    QAbstractItemView* list = rate->view();
    QVERIFY(QTest::qWaitForWindowExposed(list->window()));
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Down);
    QVERIFY(list->currentIndex().row() != rate->currentIndex());
    QTest::keyClick(list, Qt::Key_Escape);
    QTRY_VERIFY(!list->isVisible());

    QCOMPARE(rate->currentText(), QStringLiteral("9600"));
    const Heard heard = heardOf(rate);
    QVERIFY2(heard == choiceHeard(QStringLiteral("9600"), true), qPrintable(describe(heard)));
}

void TestAccessibility::tickedCellsSayTheyAreTicked_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<bool>("english");
    for (const char* window : {"模块配置", "calibration"}) {
        QTest::addRow("%s, Chinese", window) << QString::fromUtf8(window) << false;
        QTest::addRow("%s, English", window) << QString::fromUtf8(window) << true;
    }
}

// A cell ticked to choose its row is a check box to a screen reader: it is
// checkable, ticked or not as shown, and its description says so.
void TestAccessibility::tickedCellsSayTheyAreTicked() {
    QFETCH(QString, window);
    QFETCH(bool, english);
    Console c;
    frmMain& w = c.create();
    w.show();
    QWidget* shown = kWindows[window](w);
    if (english)
        Language::apply(Language::Id::English);

    int ticks = 0;
    for (QTableWidget* table : shown->findChildren<QTableWidget*>()) {
        QAccessibleTableInterface* cells =
            QAccessible::queryAccessibleInterface(table)->tableInterface();
        QVERIFY(cells);
        for (int row = 0; row < table->rowCount(); ++row) {
            for (int column = 0; column < table->columnCount(); ++column) {
                QTableWidgetItem* item = table->item(row, column);
                if (!item || !(item->flags() & Qt::ItemIsUserCheckable))
                    continue;
                ++ticks;
                QAccessibleInterface* cell = cells->cellAt(row, column);
                const QString where = QStringLiteral("%1 %2,%3 \"%4\"")
                                          .arg(table->objectName())
                                          .arg(row)
                                          .arg(column)
                                          .arg(cell->text(QAccessible::Name));
                QVERIFY2(cell->state().checkable, qPrintable(where));
                const QString description = cell->text(QAccessible::Description);
                QVERIFY2(!description.isEmpty(), qPrintable(where));
                QVERIFY2(!english || !hasChinese(description), qPrintable(description));
                for (const Qt::CheckState state : {Qt::Checked, Qt::Unchecked, Qt::Checked}) {
                    item->setCheckState(state);
                    QVERIFY2(bool(cell->state().checked) == (state == Qt::Checked),
                             qPrintable(where));
                }
            }
        }
    }
    QVERIFY(ticks > 0);
}

void TestAccessibility::tabFollowsThePanels_data() {
    QTest::addColumn<QString>("window");
    for (const QString& window : kWindows.keys())
        QTest::newRow(qPrintable(window)) << window;
}

// Tab goes from panel to panel as they are read, left to right and down, and
// through each panel's controls the same way before it leaves the panel.
void TestAccessibility::tabFollowsThePanels() {
    QFETCH(QString, window);
    Console c;
    frmMain& w = c.create();
    w.show();
    QWidget* shown = kWindows[window](w);

    QList<QWidget*> order;
    for (QWidget* f = shown->nextInFocusChain(); f != shown; f = f->nextInFocusChain()) {
        QWidget* control = controlOf(f);
        if (f->window() != shown || !(f->focusPolicy() & Qt::TabFocus) || !f->isVisibleTo(shown) ||
            (!order.isEmpty() && order.last() == control))
            continue;
        order.append(control);
    }
    QVERIFY(order.size() > 1);
    QStringList faults;
    for (qsizetype i = 1; i < order.size(); ++i) {
        if (!panelBefore(order[i - 1], order[i]))
            faults << QStringLiteral("Tab goes from %1 to %2")
                          .arg(nameOf(order[i - 1]), nameOf(order[i]));
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u"\n")));
}

// The dialog on a 1366 × 768 screen: its frame, title bar included, leaves
// room for the task bar; the tables scroll within it.
void TestAccessibility::configDialogFitsASmallScreen() {
    Console c;
    frmMain& w = c.create();
    w.show();
    w.openConfig();
    ConfigDialog* d = w.configDialog();
    QVERIFY(QTest::qWaitForWindowExposed(d));
    QVERIFY2(d->height() <= 670, qPrintable(QString::number(d->height())));
    QVERIFY2(d->frameGeometry().height() <= 700,
             qPrintable(QString::number(d->frameGeometry().height())));
    QVERIFY(d->minimumSizeHint().height() <= d->height());
    // Every control is still there, and the table of settings shows a
    // useful part of itself.
    for (const char* name : {"btnRead", "btnSave", "btnOpen", "btnWrite", "btnCompare",
                             "tableConfig", "spinFirst", "spinLast", "btnScan", "btnCancelScan",
                             "tableStations", "progress", "lblStatus", "btnClose"})
        QVERIFY2(d->findChild<QWidget*>(QString::fromLatin1(name)), name);
    auto* table = d->findChild<QTableWidget*>(QStringLiteral("tableConfig"));
    QVERIFY(table->viewport()->height() >= 8 * table->rowHeight(0));
}

QTEST_MAIN(TestAccessibility)
#include "test_accessibility.moc"
