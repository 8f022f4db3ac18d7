/*
 * Keeps a rolling record of temperature polls in one deque ordered by time, and answers questions
 * about it. add() and addMissing() both go through append(), which keeps the order and drops what
 * is too old. span() depends on that order to find a time window by binary search; segments() and
 * stats() walk the window, and valueRange() combines the stats() of the chosen channels. The CSV
 * output walks the whole record through writeLines(), for a string as for a file. Values stay in
 * whole tenths of a degree until they are handed out.
 */
#include "trendrecorder.h"

#include <QSaveFile>
#include <QTimeZone>

#include <algorithm>
#include <limits>

namespace {

constexpr quint8 kAllMissing = 0xFF;

double degrees(qint16 tenths) {
    return tenths / 10.0;
}

} // namespace

// A channel without a value leaves 0 in tenths and sets its bit, so only the bit tells it from a
// true 0.0 degrees. With channels 0 and 2 empty, missing is 1 | 4 = 5.
void TrendRecorder::add(const QDateTime& time, const TemperatureCsv::Row& values) {
    std::array<qint16, kChannels> tenths{};
    quint8 missing = 0;
    for (int i = 0; i < kChannels; ++i) {
        if (const std::optional<qint16>& value = values[size_t(i)])
            tenths[size_t(i)] = *value;
        else
            missing |= quint8(1u << i);
    }
    append(time, tenths, missing);
}

void TrendRecorder::addMissing(const QDateTime& time) {
    // The zeros passed as values are not taken for readings, since valueAt() and writeLines() test
    // the missing bit first.
    append(time, {}, kAllMissing);
}

// Keeps samples_ in non-decreasing order of ms, which the searches in span() need. With samples at
// 1000, 2000 and 3000, adding one at 2000 drops the 3000 and leaves two at 2000.
void TrendRecorder::append(const QDateTime& time, const std::array<qint16, kChannels>& tenths,
                           quint8 missing) {
    if (!time.isValid())
        return;
    const qint64 ms = time.toMSecsSinceEpoch();
    // Equal times stay: two polls may fall in one millisecond, or a clock be
    // coarse.
    while (!samples_.empty() && samples_.back().ms > ms)
        samples_.pop_back();
    samples_.push_back(Sample{ms, tenths, qint32(time.offsetFromUtc()), missing});
    // Needs no test for an empty deque: the sample just pushed ends the loop at the latest. One
    // exactly kKeepMs old stays.
    while (samples_.front().ms < ms - kKeepMs)
        samples_.pop_front();
}

void TrendRecorder::clear() {
    // A fresh deque, rather than clear(), so that the memory of a full day goes
    // back too.
    std::deque<Sample>().swap(samples_);
}

std::optional<qint64> TrendRecorder::firstMs() const {
    if (samples_.empty())
        return std::nullopt;
    return samples_.front().ms;
}

std::optional<qint64> TrendRecorder::lastMs() const {
    if (samples_.empty())
        return std::nullopt;
    return samples_.back().ms;
}

QDateTime TrendRecorder::firstTime() const {
    return samples_.empty() ? QDateTime() : timeOf(samples_.front());
}

QDateTime TrendRecorder::lastTime() const {
    return samples_.empty() ? QDateTime() : timeOf(samples_.back());
}

// Gives a half-open iterator range over the samples with fromMs <= ms <= toMs. For samples at
// 1000, 2000, 2000 and 3000, the span 2000 to 2000 yields both middle ones. The iterators hold
// only until samples_ changes.
std::pair<TrendRecorder::Iterator, TrendRecorder::Iterator> TrendRecorder::span(qint64 fromMs,
                                                                                qint64 toMs) const {
    if (fromMs > toMs)
        return {samples_.end(), samples_.end()};
    const auto begin = std::lower_bound(samples_.begin(), samples_.end(), fromMs,
                                        [](const Sample& s, qint64 ms) { return s.ms < ms; });
    const auto end = std::upper_bound(begin, samples_.end(), toMs,
                                      [](qint64 ms, const Sample& s) { return ms < s.ms; });
    return {begin, end};
}

// The channel must be in 0..7 here; segments() and stats() check it before they call.
std::optional<qint16> TrendRecorder::valueAt(const Sample& sample, int channel) {
    if (sample.missing & (1u << channel))
        return std::nullopt;
    const qint16 value = sample.tenths[size_t(channel)];
    if (value == ModuleRegisters::kErrorValue)
        return std::nullopt;
    return value;
}

