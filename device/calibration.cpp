#include "calibration.h"

#include "durablefile.h"

#include "global.h"
#include "timebase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>

using namespace ModuleRegisters;

Calibration::Calibration(ModbusClient& client, LentTimer& timer, QObject* parent)
    : QObject(parent), client_(client), timer_(&timer) {
    connect(&timer, &LentTimer::Timer, this, &Calibration::onTimer);
}

void Calibration::ask(const ModbusRequest& request) {
    pending_ = client_.submit(request, this, &Calibration::onFinished);
}

bool Calibration::anyAccepted() const {
    return std::any_of(channels_.begin(), channels_.end(),
                       [](const ChannelCalibration& c) { return c.accepted(); });
}

bool Calibration::anyWritten() const {
    return std::any_of(channels_.begin(), channels_.end(),
                       [](const ChannelCalibration& c) { return c.written; });
}

void Calibration::stop() {
    if (!busy())
        return;
    stopRequested_ = true;
    if (!pending_ || pending_->isFinished())
        endStopped(); // between samples: nothing to wait for
}

void Calibration::endStopped() {
    if (timer_)
        timer_->setEnabled(false);
    stopRequested_ = false;
    step_ = Step::Idle;
    emit stopped();
}

bool Calibration::allPassedCheck() const {
    return std::all_of(channels_.begin(), channels_.end(), [](const ChannelCalibration& c) {
        return !c.accepted() || c.passedCheck();
    });
}

void Calibration::measure(const CalibrationPlan& plan) {
    if (busy())
        return;
    plan_ = plan;
    stopRequested_ = false;
    plan_.samples = std::max(1, plan_.samples);
    offsetsRead_ = false;
    channels_.clear();
    for (const int ch : plan_.channels) {
        ChannelCalibration c;
        c.channel = ch;
        c.reference = plan_.reference[size_t(ch)];
        channels_.append(c);
    }
    step_ = Step::RandomId;
    ask(ModbusRequest::read(plan_.station, kRandomId, 1));
}

void Calibration::write() {
    if (busy() || !anyAccepted())
        return;
    target_ = offsets_;
    runs_.clear();
    for (const ChannelCalibration& c : channels_) {
        if (!c.accepted())
            continue;
        target_[size_t(c.channel)] = c.newOffset;
        if (!runs_.isEmpty() && runs_.last().last() == c.channel - 1)
            runs_.last().append(c.channel);
        else
            runs_.append(QList<int>{c.channel});
    }
    for (ChannelCalibration& c : channels_) {
        c.beforeWrite.reset();
        c.checkSamples.clear();
        c.reading.reset();
        c.residual.reset();
        c.drift.reset();
        c.applied = false;
        c.referenceMoved = false;
        c.written = false;
    }
    stopRequested_ = false;
    runIndex_ = 0;
    step_ = Step::BeforeWrite;
    readTemperatures();
}

void Calibration::restore() {
    // Only offsets read from this module can go back to it.
    if (busy() || channels_.isEmpty() || !offsetsRead_)
        return;
    target_ = offsets_;
    runs_.clear();
    for (const ChannelCalibration& c : channels_) {
        if (!runs_.isEmpty() && runs_.last().last() == c.channel - 1)
            runs_.last().append(c.channel);
        else
            runs_.append(QList<int>{c.channel});
    }
    stopRequested_ = false;
    runIndex_ = 0;
    step_ = Step::Restoring;
    writeNextRun();
}

void Calibration::writeNextRun() {
    const QList<int>& run = runs_[runIndex_];
    QList<quint16> values;
    for (const int ch : run)
        values.append(quint16(target_[size_t(ch)]));
    ask(ModbusRequest::writeMany(plan_.station, quint16(kOffsetCH1 + run.first()), values));
}

void Calibration::readTemperatures() {
    ask(ModbusRequest::read(plan_.station, kTemperatureCH1, kChannels));
}

void Calibration::onTimer() {
    if (!timer_ || !busy())
        return;
    timer_->setEnabled(false);
    readTemperatures();
}

