#include "busscan.h"

#include "moduleregisters.h"

using namespace ModuleRegisters;

BusScan::BusScan(ModbusClient& client, QObject* parent) : QObject(parent), client_(client) {}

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
    ModbusRequest probe = Probe::request(quint8(station_));
    // Counted from the probe's last byte on the line, not from the write:
    // a silent station costs the probe's time on the wire and the
    // turnaround, no more (about 30 ms at 9600 bit/s).
    if (fixedWaitMs_ <= 0)
        probe.replyStartMs = Probe::replyStartMs(turnaroundMs_, latencyMs_);
    // Silence is the usual answer: one attempt each. Each probe goes to
    // another station: a late reply names the station it came from and is
    // refused as any other's, so the next probe need not wait it out. A full
    // scan then takes about one wait per station.
    ask(probe, 0, 0);
}

void BusScan::ask(ModbusRequest request, int retries, int lateReplyWaitMs) {
    request.timeoutMs =
        fixedWaitMs_ > 0 ? fixedWaitMs_ : Probe::replyWaitMs(request, rate_, bitsPerByte_);
    request.retries = retries;
    if (lateReplyWaitMs >= 0)
        request.lateReplyWaitMs = lateReplyWaitMs;
    request.pollMs = kPollMs;
    client_.submit(request, this, &BusScan::onFinished);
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
        // A retry asks the same station again: its late reply is waited out.
        ask(ModbusRequest::read(quint8(station_), kRandomId, 3), 1, -1);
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
    emit finished(cancelled);
}
