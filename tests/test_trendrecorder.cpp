/*
 * Checks the recorder that keeps a day of eight-channel temperature polls and gives them back as
 * line runs, statistics, value ranges and CSV. Most tests turn a short list of cell codes into
 * samples one second apart from a fixed start time, then query a time span and compare whole
 * results. Register values are tenths of a degree, so 253 going in comes out as 25.3. Samples must
 * arrive in time order: a step back in time discards what lies after it, so the order of the add
 * calls matters in each test. Every test builds its own recorder and shares no state with the
 * others.
 */
#include "trendrecorder.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

namespace {

// Cell codes of the tables below, beside plain register values.
constexpr int kErr = ModuleRegisters::kErrorValue; // a broken sensor
// Both codes lie above 32767, the largest qint16, so no register value can be mistaken for them.
constexpr int kNoValue = 100001;                   // std::nullopt in an otherwise answered poll
constexpr int kNoPoll = 100002;                    // addMissing()

// 2026-12-13 20:41:07.125 at UTC+01:00.
QDateTime base() {
    // A fixed offset instead of the local zone keeps the expected CSV text the same on every
    // machine, and the 125 ms show whether milliseconds survive.
    return QDateTime(QDate(2026, 12, 13), QTime(20, 41, 7, 125), QTimeZone(3600));
}

qint64 baseMs() {
    return base().toMSecsSinceEpoch();
}

QDateTime atSecond(int second) {
    // addSecs() keeps the +01:00 offset of base(), which the CSV rows print.
    return base().addSecs(second);
}

qint64 msOfSecond(int second) {
    return baseMs() + qint64(second) * 1000;
}

TemperatureCsv::Row allChannels(qint16 value) {
    TemperatureCsv::Row row;
    row.fill(value);
    return row;
}

// Channel 0 takes the cells of `channel0`, sample i at second i; the other
// channels hold 50.0 wherever a poll was answered.
void record(TrendRecorder& recorder, const QList<int>& channel0) {
    // Every entry uses up its second, a missed poll too, so index i in a list is the sample at
    // second i in the expectations.
    for (int i = 0; i < channel0.size(); ++i) {
        if (channel0[i] == kNoPoll) {
            recorder.addMissing(atSecond(i));
            continue;
        }
        TemperatureCsv::Row row = allChannels(500);
        // The code has to be caught before the cast: 100001 narrowed to qint16 would become -31071
        // and pass for a reading.
        row[0] =
            channel0[i] == kNoValue ? std::nullopt : std::optional<qint16>(qint16(channel0[i]));
        recorder.add(atSecond(i), row);
    }
}

// Runs as lists of sample indices, for readable expectations.
QList<QList<int>> indices(const QList<QList<QPointF>>& runs) {
    // Undoes msOfSecond(): a point 3000 ms after baseMs() becomes index 3. The double in x holds
    // milliseconds since the epoch exactly, as they are far below 2^53.
    QList<QList<int>> result;
    for (const QList<QPointF>& run : runs) {
        QList<int> at;
        for (const QPointF& point : run)
            at.append(int((qint64(point.x()) - baseMs()) / 1000));
        result.append(at);
    }
    return result;
}

// last, min, max, mean; empty when the stats are.
QList<double> flat(const TrendRecorder::Stats& s) {
    // Either all four values are there or none is. A mix gives a list of one element, which can
    // match neither an empty expectation nor one of four values.
    if (!s.last && !s.min && !s.max && !s.mean)
        return {};
    if (!s.last || !s.min || !s.max || !s.mean)
        return {qQNaN()}; // some empty, some not: equal to no expectation
    return {*s.last, *s.min, *s.max, *s.mean};
}

} // namespace

// Qt Test runs a slot once for each row that its _data twin adds. QFETCH finds a column by the
// name of the variable, so the names in addColumn() and QFETCH() must stay the same.
class TestTrendRecorder : public QObject {
    Q_OBJECT
private slots:
    void gapsSplitRuns_data();
    void gapsSplitRuns();
    void runPointsAreTimeAndDegrees();
    void missedPollSplitsEveryChannel();
    void statsSkipGaps_data();
    void statsSkipGaps();
    void span_data();
    void span();
    void outOfRangeChannelHasNoData();
    void valueRange_data();
    void valueRange();
    void keepsOneDay();
    void dropsExactlyBeyondOneDay();
    void jumpForwardOverADayKeepsOnlyTheNewest();
    void timeGoingBack_data();
    void timeGoingBack();
    void equalTimesAreKept();
    void invalidTimeIsIgnored();
    void csvExact();
    void csvOfNothingIsTheHeader();
    void writeCsvWritesTheCsv();
    void writeCsvReportsFailure();
    void firstAndLastTime();
    void clearEmpties();
};

