/*
 * Drives a Commissioner through the plan rows whose stations are not yet done, and keeps the state
 * a view of the run shows. The plan, the report's path and its done and unfinished stations, and a
 * template must be in place before a run starts. Each row the Commissioner reports goes to the
 * report file first and only then into the sets kept by station here, so memory does not run ahead
 * of the file. Changes are announced through rowsChanged.
 */
#include "commissionrun.h"

#include "moduleregisters.h"

using namespace ModuleRegisters;

CommissionRun::CommissionRun(ModbusClient& client, LentTimer& timer, TimeBase& time,
                             QObject* parent)
    : QObject(parent), commissioner_(std::make_unique<Commissioner>(client, timer, time)) {
    connect(commissioner_.get(), &Commissioner::reported, this, &CommissionRun::onReported);
    connect(commissioner_.get(), &Commissioner::stageChanged, this, &CommissionRun::rowsChanged);
    connect(commissioner_.get(), &Commissioner::finished, this, [this](bool allDone) {
        emit rowsChanged();
        emit finished(allDone);
    });
}

CommissionRun::~CommissionRun() = default;

// Leaves done_ alone: it is keyed by station and comes from the report, so plan and report can be
// set in either order.
void CommissionRun::setPlan(const QList<Commission::PlanRow>& rows) {
    plan_ = rows;
    failed_.clear();
    emit rowsChanged();
}

void CommissionRun::setReport(const QString& path, const Commission::ReportRead& read) {
    reportPath_ = path;
    done_ = read.done;
    unfinished_ = read.unfinished;
    failed_.clear();
    emit rowsChanged();
}

QList<Commission::PlanRow> CommissionRun::rowsLeft() const {
    QList<Commission::PlanRow> rows;
    for (const Commission::PlanRow& row : plan_) {
        if (!done_.contains(row.station))
            rows << row;
    }
    return rows;
}

// Counts plan rows, not done_, which may hold stations of the report that this plan lacks.
int CommissionRun::doneCount() const {
    return int(plan_.size() - rowsLeft().size());
}

CommissionRun::RowStatus CommissionRun::status(int planIndex) const {
    RowStatus s;
    const quint8 station = plan_.at(planIndex).station;
    const Commissioner& c = *commissioner_;
    // The order decides: done wins over running. At TakeOut the row no longer counts as current,
    // so a failure already recorded shows at that stage.
    if (done_.contains(station))
        s.state = RowState::Done;
    else if (c.running() && c.row().station == station && c.stage() != Commissioner::Stage::TakeOut)
        s.state = RowState::Current;
    else if (const auto f = failed_.constFind(station); f != failed_.cend()) {
        s.state = RowState::Failed;
        s.last = *f;
    }
    if (s.state == RowState::Current && failed_.contains(station))
        s.last = failed_.value(station);
    return s;
}

QList<CommissionRun::LargeOffset> CommissionRun::largeOffsets() const {
    QList<LargeOffset> list;
    for (const Commission::PlanRow& row : plan_) {
        for (int ch = 0; ch < kChannels; ++ch) {
            const auto it = row.overrides.constFind(quint16(kOffsetCH1 + ch));
            if (it == row.overrides.cend())
                continue;
            // Registers are unsigned, offsets signed: 65524 becomes -12, which is -1.2 °C. The
            // limit itself is not listed, only values beyond it.
            const qint16 tenths = qint16(*it);
            if (tenths > kLargeOffsetTenths || tenths < -kLargeOffsetTenths)
                list << LargeOffset{row.line, row.station, ch + 1, tenths};
        }
    }
    return list;
}

QList<int> CommissionRun::brokenSensors(const Commission::ReportRow& row) {
    QList<int> channels;
    for (int ch = 0; ch < kChannels; ++ch) {
        // An empty optional never equals kErrorValue, so a channel that was not read is not called
        // broken.
        if (row.tenths[size_t(ch)] == kErrorValue)
            channels << ch + 1;
    }
    return channels;
}

bool CommissionRun::start(const LineSettings& factory) {
    const QList<Commission::PlanRow> rows = rowsLeft();
    if (running() || rows.isEmpty() || template_.isEmpty() || reportPath_.isEmpty())
        return false;
    // Earlier failures are forgotten but their rows run again, since rowsLeft leaves out only done
    // stations.
    failed_.clear();
    appendFailed_ = false;
    commissioner_->start(template_, rows, factory, unfinished_);
    emit rowsChanged();
    return true;
}

void CommissionRun::onReported(const Commission::ReportRow& row) {
    Commission::Refusal why;
    if (!Commission::appendReport(reportPath_, row, &why)) {
        appendFailed_ = true;
        emit reportRefused(why);
        commissioner_->stop();
        // Not on record, so not done: the row stays to do, and a rerun
        // finds the module from what the report holds of it.
        emit rowsChanged();
        return;
    }
    // A Pending row is not ok, so going on would record the station as failed.
    if (row.failure == Commission::Failure::Pending)
        return; // on record; its result follows
    // As the report reads: a failed module that came back from its restart
    // is looked for where it runs now.
    unfinished_.remove(row.station);
    // Without both random ID and line the station keeps no entry, the old one having just been
    // removed.
    if (!row.ok && row.randomId && row.line)
        unfinished_.insert(row.station, {*row.randomId, *row.line});
    if (row.ok) {
        done_.insert(row.station);
        failed_.remove(row.station);
    } else {
        failed_.insert(row.station, row);
    }
    emit reported(row);
    emit rowsChanged();
}