void Calibration::fail(const QString& what, const ModbusResult& result) {
    if (timer_)
        timer_->setEnabled(false);
    step_ = Step::Idle;
    emit failed(what, result);
}

void Calibration::onFinished(const ModbusResult& result) {
    if (!busy())
        return; // another party's exchange
    static const QHash<Step, QString> kWhat = {
        {Step::RandomId, QStringLiteral("reading the random ID")},
        {Step::Offsets, QStringLiteral("reading the offsets")},
        {Step::Sampling, QStringLiteral("reading the temperatures")},
        {Step::BeforeWrite, QStringLiteral("reading the temperatures")},
        {Step::Writing, QStringLiteral("writing the offsets")},
        {Step::ReadBack, QStringLiteral("reading the offsets back")},
        {Step::Checking, QStringLiteral("reading the temperatures")},
        {Step::Restoring, QStringLiteral("writing the previous offsets")},
        {Step::RestoreReadBack, QStringLiteral("reading the offsets back")}};
    if (!result.ok()) {
        fail(kWhat.value(step_), result);
        return;
    }
    if (step_ == Step::Writing || step_ == Step::Restoring) {
        // The run's offsets are in the module now: new ones, or the old back.
        for (ChannelCalibration& c : channels_) {
            if (runs_[runIndex_].contains(c.channel))
                c.written = step_ == Step::Writing;
        }
    }
    if (stopRequested_) {
        endStopped();
        return;
    }
    const QList<quint16>& r = result.registers;
    switch (step_) {
    case Step::RandomId:
        randomId_ = r.value(0);
        step_ = Step::Offsets;
        ask(ModbusRequest::read(plan_.station, kOffsetCH1, kChannels));
        return;
    case Step::Offsets:
        for (int ch = 0; ch < kChannels; ++ch)
            offsets_[size_t(ch)] = qint16(r.value(ch));
        offsetsRead_ = true;
        for (ChannelCalibration& c : channels_) {
            c.oldOffset = offsets_[size_t(c.channel)];
            c.samples.clear();
        }
        step_ = Step::Sampling;
        samplesTaken_ = 0;
        measureTicks_.clear();
        readTemperatures();
        return;
    case Step::BeforeWrite:
        beforeWriteTick_ = client_.timeBase().GetTickCount();
        for (ChannelCalibration& c : channels_)
            c.beforeWrite = qint16(r.value(c.channel));
        step_ = Step::Writing;
        writeNextRun();
        return;
    case Step::Sampling:
    case Step::Checking: {
        ++samplesTaken_;
        const qint32 tick = client_.timeBase().GetTickCount();
        (step_ == Step::Sampling ? measureTicks_ : checkTicks_).append(tick);
        for (ChannelCalibration& c : channels_) {
            const qint16 value = qint16(r.value(c.channel));
            if (step_ == Step::Sampling)
                c.samples.append(value);
            else if (c.accepted())
                c.checkSamples.append(value);
        }
        emit progress(samplesTaken_, plan_.samples);
        if (samplesTaken_ < plan_.samples) {
            timer_->setEnabled(false);
            timer_->setInterval(plan_.intervalMs);
            timer_->setEnabled(true);
            return;
        }
        if (step_ == Step::Sampling) {
            evaluate();
            step_ = Step::Idle;
            emit measured();
        } else {
            check();
            step_ = Step::Idle;
            emit written();
        }
        return;
    }
    case Step::Writing:
    case Step::Restoring:
        if (++runIndex_ < runs_.size()) {
            writeNextRun();
            return;
        }
        step_ = step_ == Step::Writing ? Step::ReadBack : Step::RestoreReadBack;
        ask(ModbusRequest::read(plan_.station, kOffsetCH1, kChannels));
        return;
    case Step::ReadBack:
    case Step::RestoreReadBack: {
        QStringList differ;
        for (const QList<int>& run : runs_) {
            for (const int ch : run) {
                if (qint16(r.value(ch)) != target_[size_t(ch)])
                    differ << QStringLiteral("CH%1").arg(ch + 1);
            }
        }
        if (!differ.isEmpty()) {
            step_ = Step::Idle;
            emit readBackDiffers(differ.join(QStringLiteral(", ")));
            return;
        }
        if (step_ == Step::RestoreReadBack) {
            step_ = Step::Idle;
            emit restored();
            return;
        }
        step_ = Step::Checking;
        samplesTaken_ = 0;
        checkTicks_.clear();
        readTemperatures();
        return;
    }
    case Step::Idle:
        return;
    }
}