// clang-format off
void TestTrendRecorder::gapsSplitRuns_data() {
    QTest::addColumn<QList<int>>("channel0");
    QTest::addColumn<QList<QList<int>>>("runs"); // sample indices

    // A run is a stretch of samples with values, and any kind of gap ends it. Neighbouring gaps,
    // or gaps at the ends, must not leave empty runs behind: {200, err, no poll, no value, 230,
    // 240} gives just {0} and {4, 5}.
    QTest::newRow("no gap") << QList<int>{200, 210, 220} << QList<QList<int>>{{0, 1, 2}};
    QTest::newRow("broken sensor") << QList<int>{200, kErr, 220} << QList<QList<int>>{{0}, {2}};
    QTest::newRow("no value in a reply") << QList<int>{200, kNoValue, 220} << QList<QList<int>>{{0}, {2}};
    QTest::newRow("missed poll") << QList<int>{200, kNoPoll, 220} << QList<QList<int>>{{0}, {2}};
    QTest::newRow("gaps at both ends") << QList<int>{kErr, 200, 210, kNoPoll} << QList<QList<int>>{{1, 2}};
    QTest::newRow("mixed gaps in a row") << QList<int>{200, kErr, kNoPoll, kNoValue, 230, 240}
                                         << QList<QList<int>>{{0}, {4, 5}};
    QTest::newRow("only gaps") << QList<int>{kErr, kNoPoll, kNoValue} << QList<QList<int>>{};
    QTest::newRow("zero is a value") << QList<int>{10, 0, -5, 0} << QList<QList<int>>{{0, 1, 2, 3}};
    // Only the exact error value marks a broken sensor; the readings one tenth to either side of
    // it are drawn.
    QTest::newRow("next to the error value") << QList<int>{-2047, kErr, -2049}
                                             << QList<QList<int>>{{0}, {2}};
    QTest::newRow("nothing") << QList<int>{} << QList<QList<int>>{};
}
// clang-format on

void TestTrendRecorder::gapsSplitRuns() {
    QFETCH(QList<int>, channel0);
    QFETCH(QList<QList<int>>, runs);
    TrendRecorder recorder;
    record(recorder, channel0);
    // The span ends well after the last sample, so only gaps can split or shorten the runs here.
    QCOMPARE(indices(recorder.segments(0, msOfSecond(0), msOfSecond(100))), runs);
}

void TestTrendRecorder::runPointsAreTimeAndDegrees() {
    TrendRecorder recorder;
    record(recorder, {253, -5, kErr, 0, 1000});
    const QList<QList<QPointF>> expected{
        {QPointF(double(msOfSecond(0)), 25.3), QPointF(double(msOfSecond(1)), -0.5)},
        {QPointF(double(msOfSecond(3)), 0.0), QPointF(double(msOfSecond(4)), 100.0)},
    };
    // The span ends exactly on sample 4, which must still be included.
    QCOMPARE(recorder.segments(0, msOfSecond(0), msOfSecond(4)), expected);
}

void TestTrendRecorder::missedPollSplitsEveryChannel() {
    TrendRecorder recorder;
    // Sample 1 misses the poll; sample 3 has a broken sensor on CH3 only.
    record(recorder, {200, kNoPoll, 200, 200, 200});
    // Row index 2 is CH3. Its error at second 5 splits that channel alone into {2, 3, 4} and {6},
    // while the missed poll at second 1 splits all of them.
    TemperatureCsv::Row broken = allChannels(500);
    broken[2] = ModuleRegisters::kErrorValue;
    recorder.add(atSecond(5), broken);
    recorder.add(atSecond(6), allChannels(500));

    // Starts at 1 because channel 0 carries the values of the list; the others hold the 50.0 that
    // record() fills in.
    for (int channel = 1; channel < TrendRecorder::kChannels; ++channel) {
        const QList<QList<int>> expected = channel == 2 ? QList<QList<int>>{{0}, {2, 3, 4}, {6}}
                                                        : QList<QList<int>>{{0}, {2, 3, 4, 5, 6}};
        QCOMPARE(indices(recorder.segments(channel, msOfSecond(0), msOfSecond(6))), expected);
    }
}

