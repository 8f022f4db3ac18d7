#include "busscan.h"

#include "moduleregisters.h"
#include "timebase.h"

#include <cmath>

using namespace ModuleRegisters;

namespace {

// What a late reply's turnaround is rounded up to, with room to spare,
// for the turnaround a scan should allow.
constexpr int kTurnaroundStepMs = 10;
constexpr int kTurnaroundMarginMs = 5;
constexpr int kMaxTurnaroundMs = 1000;

qint32 ticksBetween(qint32 from, qint32 to) {
    return qint32(quint32(to) - quint32(from));
}

} // namespace

BusScan::BusScan(ModbusClient& client, QObject* parent) : QObject(parent), client_(client) {
    connect(&client_, &ModbusClient::sent, this, &BusScan::onSent);
    connect(&client_, &ModbusClient::received, this, &BusScan::onReceived);
    connect(&client_, &ModbusClient::late, this, &BusScan::onLate);
}

QList<int> BusScan::range(int first, int last) {
    QList<int> list;
    for (int s = first; s <= last; ++s)
        list << s;
    return list;
}

void BusScan::start(const QList<int>& stations, qint32 rate, int bitsPerByte) {
    if (busy_)
        return;
    busy_ = true;
    cancelled_ = false;
    stations_ = stations;
    index_ = -1;
    rate_ = rate;
    bitsPerByte_ = bitsPerByte;
    found_.clear();
    pending_.clear();
    askedAt_.clear();
    taken_.clear();
    next();
}

void BusScan::cancel() {
    if (busy_)
        cancelled_ = true;
}

void BusScan::proceed() {
    if (cancelled_) {
        // Stations that answered are reported, without their details.
        while (!pending_.isEmpty()) {
            found_.append(pending_.takeFirst());
            emit stationFound(found_.last());
        }
        finish(true);
        return;
    }
    if (pending_.isEmpty()) {
        next();
        return;
    }
    current_ = pending_.takeFirst();
    // It answered: its ID, stop bits and parity, with one retry, allowing
    // the turnaround it showed. A retry asks the same station again: its
    // late reply is waited out.
    askingDetails_ = true;
    ModbusRequest details = ModbusRequest::read(current_.station, kRandomId, 3);
    const int turnaround = qMax(turnaroundMs_, current_.turnaroundNeededMs) + latencyMs_;
    // A slow station is given the time it showed, a fixed wait or not.
    if (current_.slow)
        details.timeoutMs =
            qMax(fixedWaitMs_, Probe::replyWaitMs(details, rate_, bitsPerByte_, turnaround));
    ask(details, 1, -1, turnaround);
}

void BusScan::next() {
    if (cancelled_ || index_ + 1 >= stations_.size()) {
        finish(cancelled_);
        return;
    }
    station_ = stations_[++index_];
    askingDetails_ = false;
    // The last probe waits longer: a slow module's reply to one of the
    // probes before it is still heard.
    const bool last = index_ + 1 == stations_.size();
    const int turnaround = last ? qMax(turnaroundMs_, kLastProbeWaitMs) : turnaroundMs_;
    ModbusRequest probe = Probe::request(quint8(station_));
    // Counted from the probe's last byte on the line, not from the write:
    // a silent station costs the probe's time on the wire and the
    // turnaround, no more (about 30 ms at 9600 bit/s).
    if (fixedWaitMs_ <= 0)
        probe.replyStartMs = Probe::replyStartMs(turnaround, latencyMs_);
    else if (last)
        probe.timeoutMs = qMax(
            fixedWaitMs_, Probe::replyWaitMs(probe, rate_, bitsPerByte_, turnaround + latencyMs_));
    // Silence is the usual answer: one attempt each. Each probe goes to
    // another station: a late reply names the station it came from and is
    // refused as any other's, so the next probe need not wait it out. A full
    // scan then takes about one wait per station.
    ask(probe, 0, 0, turnaround + latencyMs_);
}

void BusScan::ask(ModbusRequest request, int retries, int lateReplyWaitMs, int turnaroundMs) {
    if (!request.timeoutMs)
        request.timeoutMs = fixedWaitMs_ > 0
                                ? fixedWaitMs_
                                : Probe::replyWaitMs(request, rate_, bitsPerByte_, turnaroundMs);
    request.retries = retries;
    if (lateReplyWaitMs >= 0)
        request.lateReplyWaitMs = lateReplyWaitMs;
    request.pollMs = kPollMs;
    client_.submit(request, this, &BusScan::onFinished);
}

void BusScan::onSent(const QByteArray&) {
    if (!busy_)
        return;
    taken_.clear();
    if (!askingDetails_)
        askedAt_.insert(station_, client_.timeBase().GetTickCount());
}

void BusScan::onReceived(const QByteArray& bytes) {
    if (!busy_)
        return;
    if (taken_.isEmpty())
        takenTick_ = client_.timeBase().GetTickCount();
    taken_ += bytes;
}

