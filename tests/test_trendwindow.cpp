// The trend window in virtual time on the fake port layer: when it polls,
// that it never gets in the operator's way, what it records, and how it opens.
#include "consolefixture.h"
#include "framecodec.h"
#include "trendwindow.h"

#include <QAction>
#include <QChart>
#include <QCheckBox>
#include <QDateTimeAxis>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMenu>
#include <QSpinBox>
#include <QTemporaryDir>

#include <array>

namespace {

const QByteArray kPoll = bytes("00 03 00 28 00 08 C5 D5");

// A read-all reply from station 1 with these register values.
QByteArray readAllReply(const std::array<qint16, 8>& tenths) {
    QByteArray frame = bytes("01 03 10");
    for (const qint16 t : tenths) {
        frame.append(char(quint16(t) >> 8));
        frame.append(char(quint16(t) & 0xFF));
    }
    quint8 lo = 0;
    quint8 hi = 0;
    FrameCodec::GetCRC(frame, qint16(frame.size()), lo, hi);
    return frame + char(lo) + char(hi);
}

const std::array<qint16, 8> kValues = {253, 248, 261, -2048, 250, 227, 274, 245};

// The console with its port open and the trend window on screen, answering
// every poll with kValues unless answerPolls is false.
struct Trend : Console {
    Trend() {
        create();
        openPort();
        sio.onWrite = [this](int port, int, const QByteArray& written) {
            times.append(clock.now());
            writes.append(written);
            if (written == kPoll && answerPolls)
                sio.queueRead(port, readAllReply(kValues));
        };
        window->openTrendWindow();
        trend = window->trendWindow();
    }
    QList<qint64> pollTimes() const {
        QList<qint64> at;
        for (qsizetype i = 0; i < writes.size(); ++i) {
            if (writes[i] == kPoll)
                at.append(times[i]);
        }
        return at;
    }

    TrendWindow* trend = nullptr;
    bool answerPolls = true;
    QList<qint64> times;
    QList<QByteArray> writes;
};

} // namespace

class TestTrendWindow : public QObject {
    Q_OBJECT
private slots:
    void opensByF6AndByMenu();
    void pollsEveryInterval();
    void operatorGoesFirst();
    void operatorClickAtAnyPhaseOfAPoll_data();
    void operatorClickAtAnyPhaseOfAPoll();
    void gapsForErrorsAndMissedReplies();
    void pollsCanStayOutOfTheLog();
    void spanSetsTheTimeAxis();
    void legendTogglesAChannel();
    void csvHoldsWhatTheWindowShowed();
};

void TestTrendWindow::opensByF6AndByMenu() {
    Console c;
    c.create();
    c.window->show();
    // A window's shortcuts act only while it is the active window (under
    // Wine another test's window on the same display can hold that).
    c.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(c.window.get()));
    QVERIFY(!c.window->trendWindow());
    QTest::keyClick(c.window.get(), Qt::Key_F6);
    TrendWindow* trend = c.window->trendWindow();
    QVERIFY(trend && trend->isVisible());
    QCOMPARE(trend->windowTitle(), QStringLiteral("温度趋势"));
    QCOMPARE(trend->findChild<QComboBox*>("comboSpan")->currentText(),
             QStringLiteral("最近 10 分钟"));
    trend->close();
    QVERIFY(!trend->isVisible());

    // The live-temperature frame's menu holds the same action; one window at a time.
    auto* frame = c.get<QWidget>("Frame3");
    QCOMPARE(frame->contextMenuPolicy(), Qt::CustomContextMenu);
    auto* menu = c.window->findChild<QMenu*>("temperatureMenu");
    QVERIFY(menu);
    QCOMPARE(menu->actions().size(), 2); // and 模块配置 (F8), in every frame's menu
    QAction* action = menu->actions().first();
    QCOMPARE(action->text(), QStringLiteral("温度趋势 (F6)"));
    emit frame->customContextMenuRequested(QPoint(10, 10));
    QTRY_VERIFY(menu->isVisible());
    action->trigger();
    QCOMPARE(c.window->trendWindow(), trend);
    QVERIFY(trend->isVisible());
    QTest::keyClick(c.window.get(), Qt::Key_F6);
    QCOMPARE(c.window->trendWindow(), trend);
    QCOMPARE(c.window->findChildren<TrendWindow*>().size(), 1);
}