// clang-format off
void TestTrendRecorder::statsSkipGaps_data() {
    QTest::addColumn<QList<int>>("channel0");
    QTest::addColumn<QList<double>>("stats"); // last, min, max, mean in °C; empty for none

    // Gaps count neither in the sum nor in the divisor: 20.0, 30.0, 25.0 and 25.0 give 100.0 / 4 =
    // 25.0. The last value is the newest one present, even when gaps come after it.
    QTest::newRow("gaps of every kind") << QList<int>{200, kErr, 300, kNoPoll, 250, kNoValue, 250}
                                        << QList<double>{25.0, 20.0, 30.0, 25.0};
    // A gap counted as 0 would give min 0 and mean 15.
    QTest::newRow("trailing gap") << QList<int>{215, 230, 305, kErr}
                                  << QList<double>{30.5, 21.5, 30.5, 25.0};
    QTest::newRow("negative and zero") << QList<int>{-5, 0, kNoPoll, -10}
                                       << QList<double>{-1.0, -1.0, 0.0, -0.5};
    QTest::newRow("one value") << QList<int>{kNoValue, -2047, kErr}
                               << QList<double>{-204.7, -204.7, -204.7, -204.7};
    // The mean is not rounded to the tenths of the registers: 0.1 and 0.2 give 0.15.
    QTest::newRow("mean between tenths") << QList<int>{1, 2}
                                         << QList<double>{0.2, 0.1, 0.2, 0.15};
    QTest::newRow("only gaps") << QList<int>{kErr, kNoPoll, kNoValue} << QList<double>{};
    QTest::newRow("nothing") << QList<int>{} << QList<double>{};
}
// clang-format on

void TestTrendRecorder::statsSkipGaps() {
    QFETCH(QList<int>, channel0);
    QFETCH(QList<double>, stats);
    TrendRecorder recorder;
    record(recorder, channel0);
    QCOMPARE(flat(recorder.stats(0, msOfSecond(0), msOfSecond(100))), stats);
}

// clang-format off
void TestTrendRecorder::span_data() {
    // Seconds 0..9 hold 10.0, 11.0, ... 19.0, with a broken sensor at second 5.
    QTest::addColumn<qint64>("fromMs"); // from the first sample
    QTest::addColumn<qint64>("toMs");
    QTest::addColumn<QList<QList<int>>>("runs");
    QTest::addColumn<QList<double>>("stats");

    // Nine samples have a value, 10 to 14 and 16 to 19, which add up to 130.
    QTest::newRow("everything") << qint64(0) << qint64(9000)
        << QList<QList<int>>{{0, 1, 2, 3, 4}, {6, 7, 8, 9}}
        << QList<double>{19.0, 10.0, 19.0, 130.0 / 9};
    // Both ends of a span belong to it, so 2000 to 4000 takes in samples 2, 3 and 4.
    QTest::newRow("ends on samples") << qint64(2000) << qint64(4000)
        << QList<QList<int>>{{2, 3, 4}} << QList<double>{14.0, 12.0, 14.0, 13.0};
    // Samples 2, 3, 4 and 6 lie inside and have values: (12 + 13 + 14 + 16) / 4 = 13.75.
    QTest::newRow("ends between samples") << qint64(1500) << qint64(6500)
        << QList<QList<int>>{{2, 3, 4}, {6}} << QList<double>{16.0, 12.0, 16.0, 13.75};
    QTest::newRow("one sample") << qint64(7000) << qint64(7000)
        << QList<QList<int>>{{7}} << QList<double>{17.0, 17.0, 17.0, 17.0};
    QTest::newRow("only the gap") << qint64(4001) << qint64(5999)
        << QList<QList<int>>{} << QList<double>{};
    QTest::newRow("before") << qint64(-5000) << qint64(-1)
        << QList<QList<int>>{} << QList<double>{};
    QTest::newRow("after") << qint64(9001) << qint64(20000)
        << QList<QList<int>>{} << QList<double>{};
    // A start after the end is an empty span, not one to be swapped round.
    QTest::newRow("reversed") << qint64(4000) << qint64(2000)
        << QList<QList<int>>{} << QList<double>{};
}
// clang-format on