void BusScan::onLate(const QByteArray& bytes) {
    if (!busy_)
        return;
    qint32 first = 0;
    if (!taken_.isEmpty() && taken_.endsWith(bytes)) {
        // Dropped from the exchange under way: it came as the bytes did.
        first = takenTick_;
        taken_.clear();
    } else {
        // Taken while the line settled, all at once: it began its time on
        // the line ago.
        first = client_.timeBase().GetTickCount() -
                qint32(std::ceil(bytes.size() * bitsPerByte_ * 1000.0 / rate_));
    }
    creditWholeReplies(bytes, first);
}

bool BusScan::creditWholeReplies(const QByteArray& bytes, qint32 firstByteTick) {
    const int length = Probe::request(1).replyLength();
    if (bytes.isEmpty() || bytes.size() % length != 0)
        return false;
    QList<QByteArray> replies;
    for (qsizetype at = 0; at < bytes.size(); at += length) {
        const QByteArray reply = bytes.mid(at, length);
        const int from = quint8(reply[0]);
        if (from < kMinStation || from > kMaxStation ||
            (quint8(reply[1]) & Modbus::kExceptionFlag) ||
            !Probe::request(quint8(from)).replyFault(reply).isEmpty())
            return false;
        replies << reply;
    }
    const double characterMs = bitsPerByte_ * 1000.0 / rate_;
    for (qsizetype i = 0; i < replies.size(); ++i)
        credit(replies[i], firstByteTick + qint32(std::lround(i * length * characterMs)));
    return true;
}

void BusScan::credit(const QByteArray& reply, qint32 firstByteTick) {
    const int from = quint8(reply[0]);
    // Only a station of this scan that has been asked, and only once.
    if (!askedAt_.contains(from) || (askingDetails_ && current_.station == from))
        return;
    for (const QList<FoundStation>* list : {&found_, &pending_}) {
        for (const FoundStation& f : *list) {
            if (f.station == from)
                return;
        }
    }
    FoundStation f = station(reply, ticksBetween(askedAt_.value(from), firstByteTick));
    f.slow = true;
    pending_.append(f);
}

FoundStation BusScan::station(const QByteArray& reply, int answeredAfterMs) const {
    FoundStation f;
    f.station = quint8(reply[0]);
    f.stationRegister = Modbus::wordAt(reply, 3 + 2 * kStationAddress);
    f.baudIndex = Modbus::wordAt(reply, 3 + 2 * kBaudIndex);
    f.answeredAfterMs = answeredAfterMs;
    // Rounded up, with room to spare.
    const int shown = turnaroundShown(answeredAfterMs) + kTurnaroundMarginMs;
    f.turnaroundNeededMs = qMin(kMaxTurnaroundMs, (shown + kTurnaroundStepMs - 1) /
                                                      kTurnaroundStepMs * kTurnaroundStepMs);
    // Later than an ordinary probe waits: the station was found by luck.
    const double probeAndFirstByteMs =
        (Probe::request(f.station).frame().size() + 1) * bitsPerByte_ * 1000.0 / rate_;
    const int ordinaryWaitMs =
        fixedWaitMs_ > 0
            ? fixedWaitMs_
            : int(std::ceil(probeAndFirstByteMs)) + Probe::replyStartMs(turnaroundMs_, latencyMs_);
    f.slow = answeredAfterMs > ordinaryWaitMs;
    return f;
}

int BusScan::turnaroundShown(int answeredAfterMs) const {
    const double probeMs = Probe::request(1).frame().size() * bitsPerByte_ * 1000.0 / rate_;
    return qMax(0, answeredAfterMs - int(std::ceil(probeMs)) - latencyMs_);
}

void BusScan::onFinished(const ModbusResult& r) {
    if (!busy_)
        return;
    if (r.status == ModbusResult::Status::NotOpen || r.status == ModbusResult::Status::PortLost) {
        finish(true);
        return;
    }
    if (!askingDetails_) {
        emit progress(index_ + 1, int(stations_.size()));
        // Whole replies that came together, a late one of another station
        // among them, are no garbled reply.
        if (r.status == ModbusResult::Status::BadReply && !creditWholeReplies(taken_, takenTick_))
            emit garbled(station_);
        if (r.ok() && r.station == station_) {
            FoundStation f = station(r.reply, r.replyAfterMs);
            f.stationRegister = r.registers.value(kStationAddress);
            f.baudIndex = r.registers.value(kBaudIndex);
            pending_.append(f);
        }
        proceed();
        return;
    }
    if (r.ok() && r.registers.size() == 3) {
        current_.randomId = r.registers[0];
        current_.stopBits = r.registers[1];
        current_.parity = r.registers[2];
        current_.detailsRead = true;
    }
    askingDetails_ = false;
    found_.append(current_);
    emit stationFound(current_);
    proceed();
}

void BusScan::finish(bool cancelled) {
    busy_ = false;
    askingDetails_ = false;
    emit finished(cancelled);
}
