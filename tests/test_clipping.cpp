// No clipped text in either language: every control of the main window, the
// splash and the dialogs is laid out and each text measured with the font it
// actually gets against the room its style gives it. English that does not
// fit its control's fixed size is shortened; the controls keep their sizes.
#include "calibrationdialog.h"
#include "consolefixture.h"
#include "frmsplash.h"
#include "language.h"
#include "modopenfile.h"
#include "module1.h"
#include "requestengine.h"
#include "trendwindow.h"
#include "widgetfit.h"

#include <QFontInfo>
#include <QTemporaryDir>

namespace {

struct NoShell final : Shell {
    void openUrl(const QUrl&) override {}
};

void layOut(QWidget* w) {
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QApplication::processEvents();
}

} // namespace

class TestClipping : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void windows_data();
    void windows();

private:
    QTemporaryDir config_;
};

void TestClipping::initTestCase() {
    QVERIFY(config_.isValid());
    qputenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", config_.path().toLocal8Bit());
}

void TestClipping::cleanup() {
    Language::apply(Language::Id::Chinese);
}

void TestClipping::windows_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<bool>("switched"); // set after the windows were made, or before
    QTest::newRow("Chinese") << int(Language::Id::Chinese) << false;
    QTest::newRow("English from the start") << int(Language::Id::English) << false;
    QTest::newRow("English switched to") << int(Language::Id::English) << true;
}

void TestClipping::windows() {
    QFETCH(int, language);
    QFETCH(bool, switched);
    const auto lang = Language::Id(language);
    if (!switched)
        Language::apply(lang);

    Console c;
    frmMain& w = c.create();
    // The font the program gets for 宋体 is a CJK one, as on a user's machine.
    const QString family = QFontInfo(c.get<QWidget>("Command8")->font()).family();
    QVERIFY2(family.contains(QStringLiteral("CJK")) || family.contains(QStringLiteral("WenQuanYi")),
             qPrintable(family));
    layOut(&w);
    w.openTrendWindow();
    w.openCalibration();
    layOut(w.trendWindow());
    layOut(w.calibrationDialog());
    // The trend window's start button reads 暂停 while it polls.
    w.trendWindow()->findChild<QPushButton*>(QStringLiteral("btnStartPause"))->setChecked(true);
    NoShell shell;
    Module1::SplashTimerOn = false;
    frmSplash splash(c.clock, shell, [] {});
    layOut(&splash);
    if (switched)
        Language::apply(lang);
    QApplication::processEvents();

    QStringList faults =
        clipped(&w) + clipped(w.trendWindow()) + clipped(w.calibrationDialog()) + clipped(&splash);
    // A type box shows 请选择 until a type is chosen, then the type.
    c.combo("Array_type_CH1")->setCurrentIndex(1);
    faults += clipped(c.get<QWidget>("Frame4"));
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    w.trendWindow()->findChild<QPushButton*>(QStringLiteral("btnStartPause"))->setChecked(false);
    QVERIFY2(clipped(w.trendWindow()).isEmpty(), qPrintable(clipped(w.trendWindow()).join(u'\n')));
}

QTEST_MAIN(TestClipping)
#include "test_clipping.moc"