void TestTrendRecorder::span() {
    QFETCH(qint64, fromMs);
    QFETCH(qint64, toMs);
    QFETCH(QList<QList<int>>, runs);
    QFETCH(QList<double>, stats);
    TrendRecorder recorder;
    record(recorder, {100, 110, 120, 130, 140, kErr, 160, 170, 180, 190});
    // Runs and statistics are asked for the same span, so they must agree on which samples it
    // holds.
    QCOMPARE(indices(recorder.segments(0, baseMs() + fromMs, baseMs() + toMs)), runs);
    QCOMPARE(flat(recorder.stats(0, baseMs() + fromMs, baseMs() + toMs)), stats);
}

void TestTrendRecorder::outOfRangeChannelHasNoData() {
    TrendRecorder recorder;
    record(recorder, {100, 110});
    // The nearest invalid index on each side of 0 to kChannels - 1; both give empty results.
    for (int channel : {-1, TrendRecorder::kChannels}) {
        QVERIFY(recorder.segments(channel, msOfSecond(0), msOfSecond(1)).isEmpty());
        QVERIFY(flat(recorder.stats(channel, msOfSecond(0), msOfSecond(1))).isEmpty());
    }
}

// clang-format off
void TestTrendRecorder::valueRange_data() {
    // Seconds 0..2: CH1 20.0 21.0 22.0; CH2 -0.5, broken, 0.0; CH3 always
    // broken; CH4 100.0 30.0 31.0; CH5..CH8 -100.0, selected only in "all
    // channels".
    QTest::addColumn<int>("fromSecond");
    QTest::addColumn<int>("toSecond");
    QTest::addColumn<int>("mask");
    QTest::addColumn<bool>("found");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");

    // Bit i of the mask selects channel index i, so 0b0001 is CH1 and 0b1000 is CH4.
    QTest::newRow("CH1") << 0 << 2 << 0b0001 << true << 20.0 << 22.0;
    QTest::newRow("CH1 and CH2") << 0 << 2 << 0b0011 << true << -0.5 << 22.0;
    // A range of 0.0 to 0.0 is a real result and differs from no range at all, which is why found
    // has its own column.
    QTest::newRow("CH2 without its gap") << 1 << 2 << 0b0010 << true << 0.0 << 0.0;
    QTest::newRow("CH2 only its gap") << 1 << 1 << 0b0010 << false << 0.0 << 0.0;
    QTest::newRow("CH3 broken throughout") << 0 << 2 << 0b0100 << false << 0.0 << 0.0;
    QTest::newRow("CH3 beside CH1") << 0 << 2 << 0b0101 << true << 20.0 << 22.0;
    QTest::newRow("CH4") << 0 << 2 << 0b1000 << true << 30.0 << 100.0;
    QTest::newRow("CH4 in a span") << 1 << 2 << 0b1000 << true << 30.0 << 31.0;
    QTest::newRow("no channel") << 0 << 2 << 0 << false << 0.0 << 0.0;
    QTest::newRow("all channels") << 0 << 2 << int(TrendRecorder::kAllChannels) << true << -100.0 << 100.0;
    QTest::newRow("outside the data") << 3 << 9 << int(TrendRecorder::kAllChannels) << false << 0.0 << 0.0;
}
// clang-format on

void TestTrendRecorder::valueRange() {
    QFETCH(int, fromSecond);
    QFETCH(int, toSecond);
    QFETCH(int, mask);
    QFETCH(bool, found);
    QFETCH(double, low);
    QFETCH(double, high);
    TrendRecorder recorder;
    const qint16 E = ModuleRegisters::kErrorValue;
    // The -100.0 in the last four channels is lower than all other readings, so a query that
    // looked beyond its mask would show it as the low end.
    recorder.add(atSecond(0), {200, -5, E, 1000, -1000, -1000, -1000, -1000});
    recorder.add(atSecond(1), {210, E, E, 300, -1000, -1000, -1000, -1000});
    recorder.add(atSecond(2), {220, 0, E, 310, -1000, -1000, -1000, -1000});

    const auto range = recorder.valueRange(msOfSecond(fromSecond), msOfSecond(toSecond),
                                           TrendRecorder::ChannelMask(mask));
    QCOMPARE(range.has_value(), found);
    // When nothing is found there is no pair to read; low and high are only fillers in those rows.
    if (found) {
        QCOMPARE(range->first, low);
        QCOMPARE(range->second, high);
    }
}

