// The data behind the trend window: the module's eight temperatures as they
// were polled, for the last 24 hours, as chart runs, statistics and CSV.
//
// Times are milliseconds since the epoch throughout, the unit of a chart's
// x-axis; a span [fromMs, toMs] includes both ends. Channels are 0..7 for
// CH1..CH8; an index outside that range has no data.
#pragma once

#include "moduleregisters.h"
#include "temperaturecsv.h"

#include <QDateTime>
#include <QList>
#include <QPointF>
#include <QString>
#include <QtGlobal>

#include <array>
#include <deque>
#include <optional>
#include <utility>

class TrendRecorder {
public:
    static constexpr int kChannels = ModuleRegisters::kChannels;
    // Samples more than this far before the newest one are dropped.
    static constexpr qint64 kKeepMs = 24 * 3600 * 1000;

    // Bit i selects channel i (CH(i+1)).
    using ChannelMask = quint8;
    static constexpr ChannelMask kAllChannels = 0xFF;

    // In degrees; each empty when the channel has no value in the span.
    struct Stats {
        std::optional<double> last; // the latest value, skipping gaps after it
        std::optional<double> min;
        std::optional<double> max;
        std::optional<double> mean;
    };

    // One poll: register values in tenths of a degree, std::nullopt where no
    // reply came. ModuleRegisters::kErrorValue (a broken sensor) is kept as
    // such: it shows as a gap and an empty CSV cell, like a missing reply.
    //
    // Times should not decrease. If one does (the clock was set back), the
    // samples later than it are dropped before it is added: the record stays
    // one ordered time line that ends at the newest reading, so a chart that
    // follows the clock shows new readings at once. An invalid time is
    // ignored.
    void add(const QDateTime& time, const TemperatureCsv::Row& values);
    // A poll that got no reply: a gap in every channel.
    void addMissing(const QDateTime& time);

    void clear();
    qsizetype size() const { return qsizetype(samples_.size()); }
    bool isEmpty() const { return samples_.empty(); }
    std::optional<qint64> firstMs() const;
    std::optional<qint64> lastMs() const;
    // In the offset from UTC they were given in; invalid when empty.
    QDateTime firstTime() const;
    QDateTime lastTime() const;

    // A channel's values in the span as (ms, degrees) points, one list per run
    // of samples with a value: a broken sensor or a missing reply ends a run
    // and is in no list, so a chart that draws each list as its own line shows
    // a gap there, never a drop to zero. A run of one sample is a one-point
    // list, which a line draws as nothing: show it as a marker.
    QList<QList<QPointF>> segments(int channel, qint64 fromMs, qint64 toMs) const;

    Stats stats(int channel, qint64 fromMs, qint64 toMs) const;

    // The lowest and highest value (degrees) of the selected channels in the
    // span, for the y-axis; empty when none of them has a value there. The
    // two are equal for a flat line: widen them before setting an axis.
    std::optional<std::pair<double, double>> valueRange(qint64 fromMs, qint64 toMs,
                                                        ChannelMask channels) const;

    // Everything recorded in TemperatureCsv's format: the header, then one row
    // per sample, each line ending in '\n'. A missed poll is a row of empty
    // cells.
    QString csv() const;
    // csv() into a file, replaced only once it is wholly written. On failure
    // *error (when given) says why.
    bool writeCsv(const QString& path, QString* error = nullptr) const;

private:
    // Small, since a day at a 1 s poll is 86,400 of them.
    struct Sample {
        qint64 ms;
        std::array<qint16, kChannels> tenths;
        // The time's offset from UTC, so that the CSV shows the time as given.
        qint32 offsetSeconds;
        quint8 missing; // bit i: no reply for channel i
    };
    static_assert(sizeof(Sample) <= 32);
    using Iterator = std::deque<Sample>::const_iterator;

    void append(const QDateTime& time, const std::array<qint16, kChannels>& tenths, quint8 missing);
    std::pair<Iterator, Iterator> span(qint64 fromMs, qint64 toMs) const;
    static std::optional<qint16> valueAt(const Sample& sample, int channel);
    static QDateTime timeOf(const Sample& sample);
    template <typename Sink> void writeLines(Sink&& sink) const;

    std::deque<Sample> samples_;
};