void Calibration::evaluate() {
    for (ChannelCalibration& c : channels_) {
        const auto [low, high] = std::minmax_element(c.samples.begin(), c.samples.end());
        c.spread = (*high - *low) / 10.0;
        qint64 sum = 0;
        for (const qint16 s : c.samples)
            sum += s;
        c.average = double(sum) / c.samples.size() / 10.0;
        if (c.samples.contains(kErrorValue)) {
            c.refusal = ChannelCalibration::Refusal::SensorError;
            continue;
        }
        if (c.spread > kMaxSpread + 1e-9) {
            c.refusal = ChannelCalibration::Refusal::Unstable;
            continue;
        }
        // In tenths: what the sensor reads without its offset, and the offset
        // that makes it read the reference. A reference in hundredths and an
        // average of five leave a tie (0.5) a few 1e-14 off in binary: it is
        // snapped back first, so that it rounds half to even, not by that noise.
        const double raw = double(sum) / c.samples.size() - c.oldOffset;
        const double needed = std::round((c.reference * 10.0 - raw) * 1e6) / 1e6;
        const qint64 wanted = Global::RoundHalfEven(needed);
        if (wanted < kMinCalibratedOffsetTenths || wanted > kMaxCalibratedOffsetTenths) {
            c.refusal = ChannelCalibration::Refusal::OutOfRange;
            c.newOffset = qint16(std::clamp<qint64>(wanted, -32768, 32767));
            continue;
        }
        c.refusal = ChannelCalibration::Refusal::None;
        c.newOffset = qint16(wanted);
    }
}

namespace {

double mean(const QList<qint16>& values) {
    qint64 sum = 0;
    for (const qint16 v : values)
        sum += v;
    return double(sum) / double(values.size());
}

// Milliseconds from the first tick, right across a wrap of the 32-bit count.
double msSince(qint32 first, qint32 tick) {
    return double(qint32(quint32(tick) - quint32(first)));
}

// The least-squares slope of values over ticks, tenths per millisecond;
// 0 when the ticks do not spread.
double slope(const QList<qint32>& ticks, const QList<qint16>& values) {
    const qsizetype n = std::min(ticks.size(), values.size());
    if (n < 2)
        return 0;
    double tMean = 0;
    double vMean = 0;
    for (qsizetype i = 0; i < n; ++i) {
        tMean += msSince(ticks[0], ticks[i]);
        vMean += values[i];
    }
    tMean /= double(n);
    vMean /= double(n);
    double num = 0;
    double den = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const double dt = msSince(ticks[0], ticks[i]) - tMean;
        num += dt * (values[i] - vMean);
        den += dt * dt;
    }
    return den > 0 ? num / den : 0;
}

double meanMs(qint32 origin, const QList<qint32>& ticks) {
    double sum = 0;
    for (const qint32 t : ticks)
        sum += msSince(origin, t);
    return ticks.isEmpty() ? 0 : sum / double(ticks.size());
}

} // namespace