void TestTrendRecorder::keepsOneDay() {
    // A 1 s poll for 25 hours.
    constexpr int kSeconds = 25 * 3600;
    // With one sample a second, a day from end to end holds 86400 + 1 of them.
    constexpr qsizetype kDay = TrendRecorder::kKeepMs / 1000 + 1; // both ends kept
    TrendRecorder recorder;
    const TemperatureCsv::Row row = allChannels(215);
    const QDateTime start = base();
    qsizetype largest = 0;
    QElapsedTimer timer;
    timer.start();
    for (int second = 0; second <= kSeconds; ++second) {
        recorder.add(start.addSecs(second), row);
        // The peak is tracked to show that old samples go with each add(); a clean-up done now and
        // then would let the size rise above a day.
        largest = std::max(largest, recorder.size());
    }
    // Far above a linear run's time, far below a quadratic one's (moving the
    // whole day on each drop).
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));

    QCOMPARE(largest, kDay);
    QCOMPARE(recorder.size(), kDay);
    // The last sample is at second 90000, and 90000 - 86400 = 3600 is the oldest one still within
    // the day.
    QCOMPARE(recorder.firstMs().value_or(-1), msOfSecond(3600));
    QCOMPARE(recorder.lastMs().value_or(-1), msOfSecond(kSeconds));
    // Dropped samples must be out of reach of the queries too, not merely left out of size().
    QVERIFY(recorder.segments(0, msOfSecond(0), msOfSecond(3599)).isEmpty());
    QVERIFY(!recorder.stats(0, msOfSecond(0), msOfSecond(3599)).last);
    // One line for each sample and one for the header, each ending in a newline.
    QCOMPARE(recorder.csv().count(u'\n'), kDay + 1);
}

void TestTrendRecorder::dropsExactlyBeyondOneDay() {
    TrendRecorder recorder;
    const QDateTime start = base();
    recorder.add(start, allChannels(100));
    // Exactly kKeepMs apart, so both stay.
    recorder.add(start.addMSecs(TrendRecorder::kKeepMs), allChannels(200));
    QCOMPARE(recorder.size(), 2);
    QCOMPARE(recorder.firstMs().value_or(-1), baseMs());

    // One millisecond more puts the first sample out of the day. The second is then only 1 ms old
    // and stays, so the size is 2 again.
    recorder.add(start.addMSecs(TrendRecorder::kKeepMs + 1), allChannels(300));
    QCOMPARE(recorder.size(), 2);
    QCOMPARE(recorder.firstMs().value_or(-1), baseMs() + TrendRecorder::kKeepMs);
}

void TestTrendRecorder::jumpForwardOverADayKeepsOnlyTheNewest() {
    TrendRecorder recorder;
    record(recorder, {100, 110, 120});
    // A missed poll is a sample with a time of its own: it pushes out old samples as add() does
    // and is counted in size().
    recorder.addMissing(base().addDays(2));
    QCOMPARE(recorder.size(), 1);
    QCOMPARE(recorder.firstMs().value_or(-1), base().addDays(2).toMSecsSinceEpoch());
}

// clang-format off
void TestTrendRecorder::timeGoingBack_data() {
    // Seconds 0..4 hold 10.0 .. 50.0; then 90.0 comes at `backTo`.
    QTest::addColumn<int>("backToMs");
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<QList<double>>("stats");

    // Samples later than the new time are dropped. At 2500 ms those of seconds 3 and 4 go, leaving
    // 10, 20, 30 and the new 90: four samples with a mean of 150 / 4 = 37.5.
    QTest::newRow("between samples") << 2500 << qsizetype(4)
                                     << QList<double>{90.0, 10.0, 90.0, 37.5};
    // A sample at the very time of the new one is not later and stays: 10, 20 and 90 give 120 / 3
    // = 40.
    QTest::newRow("onto a sample") << 1000 << qsizetype(3)
                                   << QList<double>{90.0, 10.0, 90.0, 40.0};
    QTest::newRow("before everything") << -60000 << qsizetype(1)
                                       << QList<double>{90.0, 90.0, 90.0, 90.0};
}
// clang-format on

