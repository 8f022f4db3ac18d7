/*
 * Drives modules through commissioning as a state machine: stage_ holds the step under way, ask_
 * the request of its own that is on the line. Between modules startRound() lists the places to
 * ask, nextTarget() asks them one by one, and onFinished() hands each answer to a handler that
 * goes on to the next target or to begin() or resume(). From there the signals of transfer_ and
 * follower_ move the stage on, until report() emits the row and takeOut() starts the rounds again.
 * A stop is mostly a flag, looked at between steps, so that the run ends once the step under way
 * is over.
 */
#include "commissioner.h"

#include "moduleconfig.h"
#include "moduleregisters.h"
#include "probe.h"
#include "timebase.h"

#include <QDateTime>

#include <algorithm>
#include <utility>

using namespace ModuleRegisters;
using Commission::Failure;

namespace {

// A module on the jig turns round within this; silence longer is an empty jig.
constexpr int kJigTurnaroundMs = 100;

} // namespace

Commissioner::Commissioner(ModbusClient& client, LentTimer& timer, TimeBase& time, QObject* parent)
    : QObject(parent), client_(client), timer_(timer), time_(time),
      transfer_(std::make_unique<ConfigTransfer>(client)),
      follower_(std::make_unique<RestartFollower>(client)) {
    // The timer serves as a one-shot: probeLater() enables it for a single wait and the tick
    // disables it again. A tick in any stage but the two that probe starts nothing.
    timer_.setEnabled(false);
    connect(&timer_, &LentTimer::Timer, this, [this] {
        timer_.setEnabled(false);
        if (stage_ == Stage::WaitingForModule || stage_ == Stage::TakeOut)
            startRound();
    });
    // A jig holds one module: a new station address is read back where
    // every module answers.
    transfer_->setStationCheck(Modbus::kBroadcast);
    connect(transfer_.get(), &ConfigTransfer::configurationRead, this, &Commissioner::onRead);
    connect(transfer_.get(), &ConfigTransfer::written, this, &Commissioner::onWritten);
    connect(transfer_.get(), &ConfigTransfer::failed, this,
            [this](const QString&, const ModbusResult& r) { onTransferFailed(r); });
    connect(transfer_.get(), &ConfigTransfer::notKept, this,
            [this](quint16 address, quint16) { fail(Failure::NotKept, {}, address); });
    connect(transfer_.get(), &ConfigTransfer::stopped, this, [this] { fail(Failure::Stopped); });
    follower_->setLine([this](const LineSettings& s) {
        // line_ moves only once the port has opened: the probes' waits and the order of the next
        // round are worked out from it.
        if (reopen_ && !reopen_(s))
            return false;
        line_ = s;
        return true;
    });
    connect(follower_.get(), &RestartFollower::finished, this, &Commissioner::onFollowed);
}

Commissioner::~Commissioner() = default;

// Does nothing while a run is under way. With no rows, finished(true) is emitted from within this
// call. nextSerial_ is not cleared, so a serial scanned before the start goes to the first module.
void Commissioner::start(const RegisterMap& templ, const QList<Commission::PlanRow>& rows,
                         const LineSettings& factory,
                         const QHash<quint8, Commission::ReportRead::Unfinished>& unfinished) {
    if (running())
        return;
    template_ = templ;
    rows_ = rows;
    unfinished_ = unfinished;
    factory_ = factory;
    line_ = factory;
    stopWanted_ = false;
    doneIds_.clear();
    if (rows_.isEmpty()) {
        end(true);
        return;
    }
    waitForModule();
}

void Commissioner::stop() {
    if (!running() || stopWanted_)
        return;
    stopWanted_ = true;
    switch (stage_) {
    case Stage::WaitingForModule:
    case Stage::TakeOut:
        // No module is under way: a probe on the line is let finish.
        timer_.setEnabled(false);
        // With a request out, its answer leads through onFinished() to nextTarget(), which sees
        // stopWanted_ and ends the run. With none out nothing would call back, so the run ends
        // here.
        if (ask_ == Ask::None)
            end(false);
        break;
    case Stage::Reading:
    case Stage::Writing:
    case Stage::Verifying:
        // The run ends when the transfer's signal comes: stopped goes to fail(), and the handlers
        // of a finished read or write check stopWanted_ themselves.
        transfer_->stop();
        break;
    default:
        // The restart and its follow, or the temperatures: the module is
        // ended as unfinished once they are over.
        break;
    }
}

// nextSerial_ holds one serial, so a later scan for the next module replaces an earlier one.
// begin() and resume() move it into the new report row and leave it empty.
void Commissioner::setSerial(const QString& serial) {
    const bool underWay =
        stage_ != Stage::Idle && stage_ != Stage::WaitingForModule && stage_ != Stage::TakeOut;
    if (underWay && report_.serial.isEmpty())
        report_.serial = serial;
    else
        nextSerial_ = serial;
}

