/*
 * Moves a module's settings as a chain of single requests: each reply lands in onFinished(), which
 * stores or counts it and sends the next one through send(). index_ walks kBlocks while reading
 * and writes_ while writing. The read-back after a write keeps step_ at Writing, so readingBack_
 * tells the two halves apart. step_ returns to Idle before a closing signal goes out, so a slot
 * may start the next transfer from it.
 */
#include "configtransfer.h"

#include "moduleregisters.h"

using namespace ModuleRegisters;

namespace {

struct Block {
    quint16 address;
    quint16 count;
};
// Four reads cover the configuration: 0x0001..0x0003 (station, -, rate
// index), 0x0021..0x0023 (random ID, stop bits, parity), the offsets and
// the types.
constexpr Block kBlocks[] = {{kStationAddress, 3},
                             {kRandomId, 3},
                             {kOffsetCH1, quint16(kChannels)},
                             {kSensorTypeCH1, quint16(kChannels)}};
constexpr int kBlockCount = int(std::size(kBlocks));

} // namespace

ConfigTransfer::ConfigTransfer(ModbusClient& client, QObject* parent)
    : QObject(parent), client_(client) {}

QList<quint16> ConfigTransfer::changes(const RegisterMap& current, const RegisterMap& wanted) {
    QList<quint16> list;
    for (const quint16 a : ModuleConfig::writeOrder()) {
        // A register wanted does not name is left alone, so a partial map changes only what it
        // holds.
        if (wanted.contains(a) && wanted.value(a) != current.value(a))
            list << a;
    }
    return list;
}

QList<quint16> ConfigTransfer::mismatches(const RegisterMap& wanted, const RegisterMap& readBack) {
    // What a write would still change: the same registers.
    return changes(readBack, wanted);
}

void ConfigTransfer::read(quint8 station) {
    // A call while busy is dropped without a signal; the transfer under way goes on unchanged.
    if (busy())
        return;
    step_ = Step::Reading;
    station_ = station;
    index_ = 0;
    total_ = kBlockCount;
    readingBack_ = false;
    stopWanted_ = false;
    writesMade_ = 0;
    registers_.clear();
    nextRead();
}

void ConfigTransfer::write(quint8 station, const RegisterMap& current, const RegisterMap& wanted,
                           ReadBack readBack) {
    if (busy())
        return;
    step_ = Step::Writing;
    readBack_ = readBack;
    stopWanted_ = false;
    writesMade_ = 0;
    station_ = station;
    wanted_ = wanted;
    writes_ = changes(current, wanted);
    index_ = 0;
    total_ = int(writes_.size()) + (readBack == ReadBack::Yes ? kBlockCount : 0);
    readingBack_ = false;
    // With nothing to change this goes straight to the read-back, or, with ReadBack::No, emits
    // written before write() returns.
    nextWrite();
}

void ConfigTransfer::stop() {
    // A request is always under way while busy, but for the moment its
    // reply is handled: the next send sees the flag.
    if (busy())
        stopWanted_ = true;
}

void ConfigTransfer::send() {
    // A stop takes effect only where another request would go out. Asked for during the last one,
    // it comes too late: the transfer ends with its usual signal, not stopped.
    if (stopWanted_) {
        step_ = Step::Idle;
        emit stopped();
        return;
    }
    client_.submit(request_, this, &ConfigTransfer::onFinished);
}

void ConfigTransfer::nextRead() {
    const Block& b = kBlocks[index_];
    request_ = ModbusRequest::read(station_, b.address, b.count);
    send();
}

void ConfigTransfer::nextWrite() {
    if (index_ < writes_.size()) {
        const quint16 a = writes_[index_];
        request_ = ModbusRequest::writeOne(station_, a, wanted_.value(a));
        send();
        return;
    }
    if (readBack_ == ReadBack::No) {
        step_ = Step::Idle;
        emit written({});
        return;
    }
    // Everything is written: read it all back.
    readingBack_ = true;
    registers_.clear();
    index_ = 0;
    nextRead();
}

void ConfigTransfer::onFinished(const ModbusResult& r) {
    if (step_ == Step::Idle)
        return;
    if (step_ == Step::CheckingStation) {
        if (!r.ok() || r.registers.isEmpty()) {
            step_ = Step::Idle;
            emit failed(ModuleConfig::label(kStationAddress), r);
            return;
        }
        if (r.registers[0] != wanted_.value(kStationAddress)) {
            step_ = Step::Idle;
            emit notKept(kStationAddress, r.registers[0]);
            return;
        }
        // index_ already points past the station address, so writing resumes with the next
        // register.
        step_ = Step::Writing;
        nextWrite();
        return;
    }
    const bool reading = step_ == Step::Reading || readingBack_;
    if (!r.ok()) {
        const QString what = reading ? ModuleConfig::label(kBlocks[index_].address)
                                     : ModuleConfig::label(writes_[index_]);
        step_ = Step::Idle;
        emit failed(what, r);
        return;
    }
    // Read-back counts on from the writes: with 3 writes total_ is 7, the second write gives 0 + 1
    // + 1 = 2, and the first block read back gives 3 + 0 + 1 = 4.
    const int done =
        (step_ == Step::Writing ? int(writes_.size()) * (readingBack_ ? 1 : 0) : 0) + index_ + 1;
    emit progress(done, total_);
    if (reading) {
        const Block& b = kBlocks[index_];
        for (int i = 0; i < b.count && i < r.registers.size(); ++i) {
            const quint16 a = quint16(b.address + i);
            if (b.address == kStationAddress && a == kStationAddress + 1)
                continue; // 0x0002 is no setting
            registers_[a] = r.registers[i];
        }
        if (++index_ < kBlockCount) {
            nextRead();
            return;
        }
        const Step was = step_;
        step_ = Step::Idle;
        if (was == Step::Reading)
            emit configurationRead(registers_);
        else
            emit written(registers_);
        return;
    }
    const quint16 a = writes_[index_];
    // The module answers at its new address from here on, so later writes and the read-back must
    // follow it. Station 0 stays, as it reaches the module under either address.
    if (a == kStationAddress && station_ != 0)
        station_ = quint8(wanted_.value(a));
    ++writesMade_;
    ++index_;
    if (a == kStationAddress && stationCheck_) {
        step_ = Step::CheckingStation;
        request_ = ModbusRequest::read(*stationCheck_, kStationAddress, 1);
        send();
        return;
    }
    nextWrite();
}