// Goes through UTC to the stored offset, so a sample shows the clock time it was recorded with,
// whatever the local zone is now.
QDateTime TrendRecorder::timeOf(const Sample& sample) {
    return QDateTime::fromMSecsSinceEpoch(sample.ms, QTimeZone::utc())
        .toOffsetFromUtc(sample.offsetSeconds);
}

QList<QList<QPointF>> TrendRecorder::segments(int channel, qint64 fromMs, qint64 toMs) const {
    QList<QList<QPointF>> runs;
    if (channel < 0 || channel >= kChannels)
        return runs;
    const auto [begin, end] = span(fromMs, toMs);
    QList<QPointF> run;
    for (auto it = begin; it != end; ++it) {
        if (const std::optional<qint16> value = valueAt(*it, channel)) {
            run.append(QPointF(double(it->ms), degrees(*value)));
        } else if (!run.isEmpty()) {
            // Only a run with points is closed, so several gaps in a row add no empty lists: 215,
            // gap, gap, 216 gives two runs of one point.
            runs.append(run);
            run.clear();
        }
    }
    if (!run.isEmpty())
        runs.append(run);
    return runs;
}

TrendRecorder::Stats TrendRecorder::stats(int channel, qint64 fromMs, qint64 toMs) const {
    Stats result;
    if (channel < 0 || channel >= kChannels)
        return result;
    const auto [begin, end] = span(fromMs, toMs);
    qint16 last = 0;
    // The limits start reversed, so the first value replaces both.
    qint16 low = std::numeric_limits<qint16>::max();
    qint16 high = std::numeric_limits<qint16>::min();
    // Summed in whole tenths and divided once, so that the mean is the double
    // nearest the true mean, free of rounding that grows with the count.
    qint64 sum = 0;
    qint64 count = 0;
    for (auto it = begin; it != end; ++it) {
        if (const std::optional<qint16> value = valueAt(*it, channel)) {
            last = *value;
            low = std::min(low, *value);
            high = std::max(high, *value);
            sum += *value;
            ++count;
        }
    }
    // The four fields are set together or not at all, which is why valueRange() tests only min.
    if (count == 0)
        return result;
    result.last = degrees(last);
    result.min = degrees(low);
    result.max = degrees(high);
    // For 215, 216 and 218 tenths this is 649 / 30, about 21.63 degrees.
    result.mean = double(sum) / (10.0 * double(count));
    return result;
}

std::optional<std::pair<double, double>> TrendRecorder::valueRange(qint64 fromMs, qint64 toMs,
                                                                   ChannelMask channels) const {
    std::optional<std::pair<double, double>> range;
    for (int i = 0; i < kChannels; ++i) {
        if (!(channels & (1u << i)))
            continue;
        const Stats s = stats(i, fromMs, toMs);
        if (!s.min)
            continue;
        if (!range)
            range = std::pair(*s.min, *s.max);
        range->first = std::min(range->first, *s.min);
        range->second = std::max(range->second, *s.max);
    }
    return range;
}

template <typename Sink> void TrendRecorder::writeLines(Sink&& sink) const {
    sink(TemperatureCsv::header() + u'\n');
    for (const Sample& sample : samples_) {
        TemperatureCsv::Row row;
        for (int i = 0; i < kChannels; ++i) {
            // Only the missing bit is tested, not kErrorValue: that value goes on to
            // TemperatureCsv::row() as it is.
            if (!(sample.missing & (1u << i)))
                row[size_t(i)] = sample.tenths[size_t(i)];
        }
        sink(TemperatureCsv::row(timeOf(sample), row) + u'\n');
    }
}

QString TrendRecorder::csv() const {
    QString text;
    writeLines([&text](const QString& line) { text += line; });
    return text;
}

bool TrendRecorder::writeCsv(const QString& path, QString* error) const {
    QSaveFile file(path);
    bool written = file.open(QIODevice::WriteOnly);
    // Line by line, so that a day of samples never stands in memory twice.
    if (written) {
        writeLines([&](const QString& line) {
            const QByteArray bytes = line.toUtf8();
            // After the first failed or short write, written stays false and the remaining lines
            // are no longer written.
            written = written && file.write(bytes) == bytes.size();
        });
    }
    // QSaveFile writes to a temporary file and puts it in place of the target in commit(), so on
    // the other branch an existing file keeps its content.
    if (written)
        written = file.commit();
    else
        file.cancelWriting();
    if (!written && error)
        *error = file.errorString();
    return written;
}