void Commissioner::setStage(Stage stage) {
    if (stage_ == stage)
        return;
    stage_ = stage;
    emit stageChanged(stage);
}

void Commissioner::waitForModule() {
    current_ = rows_.first();
    setStage(Stage::WaitingForModule);
    startRound();
}

// Picks the targets by stage_, so the stage must be set before the call. Take a handled module at
// new settings, with the line there: this round asks Handled, then reopens for Fresh; the next
// asks Fresh first, then reopens for Handled. That is one reopening a round instead of two.
void Commissioner::startRound() {
    using Kind = Target::Kind;
    targets_ = {Target{Kind::Fresh, factory_, Modbus::kBroadcast, 0}};
    if (stage_ == Stage::WaitingForModule) {
        for (const Commission::PlanRow& row : std::as_const(rows_)) {
            if (const auto u = unfinished_.constFind(row.station); u != unfinished_.cend())
                targets_ << Target{Kind::Unfinished, u->line, row.station, u->randomId};
        }
    } else if (!handledLine_.samePortAs(factory_)) {
        // Only for a module that went to other port settings. One still at the factory's answers
        // the Fresh probe, where onProbeId() knows it by its ID.
        targets_ << Target{Kind::Handled, handledLine_, station_, 0};
    }
    // Where the line is now first: a round reopens the port as little as it can.
    std::stable_partition(targets_.begin(), targets_.end(),
                          [this](const Target& t) { return t.line.samePortAs(line_); });
    target_ = 0;
    heardHandled_ = false;
    nextTarget();
}

ModbusRequest Commissioner::look(quint8 station, quint16 address, quint16 count) const {
    ModbusRequest request = ModbusRequest::read(station, address, count);
    request.timeoutMs =
        Probe::replyWaitMs(request, line_.rate, line_.bitsPerByte(), kJigTurnaroundMs);
    // A silent target is not asked again within the round; the next round does that.
    request.retries = 0;
    // Probes go kProbeEveryMs apart and the line is cleared before each, so
    // a late answer to one is dropped before the next, and only a module
    // answering a probe after more than that could meet the next request.
    // Waiting out every silent probe of an empty jig would make the client
    // expect late replies for seconds once a module comes.
    request.lateReplyWaitMs = 0;
    return request;
}

void Commissioner::nextTarget() {
    if (stopWanted_) {
        end(false);
        return;
    }
    if (target_ >= targets_.size()) {
        endRound();
        return;
    }
    const Target& t = targets_.at(target_);
    // When reopen() returns false the run has already ended, so nothing more may be done here.
    if (!t.line.samePortAs(line_) && !reopen(t.line))
        return;
    // Set before look() is called, which works out its timeout from line_.
    line_ = t.line;
    if (t.kind == Target::Kind::Fresh)
        send(Ask::Probe, look(Modbus::kBroadcast, Probe::kAddress, Probe::kCount));
    else
        send(Ask::Look, look(t.station, kRandomId, 1));
}

void Commissioner::endRound() {
    if (stage_ == Stage::TakeOut) {
        // Silent rounds must come in a row: silent, heard, silent, silent counts 1, 0, 1, 2, and
        // only the last reaches kGoneRounds.
        goneRounds_ = heardHandled_ ? 0 : goneRounds_ + 1;
        if (goneRounds_ >= kGoneRounds) {
            if (rows_.isEmpty())
                end(true);
            else
                waitForModule();
            return;
        }
    }
    probeLater();
}

void Commissioner::probeLater() {
    timer_.setInterval(kProbeEveryMs);
    timer_.setEnabled(true);
    if (rest_)
        rest_();
}

void Commissioner::send(Ask ask, const ModbusRequest& request) {
    ask_ = ask;
    client_.submit(request, this, &Commissioner::onFinished);
}

void Commissioner::onFinished(const ModbusResult& result) {
    // end() clears ask_, so an answer that arrives after the run is over is dropped here.
    if (ask_ == Ask::None)
        return;
    const Ask ask = ask_;
    // Cleared before the handlers run, because they may send the next request and set ask_ anew;
    // clearing it after them would lose that request's answer.
    ask_ = Ask::None;
    switch (ask) {
    case Ask::Probe:
        // An exception still says a module is there.
        if (!stopWanted_ && (result.ok() || result.status == ModbusResult::Status::Exception)) {
            // Its random ID tells which module it is.
            ModbusRequest request = ModbusRequest::read(result.station, kRandomId, 1);
            send(Ask::ProbeId, request);
            return;
        }
        ++target_;
        nextTarget();
        break;
    case Ask::ProbeId:
        onProbeId(result);
        break;
    case Ask::Look:
        onLook(result);
        break;
    case Ask::Temperatures:
        onTemperatures(result);
        break;
    case Ask::None:
        break;
    }
}

