#include "busscan.h"

#include "moduleregisters.h"

#include <cmath>

using namespace ModuleRegisters;

namespace {
// The probe: the five registers from 0, the station address and the rate
// index among them.
constexpr quint16 kProbeAddress = 0x0000;
constexpr quint16 kProbeCount = 5;
} // namespace

BusScan::BusScan(ModbusClient& client, QObject* parent) : QObject(parent), client_(client) {
    connect(&client_, &ModbusClient::finished, this, &BusScan::onFinished);
}

int BusScan::waitMs(const ModbusRequest& request, qint32 rate, int bitsPerByte) {
    const double wireMs =
        (request.frame().size() + request.replyLength()) * bitsPerByte * 1000.0 / rate;
    return kTurnaroundMs + int(std::ceil(2 * wireMs));
}

int BusScan::replyStartMs(int turnaroundMs, int latencyMs) {
    return turnaroundMs + latencyMs + kProbeSlackMs;
}

QList<int> BusScan::range(int first, int last) {
    QList<int> list;
    for (int s = first; s <= last; ++s)
        list << s;
    return list;
}

void BusScan::start(const QList<int>& stations, qint32 rate, int bitsPerByte) {
    if (busy_ || client_.busy())
        return;
    busy_ = true;
    cancelled_ = false;
    stations_ = stations;
    index_ = -1;
    rate_ = rate;
    bitsPerByte_ = bitsPerByte;
    found_.clear();
    savedTimeout_ = client_.timeout();
    savedRetries_ = client_.retries();
    savedLateWait_ = client_.lateReplyWait();
    next();
}

void BusScan::cancel() {
    if (busy_)
        cancelled_ = true;
}

void BusScan::next() {
    if (cancelled_ || index_ + 1 >= stations_.size()) {
        finish(cancelled_);
        return;
    }
    station_ = stations_[++index_];
    askingDetails_ = false;
    // Silence is the usual answer: one attempt each.
    ModbusRequest probe = ModbusRequest::read(quint8(station_), kProbeAddress, kProbeCount);
    // Counted from the probe's last byte on the line, not from the write:
    // a silent station costs the probe's time on the wire and the
    // turnaround, no more (about 30 ms at 9600 bit/s).
    if (fixedWaitMs_ <= 0)
        probe.replyStartMs = replyStartMs(turnaroundMs_, latencyMs_);
    client_.setRetries(0);
    // Each probe goes to another station: a late reply names the station it
    // came from and is refused as any other's, so the next probe need not
    // wait it out. A full scan then takes about one wait per station.
    client_.setLateReplyWait(0);
    client_.setTimeout(fixedWaitMs_ > 0 ? fixedWaitMs_ : waitMs(probe, rate_, bitsPerByte_));
    client_.start(probe);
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
        if (r.status == ModbusResult::Status::BadReply)
            emit garbled(station_);
        if (!r.ok() || r.station != station_) {
            next();
            return;
        }
        current_ = FoundStation{};
        current_.station = quint8(station_);
        current_.stationRegister = r.registers.value(kStationAddress);
        current_.baudIndex = r.registers.value(kBaudIndex);
        // It answered: its ID, stop bits and parity, with one retry.
        askingDetails_ = true;
        const ModbusRequest details = ModbusRequest::read(quint8(station_), kRandomId, 3);
        client_.setRetries(1);
        client_.setLateReplyWait(-1); // a retry asks the same station again
        client_.setTimeout(fixedWaitMs_ > 0 ? fixedWaitMs_ : waitMs(details, rate_, bitsPerByte_));
        client_.start(details);
        return;
    }
    if (r.ok() && r.registers.size() == 3) {
        current_.randomId = r.registers[0];
        current_.stopBits = r.registers[1];
        current_.parity = r.registers[2];
        current_.detailsRead = true;
    }
    found_.append(current_);
    emit stationFound(current_);
    next();
}

void BusScan::finish(bool cancelled) {
    busy_ = false;
    client_.setTimeout(savedTimeout_);
    client_.setRetries(savedRetries_);
    client_.setLateReplyWait(savedLateWait_);
    emit finished(cancelled);
}