void TestTrendWindow::pollsEveryInterval() {
    Trend t;
    QVERIFY(t.pollTimes().isEmpty()); // nothing until 开始
    const qint64 start = t.clock.now();
    t.trend->setRunning(true);
    t.clock.advance(6300);
    QCOMPARE(t.pollTimes(), (QList<qint64>{start, start + 2000, start + 4000, start + 6000}));
    QCOMPARE(t.trend->recorder().size(), 3); // the last reply is still on its way
    // A new interval counts from when it is set.
    t.trend->findChild<QSpinBox*>("spinInterval")->setValue(5);
    t.clock.advance(10'000);
    QCOMPARE(t.pollTimes().mid(4), (QList<qint64>{start + 11'300, start + 16'300}));

    // Paused, it sends nothing more; the main window shows what it decoded.
    t.trend->setRunning(false);
    const qsizetype polls = t.pollTimes().size();
    t.clock.advance(20'000);
    QCOMPARE(t.pollTimes().size(), polls);
    QCOMPARE(t.text("CH1"), QStringLiteral("25.3"));
    QCOMPARE(t.text("CH4"), QStringLiteral("错误"));
}

void TestTrendWindow::operatorGoesFirst() {
    Trend t;
    const qint64 start = t.clock.now();
    t.trend->setRunning(true);
    t.clock.advance(2900);
    // The operator reads the offsets; the module is slow to answer.
    t.click("Command22");
    const QByteArray offsets = t.lastWrite();
    QCOMPARE(t.times.last(), start + 2900);
    // The poll at 4000 would cross the operator's request: skipped. At 6000
    // the request has waited 1.5 s, so the line counts as free again.
    t.clock.advance(3200);
    QCOMPARE(t.pollTimes(), (QList<qint64>{start, start + 2000, start + 6000}));

    // A button while a poll's reply is due waits for it; given up after
    // 400 ms of silence, it goes out then, logged as the operator's.
    t.answerPolls = false;
    t.clock.advance(2000); // the poll at 8000, unanswered
    const qint64 click = t.clock.now();
    t.click("Command20");
    QCOMPARE(t.writes.last(), kPoll);
    t.clock.advance(500);
    QCOMPARE(t.times.last(), start + 8000 + RequestEngine::kPollReplyMs);
    QVERIFY(t.times.last() - click <= 500);
    QVERIFY(t.writes.last() != kPoll);
    QVERIFY(t.log().endsWith(QStringLiteral("发送: \n") +
                             FrameCodec::GetHEXString(t.writes.last()) + u'\n'));
    QVERIFY(offsets != kPoll);
}

void TestTrendWindow::operatorClickAtAnyPhaseOfAPoll_data() {
    QTest::addColumn<int>("afterPollMs");
    QTest::addColumn<bool>("logged");
    // A poll's reply is in after one 50 ms read, complete 100 ms later, and
    // picked up 300 ms after that: a click anywhere in the cycle.
    for (const int ms :
         {0, 10, 40, 50, 100, 150, 160, 200, 250, 300, 350, 400, 450, 460, 500, 700, 999}) {
        QTest::addRow("%d ms, logged", ms) << ms << true;
        QTest::addRow("%d ms, not logged", ms) << ms << false;
    }
}

void TestTrendWindow::operatorClickAtAnyPhaseOfAPoll() {
    QFETCH(int, afterPollMs);
    QFETCH(bool, logged);
    const QByteArray readCh1 = bytes("01 03 00 28 00 01 04 02");
    Trend t;
    t.get<QLineEdit>("Slaveaddr")->setText("1");
    auto answerPolls = t.sio.onWrite;
    t.sio.onWrite = [&](int port, int code, const QByteArray& written) {
        answerPolls(port, code, written);
        if (written == readCh1)
            t.sio.queueRead(port, bytes("01 03 02 01 02 38 15")); // 25.8
    };
    t.trend->findChild<QCheckBox*>("chkNoLog")->setChecked(!logged);
    t.trend->findChild<QSpinBox*>("spinInterval")->setValue(1);
    t.trend->setRunning(true);
    t.clock.advance(3000); // polls at 0, 1000, 2000 and 3000
    const qint64 poll = t.pollTimes().last();
    QCOMPARE(poll, t.clock.now());
    t.clock.advance(afterPollMs);
    const qint64 click = t.clock.now();
    const qsizetype logBefore = t.log().size();
    // What CH1 shows once each reply decoded as the operator's (code 2) is in.
    QStringList decoded;
    QObject::connect(&t.window->engine(), &RequestEngine::decode, t.trend, [&](PendingCode code) {
        if (code == PendingCode(2))
            decoded << t.text("CH1");
    });
    t.click("Command8");
    t.clock.advance(2000);

    // One frame of the operator's, out within half a second of the click.
    QList<qint64> sent;
    for (qsizetype i = 0; i < t.writes.size(); ++i) {
        if (t.writes[i] == readCh1)
            sent.append(t.times[i]);
    }
    QCOMPARE(sent.size(), 1);
    QVERIFY2(sent[0] - click <= 500, qPrintable(QString::number(sent[0] - click)));
    // Decoded into its box, logged as sent and received, and no reply
    // picked up together with a poll's.
    QCOMPARE(decoded, QStringList{QStringLiteral("25.8")});
    const QString log = t.log().mid(logBefore);
    QVERIFY2(!log.contains(QStringLiteral("校验错误")), qPrintable(log));
    QVERIFY(log.contains(QStringLiteral("发送: \n01 03 00 28 00 01 04 02\n")));
    QVERIFY(log.contains(QStringLiteral("接收: \n01 03 02 01 02 38 15\n")));
    QCOMPARE(t.window->engine().PendingCmd, PendingCode(2));
    // The polls went on, and each one's reply was recorded (the last one's
    // may still be on its way).
    QVERIFY(t.trend->recorder().size() >= t.pollTimes().size() - 1);
}

void TestTrendWindow::gapsForErrorsAndMissedReplies() {
    Trend t;
    t.trend->setRunning(true);
    t.clock.advance(4500); // polls at 0, 2000, 4000 answered
    t.answerPolls = false;
    t.clock.advance(2000); // the poll at 6000 gets nothing: a gap at 6000
    t.answerPolls = true;
    t.clock.advance(6000); // 8000, 10000 and 12000 answered
    const TrendRecorder& r = t.trend->recorder();
    const qint64 from = t.wallStart.toMSecsSinceEpoch();
    const qint64 to = from + t.clock.now();
    // CH1: two runs around the missed poll, none of them at 0.
    const auto runs = r.segments(0, from, to);
    QCOMPARE(runs.size(), 2);
    QCOMPARE(runs[0].size(), 3);
    QVERIFY(runs[1].size() >= 2);
    QCOMPARE(runs[0].last().x() + 4000, runs[1].first().x());
    for (const auto& run : runs) {
        for (const QPointF& p : run)
            QCOMPARE(p.y(), 25.3);
    }
    // CH4's broken sensor is no line at all, and no statistic.
    QVERIFY(r.segments(3, from, to).isEmpty());
    QVERIFY(!r.stats(3, from, to).mean);
    QCOMPARE(*r.stats(6, from, to).max, 27.4);
    // The chart draws CH1 as two series.
    QCOMPARE(t.trend->channelSeries(0)->count(), 3);

    // A pause breaks the line too, though the record has no gap.
    t.trend->setRunning(false);
    t.clock.advance(30'000);
    t.trend->setRunning(true);
    t.clock.advance(2500);
    int drawn = 0;
    for (QAbstractSeries* s : t.trend->chart()->series()) {
        auto* line = qobject_cast<QLineSeries*>(s);
        drawn += line && line->color() == t.trend->channelSeries(0)->color() && line->count() > 0;
    }
    QCOMPARE(drawn, 3);
}

void TestTrendWindow::pollsCanStayOutOfTheLog() {
    Trend t;
    t.trend->findChild<QCheckBox*>("chkNoLog")->setChecked(true);
    t.trend->setRunning(true);
    t.clock.advance(600);
    QVERIFY(!t.log().contains(FrameCodec::GetHEXString(kPoll)));
    QVERIFY(!t.log().contains(QStringLiteral("接收")));
    QCOMPARE(t.trend->recorder().size(), 1);
    // The operator's requests are logged as ever, and so is their reply.
    t.click("Command12"); // the same frame as a poll, answered the same way
    t.clock.advance(1000);
    QVERIFY(t.log().contains(QStringLiteral("发送: \n") + FrameCodec::GetHEXString(kPoll)));
    QVERIFY(t.log().contains(QStringLiteral("接收")));
    // Unticked, polls are logged like any request.
    t.trend->findChild<QCheckBox*>("chkNoLog")->setChecked(false);
    const QString before = t.log();
    t.clock.advance(2000);
    QCOMPARE(t.log().count(QStringLiteral("发送")), before.count(QStringLiteral("发送")) + 1);
}

void TestTrendWindow::spanSetsTheTimeAxis() {
    Trend t;
    t.trend->setRunning(true);
    t.clock.advance(4500);
    auto* axis = qobject_cast<QDateTimeAxis*>(t.trend->chart()->axes(Qt::Horizontal).first());
    QVERIFY(axis);
    // The axis ends at the newest reading, and spans the chosen time.
    QCOMPARE(axis->max().toMSecsSinceEpoch(), *t.trend->recorder().lastMs());
    QCOMPARE(axis->min().msecsTo(axis->max()), 10 * 60'000);
    auto* span = t.trend->findChild<QComboBox*>("comboSpan");
    span->setCurrentIndex(0);
    QCOMPARE(axis->min().msecsTo(axis->max()), 60'000);
    span->setCurrentIndex(span->count() - 1);
    QCOMPARE(axis->min().msecsTo(axis->max()), 24 * 3'600'000);
}

void TestTrendWindow::legendTogglesAChannel() {
    Trend t;
    t.trend->setRunning(true);
    t.clock.advance(4500);
    QLineSeries* ch3 = t.trend->channelSeries(2);
    const QList<QLegendMarker*> markers = t.trend->chart()->legend()->markers(ch3);
    QCOMPARE(markers.size(), 1);
    QCOMPARE(markers.first()->label(), QStringLiteral("CH3"));
    emit markers.first()->clicked();
    QVERIFY(!ch3->isVisible());
    QVERIFY(!t.trend->channelShown(2));
    QVERIFY(markers.first()->isVisible()); // still there to be clicked again
    QVERIFY(t.trend->channelSeries(1)->isVisible());
    emit markers.first()->clicked();
    QVERIFY(ch3->isVisible());
    // One legend entry per channel, however many runs a channel has.
    int shown = 0;
    for (QLegendMarker* m : t.trend->chart()->legend()->markers())
        shown += m->isVisible() ? 1 : 0;
    QCOMPARE(shown, 8);
}

void TestTrendWindow::csvHoldsWhatTheWindowShowed() {
    Trend t;
    t.trend->setRunning(true);
    t.clock.advance(2500);
    QTemporaryDir dir;
    const QString path = dir.filePath("trend.csv");
    QString error;
    QVERIFY2(t.trend->exportCsv(path, &error), qPrintable(error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], QStringLiteral("time,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8"));
    QStringList shown;
    for (const char* box : {"CH1", "CH2", "CH3", "CH4", "CH5", "CH6", "CH7", "CH8"})
        shown << (t.text(box) == QStringLiteral("错误") ? QString() : t.text(box));
    for (const QString& line : lines.mid(1)) {
        QCOMPARE(line.section(u',', 1), shown.join(u','));
        QVERIFY(line.startsWith(QStringLiteral("2026-12-13T10:00:0")) && line.contains("+01:00"));
    }
    QVERIFY(t.trend->exportPng(dir.filePath("trend.png")));
    QVERIFY(QImage(dir.filePath("trend.png")).width() > 100);
}

QTEST_MAIN(TestTrendWindow)
#include "test_trendwindow.moc"