// Sorts a module heard at the factory settings by its ID. During the take-out an ID in handledIds_
// only marks the module as still there. One in doneIds_ is passed over, as its module is finished.
// Another ID takes the first row, if one is left; without a readable ID the round goes on.
void Commissioner::onProbeId(const ModbusResult& result) {
    if (!stopWanted_ && result.ok() && !result.registers.isEmpty()) {
        const quint16 id = result.registers[0];
        const bool handled =
            stage_ == Stage::TakeOut && (handledIds_.isEmpty() || handledIds_.contains(id));
        if (handled)
            heardHandled_ = true;
        else if (!doneIds_.contains(id) && !rows_.isEmpty()) {
            begin(result.station, id);
            return;
        }
    }
    ++target_;
    nextTarget();
}

void Commissioner::onLook(const ModbusResult& result) {
    const Target t = targets_.at(target_);
    // An answer at the row's station is not enough: unless the ID equals the one reported, the
    // module is passed over.
    if (!stopWanted_ && t.kind == Target::Kind::Unfinished && result.ok() &&
        result.registers.value(0) == t.randomId) {
        resume(t);
        return;
    }
    // Here any reply shows the module is still on the jig, an exception too; its ID is not
    // compared.
    if (t.kind == Target::Kind::Handled &&
        (result.ok() || result.status == ModbusResult::Status::Exception))
        heardHandled_ = true;
    ++target_;
    nextTarget();
}

void Commissioner::begin(quint8 station, quint16 randomId) {
    current_ = rows_.first();
    // A fresh module takes the row: whatever module the report left
    // unfinished for it is no longer looked for.
    unfinished_.remove(current_.station);
    report_ = {};
    report_.station = current_.station;
    report_.tag = current_.tag;
    report_.randomId = randomId;
    report_.serial = std::exchange(nextSerial_, {});
    restartSent_ = false;
    wanted_ = Commission::wanted(template_, current_);
    // Where the module answers now, which may differ from the planned station in current_.
    station_ = station;
    idBefore_ = randomId;
    handledIds_ = {randomId};
    handledLine_ = line_;
    setStage(Stage::Reading);
    transfer_->read(station_);
}

// The row is found because startRound() makes Unfinished targets from rows_ alone, and rows_ stays
// as it is during a round. Moving it to the front turns rows 11, 12, 13 into 12, 11, 13 when 12 is
// found, so if it fails, the next fresh module gets this same row.
void Commissioner::resume(const Target& target) {
    const auto row = std::find_if(rows_.begin(), rows_.end(), [&](const Commission::PlanRow& r) {
        return r.station == target.station;
    });
    current_ = *row;
    rows_.move(row - rows_.begin(), 0);
    unfinished_.remove(target.station);
    report_ = {};
    report_.station = current_.station;
    report_.tag = current_.tag;
    report_.randomId = target.randomId;
    report_.serial = std::exchange(nextSerial_, {});
    report_.line = target.line;
    restartSent_ = true;
    wanted_ = Commission::wanted(template_, current_);
    station_ = target.station;
    handledIds_ = {target.randomId};
    handledLine_ = target.line;
    setStage(Stage::Verifying);
    transfer_->read(station_);
}

void Commissioner::onRead(const RegisterMap& registers) {
    if (stoppedHere())
        return;
    if (stage_ == Stage::Verifying) {
        verify(registers);
        return;
    }
    before_ = registers;
    setStage(Stage::Writing);
    transfer_->write(station_, before_, wanted_, ConfigTransfer::ReadBack::No);
}

void Commissioner::onWritten() {
    station_ = transfer_->station();
    // A stop here leaves the module written but not restarted. report_.line is still unset, so a
    // rerun does not look for it as an unfinished one.
    if (stoppedHere())
        return;
    setStage(Stage::Restarting);
    // The registers the module restarts with: what it held, as written.
    RegisterMap now = before_;
    // A register that neither template nor row sets keeps the value read before: with no baud
    // planned, the module is followed at the rate it already had.
    for (auto it = wanted_.cbegin(); it != wanted_.cend(); ++it)
        now[it.key()] = it.value();
    restartSent_ = true;
    follower_->restart(station_, line_, now.value(kBaudIndex), now.value(kStopBits),
                       now.value(kParity), idBefore_);
}