void TestTrendRecorder::timeGoingBack() {
    QFETCH(int, backToMs);
    QFETCH(qsizetype, size);
    QFETCH(QList<double>, stats);
    TrendRecorder recorder;
    record(recorder, {100, 200, 300, 400, 500});
    recorder.add(base().addMSecs(backToMs), allChannels(900));

    QCOMPARE(recorder.size(), size);
    QCOMPARE(recorder.lastMs().value_or(-1), baseMs() + backToMs);
    // The span begins a minute before base() to reach the sample of the "before everything" row.
    QCOMPARE(flat(recorder.stats(0, baseMs() - 60000, msOfSecond(10))), stats);
    // The newest reading ends the one run, so the line never turns back.
    const QList<QList<QPointF>> runs = recorder.segments(0, baseMs() - 60000, msOfSecond(10));
    QCOMPARE(runs.size(), 1);
    QCOMPARE(runs[0].size(), size);
    QCOMPARE(runs[0].last(), QPointF(double(baseMs() + backToMs), 90.0));
    for (qsizetype i = 1; i < runs[0].size(); ++i)
        QVERIFY(runs[0][i - 1].x() <= runs[0][i].x());

    // The record goes on from there.
    recorder.add(base().addMSecs(backToMs + 1000), allChannels(950));
    QCOMPARE(recorder.size(), size + 1);
    QCOMPARE(recorder.stats(0, baseMs() - 60000, msOfSecond(10)).last.value_or(-1), 95.0);
}

void TestTrendRecorder::equalTimesAreKept() {
    TrendRecorder recorder;
    recorder.add(base(), allChannels(100));
    recorder.add(base(), allChannels(300));
    QCOMPARE(recorder.size(), 2);
    // A span of no width still finds both samples, and the one added later is the last.
    QCOMPARE(flat(recorder.stats(0, baseMs(), baseMs())), (QList<double>{30.0, 10.0, 30.0, 20.0}));
}

void TestTrendRecorder::invalidTimeIsIgnored() {
    TrendRecorder recorder;
    record(recorder, {100, 200});
    // Neither call may store anything or disturb the newest time.
    recorder.add(QDateTime(), allChannels(900));
    recorder.addMissing(QDateTime());
    QCOMPARE(recorder.size(), 2);
    QCOMPARE(recorder.lastMs().value_or(-1), msOfSecond(1));
}

void TestTrendRecorder::csvExact() {
    TrendRecorder recorder;
    // 20:41:07.125+01:00: every kind of cell.
    recorder.add(base(),
                 {253, 250, -5, ModuleRegisters::kErrorValue, 0, std::nullopt, 1000, -2047});
    // 20:41:09.125+01:00: no reply.
    recorder.addMissing(base().addSecs(2));
    // The whole second is still written with .000, so all times have milliseconds.
    recorder.add(QDateTime(QDate(2026, 12, 13), QTime(20, 41, 11), QTimeZone(3600)),
                 {1, 2, 3, 4, 5, 6, 7, 8});
    // The same clock in other offsets: each row keeps the offset it came in.
    recorder.add(QDateTime(QDate(2026, 12, 14), QTime(3, 41, 12), QTimeZone(8 * 3600)),
                 allChannels(-1));
    // In UTC the five rows run 19:41:07.125, :09.125, :11, :12 and :13.005. Only this rising order
    // keeps them all; by wall clock the fourth looks hours later than the fifth. Offset zero is
    // written as Z.
    recorder.add(QDateTime(QDate(2026, 12, 13), QTime(19, 41, 13, 5), QTimeZone::utc()),
                 allChannels(10));

    // A broken sensor and a missing value both leave an empty cell, whereas 0 is written. Whole
    // degrees have no decimal part (250 gives 25), and a missed poll keeps its eight commas so the
    // columns still line up.
    const QString expected =
        "time,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8\n"
        "2026-12-13T20:41:07.125+01:00,25.3,25,-0.5,,0,,100,-204.7\n"
        "2026-12-13T20:41:09.125+01:00,,,,,,,,\n"
        "2026-12-13T20:41:11.000+01:00,0.1,0.2,0.3,0.4,0.5,0.6,0.7,0.8\n"
        "2026-12-14T03:41:12.000+08:00,-0.1,-0.1,-0.1,-0.1,-0.1,-0.1,-0.1,-0.1\n"
        "2026-12-13T19:41:13.005Z,1,1,1,1,1,1,1,1\n";
    QCOMPARE(recorder.csv(), expected);
}