void Calibration::check() {
    // In tenths. A real process drifts while it is calibrated: the residual
    // against the reference then grows with the drift, whether the write
    // took or not. So the check asks two things of its own:
    // - Did the offset take? The reading right before the write and the
    //   first one after it lie a fraction of a second apart, so their
    //   difference is the offset change, drift or not. A module that takes a
    //   conversion or two to show a new offset shows it in a later sample:
    //   each is compared with the reading before, carried forward by the
    //   measure's trend, and the check starts at the first that shows it.
    // - Did the reference hold? The sensor's own reading (offset taken out)
    //   moved from the measure to the check by the drift; the measure's own
    //   trend, carried forward, says how much a steady ramp explains. More
    //   than that is a temperature that changed meanwhile: what the offset
    //   was computed against is no longer there.
    const qint32 origin = measureTicks_.value(0);
    for (ChannelCalibration& c : channels_) {
        if (!c.accepted() || c.checkSamples.isEmpty() || !c.beforeWrite)
            continue;
        // A hair of room for the decimal fractions of a double.
        const double tolerance = 10 * (kResidualBound + c.spread) + 1e-6;
        const double change = double(c.newOffset) - double(c.oldOffset);
        const double rate = slope(measureTicks_, c.samples);
        // The first sample that shows the new offset; those before it are
        // the module's old conversions and left out of the check.
        qsizetype shown = 0;
        for (; shown < c.checkSamples.size(); ++shown) {
            const double since = msSince(beforeWriteTick_, checkTicks_.value(shown));
            const double moved = c.checkSamples[shown] - *c.beforeWrite - rate * since;
            if (std::abs(moved - change) <= tolerance)
                break;
        }
        c.applied = shown < c.checkSamples.size();
        const QList<qint16> checked = c.applied ? c.checkSamples.mid(shown) : c.checkSamples;
        const double checkMean = mean(checked);
        c.reading = checkMean / 10.0;
        c.residual = c.reference - *c.reading;
        const double drift = (checkMean - c.newOffset) - (mean(c.samples) - c.oldOffset);
        c.drift = drift / 10.0;
        const QList<qint32> ticks = c.applied ? checkTicks_.mid(shown) : checkTicks_;
        const double gapMs = meanMs(origin, ticks) - meanMs(origin, measureTicks_);
        // Each mean is of readings in whole tenths: they may differ by up
        // to a tenth more than the temperature did.
        c.referenceMoved =
            c.applied && std::abs(drift - rate * gapMs) > tolerance + 10 * kResidualBound;
    }
}

QJsonObject Calibration::record(const QDateTime& time, const QString& port,
                                const QString& ending) const {
    QJsonArray channels;
    for (const ChannelCalibration& c : channels_) {
        QJsonObject ch;
        ch[QStringLiteral("channel")] = c.channel + 1;
        ch[QStringLiteral("reference")] = c.reference;
        ch[QStringLiteral("average")] = std::round(c.average * 1000) / 1000;
        ch[QStringLiteral("spread")] = c.spread;
        ch[QStringLiteral("oldOffset")] = c.oldOffset / 10.0;
        if (c.accepted()) {
            ch[QStringLiteral("newOffset")] = c.newOffset / 10.0;
            ch[QStringLiteral("residual")] =
                c.residual ? QJsonValue(std::round(*c.residual * 1000) / 1000) : QJsonValue();
            if (c.drift) {
                ch[QStringLiteral("drift")] = std::round(*c.drift * 1000) / 1000;
                if (!c.applied)
                    ch[QStringLiteral("check")] = QStringLiteral("offset not applied");
                else if (c.referenceMoved)
                    ch[QStringLiteral("check")] = QStringLiteral("reference moved");
            }
            if (!ending.isEmpty())
                ch[QStringLiteral("written")] = c.written;
        } else {
            static const char* const kWhy[] = {"", "sensor error", "unstable",
                                               "offset out of range"};
            ch[QStringLiteral("refused")] = QLatin1String(kWhy[int(c.refusal)]);
        }
        channels.append(ch);
    }
    QJsonObject r;
    r[QStringLiteral("time")] =
        time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs);
    r[QStringLiteral("port")] = port;
    r[QStringLiteral("station")] = plan_.station;
    r[QStringLiteral("randomId")] = randomId_;
    r[QStringLiteral("samples")] = plan_.samples;
    r[QStringLiteral("channels")] = channels;
    if (!ending.isEmpty())
        r[QStringLiteral("ending")] = ending;
    return r;
}

bool Calibration::appendRecord(const QString& path, const QJsonObject& record, QString* error) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        *error = QStringLiteral("cannot make the folder of %1").arg(path);
        return false;
    }
    // A torn line a crash left is cut off, as the commissioning report's is.
    return DurableFile::appendLines(
        path, QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n', error);
}

QString Calibration::defaultRecordPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/velkor-console/calibration.jsonl");
}