void Commissioner::onFollowed(const RestartFollower::Result& result) {
    using Outcome = RestartFollow::Outcome;
    // Wherever the module came back, or would have: the take-out looks there.
    handledLine_ = result.next;
    if (result.outcome != Outcome::RestartFailed)
        report_.line = result.next;
    switch (result.outcome) {
    case Outcome::RestartFailed:
        fail(Failure::Restart, result.reply.message);
        return;
    case Outcome::LineLost:
        emit lineLost(result.next);
        // Set before fail(), so that report() ends the run instead of probing on a port that did
        // not open.
        stopWanted_ = true;
        fail(Failure::PortLost);
        return;
    case Outcome::NoAnswer:
        fail(Failure::NoAnswer);
        return;
    case Outcome::NotRestarted:
        fail(Failure::NotRestarted);
        return;
    case Outcome::Back:
        break;
    }
    // Its new ID from now on: a rerun finds the module by it.
    report_.randomId = result.randomId;
    handledIds_ << result.randomId;
    if (stoppedHere())
        return;
    setStage(Stage::Verifying);
    transfer_->read(station_);
}

void Commissioner::verify(const RegisterMap& readBack) {
    report_.readBack = readBack;
    report_.differs = ConfigTransfer::mismatches(wanted_, readBack);
    // Checked before the stop, so a mismatch is reported as such even when a stop is wanted.
    if (!report_.differs.isEmpty()) {
        report_.failure = Failure::ReadBackDiffers;
        report_.reason = Commission::reasonText(report_, readBack, wanted_);
        report(false);
        return;
    }
    if (stoppedHere())
        return;
    // Configured and checked: on record before anything else can go wrong.
    Commission::ReportRow pending = report_;
    pending.time = QDateTime::currentDateTime();
    pending.failure = Failure::Pending;
    // appendReport() replaces this row with the final one only if its reason is exactly this text
    // and station and random ID match, so neither may change in between.
    pending.reason = Commission::reasonText(pending);
    emit reported(pending);
    if (stoppedHere())
        return;
    setStage(Stage::ReadingTemperatures);
    send(Ask::Temperatures, ModbusRequest::read(station_, kTemperatureCH1, kChannels));
}

void Commissioner::onTemperatures(const ModbusResult& result) {
    if (stoppedHere())
        return;
    if (!result.ok()) {
        fail(Failure::Temperatures, result.message);
        return;
    }
    for (int ch = 0; ch < kChannels && ch < result.registers.size(); ++ch) {
        // The register holds a signed number: 65526 becomes -10, which is -1.0 degrees.
        const qint16 tenths = qint16(result.registers[ch]);
        report_.tenths[size_t(ch)] = tenths;
        if (tenths == kErrorValue)
            report_.warnings << QStringLiteral("CH%1 sensor open or shorted").arg(ch + 1);
    }
    report(true);
}

void Commissioner::onTransferFailed(const ModbusResult& result) {
    station_ = transfer_->station();
    // Both the first read and the read back after the restart count as Reading.
    fail(stage_ == Stage::Writing ? Failure::Writing : Failure::Reading, result.message,
         transfer_->request().address);
}

void Commissioner::fail(Failure failure, const QString& message, quint16 address) {
    report_.failure = failure;
    report_.message = message;
    report_.address = address;
    report_.reason = Commission::reasonText(report_);
    report(false);
}

void Commissioner::report(bool ok) {
    report_.time = QDateTime::currentDateTime();
    report_.ok = ok;
    if (ok) {
        report_.failure = Failure::None;
        report_.reason.clear();
        rows_.removeIf(
            [this](const Commission::PlanRow& r) { return r.station == current_.station; });
        // Lets onProbeId() pass this module over if it is heard again at the factory settings.
        doneIds_ << report_.randomId.value_or(0);
    }
    const Commission::ReportRow row = report_;
    emit reported(row);
    // Looked at after the signal, since a slot may have called stop().
    if (stopWanted_) {
        end(false);
        return;
    }
    takeOut();
}

void Commissioner::takeOut() {
    goneRounds_ = 0;
    setStage(Stage::TakeOut);
    startRound();
}

// On true the module is already reported and the run ended, so the caller must return at once.
bool Commissioner::stoppedHere() {
    if (!stopWanted_)
        return false;
    fail(Failure::Stopped);
    return true;
}

bool Commissioner::reopen(const LineSettings& settings) {
    if (!reopen_ || reopen_(settings))
        return true;
    emit lineLost(settings);
    stopWanted_ = true;
    end(false);
    return false;
}

void Commissioner::end(bool allDone) {
    timer_.setEnabled(false);
    ask_ = Ask::None;
    // Idle comes before finished(), so a slot of that signal can call start() again.
    setStage(Stage::Idle);
    emit finished(allDone);
}