void TestTrendRecorder::csvOfNothingIsTheHeader() {
    QCOMPARE(TrendRecorder().csv(), QStringLiteral("time,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8\n"));
}

void TestTrendRecorder::writeCsvWritesTheCsv() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The name is not ASCII, so the path has to get through to the file system intact.
    const QString path = dir.filePath(QStringLiteral("趋势.csv"));
    {
        // The file exists beforehand and must be replaced, not added to. The inner scope closes it
        // before writeCsv() opens the same path.
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("older and longer content than the new file will have\n");
    }
    TrendRecorder recorder;
    record(recorder, {253, kErr, kNoPoll});
    // A marker that shows the error text is left alone on success.
    QString error = QStringLiteral("untouched");
    QVERIFY(recorder.writeCsv(path, &error));
    QCOMPARE(error, QStringLiteral("untouched"));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Read without the Text flag, so the bytes are compared as they are on disk and line ends must
    // be a bare \n.
    QCOMPARE(file.readAll(), QByteArray("time,CH1,CH2,CH3,CH4,CH5,CH6,CH7,CH8\n"
                                        "2026-12-13T20:41:07.125+01:00,25.3,50,50,50,50,50,50,50\n"
                                        "2026-12-13T20:41:08.125+01:00,,50,50,50,50,50,50,50\n"
                                        "2026-12-13T20:41:09.125+01:00,,,,,,,,\n"));
}

void TestTrendRecorder::writeCsvReportsFailure() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The folder does not exist and writeCsv() must not create it, so the write fails.
    const QString path = dir.filePath(QStringLiteral("no such folder/trend.csv"));
    TrendRecorder recorder;
    record(recorder, {253});
    QString error;
    QVERIFY(!recorder.writeCsv(path, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!QFile::exists(path));
    QVERIFY(!recorder.writeCsv(path)); // no error text wanted
}

void TestTrendRecorder::firstAndLastTime() {
    TrendRecorder recorder;
    QVERIFY(!recorder.firstMs() && !recorder.lastMs());
    QVERIFY(!recorder.firstTime().isValid() && !recorder.lastTime().isValid());

    // 04:00 at +08:00 is 20:00 UTC, about 19 minutes after base(), although the date is a day
    // later.
    const QDateTime last(QDate(2026, 12, 14), QTime(4, 0), QTimeZone(8 * 3600));
    recorder.add(base(), allChannels(1));
    recorder.addMissing(last);
    QCOMPARE(recorder.firstTime(), base());
    // Comparing two QDateTime values compares the moments, not the offsets, so each offset needs a
    // check of its own.
    QCOMPARE(recorder.firstTime().offsetFromUtc(), 3600);
    QCOMPARE(recorder.lastTime(), last);
    QCOMPARE(recorder.lastTime().offsetFromUtc(), 8 * 3600);
    QCOMPARE(recorder.firstMs().value_or(-1), baseMs());
    QCOMPARE(recorder.lastMs().value_or(-1), last.toMSecsSinceEpoch());
}

void TestTrendRecorder::clearEmpties() {
    TrendRecorder recorder;
    record(recorder, {100, 200, 300});
    recorder.clear();
    QCOMPARE(recorder.size(), 0);
    QVERIFY(recorder.isEmpty());
    QVERIFY(!recorder.lastMs());
    QVERIFY(!recorder.valueRange(msOfSecond(0), msOfSecond(2), TrendRecorder::kAllChannels));
    QCOMPARE(recorder.csv(), TrendRecorder().csv());
    // An earlier time is no step back once cleared.
    recorder.add(base().addSecs(-10), allChannels(400));
    QCOMPARE(recorder.size(), 1);
}

// QCoreApplication is enough, as nothing here opens a window.
QTEST_GUILESS_MAIN(TestTrendRecorder)
#include "test_trendrecorder.moc"
