#include "moduleengine.h"

#include "framecodec.h"
#include "modbus.h"
#include "modbusframing.h"
#include "modulecodes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace ModuleRegisters;
using ModuleCodes::indexOfRate;
using ModuleCodes::kRateCount;

namespace {

// A uniform number in [0, 1) from the top 53 bits, the same on every platform
// (the standard distributions are not).
double unit(std::mt19937_64& source) {
    return double(source() >> 11) * 0x1.0p-53;
}

bool inRange(quint16 address, quint16 first, int count) {
    return address >= first && address < first + count;
}

} // namespace

ModuleEngine::ModuleEngine(const ModuleSetup& setup)
    : setup_(setup), idSource_(setup.seed),
      // A source of its own, so that a run with noise keeps the IDs and the
      // drift of the same seed without it.
      noiseSource_(setup.seed ^ 0x94D049BB133111EBULL), station_(setup.station), line_(setup.line),
      baudIndex_(quint16(std::max(0, indexOfRate(setup.line.rate)))),
      stopIndex_(setup.line.stopIndex), parityIndex_(setup.line.parityIndex) {
    // The waves come from a source of their own, so that restarts, which draw
    // new IDs, leave the temperatures' course alone.
    std::mt19937_64 waveSource(setup.seed ^ 0x9E3779B97F4A7C15ULL);
    const double turn = 2 * std::numbers::pi;
    for (Wave& wave : waves_) {
        wave.amplitude1 = 1.5 + 1.5 * unit(waveSource); // 0.15 to 0.3 degrees
        wave.period1 = 60'000 + 120'000 * unit(waveSource);
        wave.phase1 = turn * unit(waveSource);
        wave.amplitude2 = 0.3 + 0.5 * unit(waveSource);
        wave.period2 = 20'000 + 25'000 * unit(waveSource);
        wave.phase2 = turn * unit(waveSource);
    }
    randomId_ = quint16(idSource_() >> 48);
}

ModuleEngine::Access ModuleEngine::access(quint16 address) {
    switch (address) {
    case kStationAddress:
    case kBaudIndex:
    case kStopBits:
    case kParity:
    case kRestart: // reads 0: the code is only ever written
        return Access::ReadWrite;
    case 0x0000: // 0x0000 to 0x0004 hold nothing, but the console's search
    case 0x0002: // reads five registers from 0, so they read as 0
    case 0x0004:
    case kModuleTemperature:
    case kRandomId:
        return Access::Read;
    default:
        break;
    }
    if (inRange(address, kTemperatureCH1, kChannels))
        return Access::Read;
    if (inRange(address, kOffsetCH1, kChannels) || inRange(address, kSensorTypeCH1, kChannels))
        return Access::ReadWrite;
    return Access::None;
}

quint8 ModuleEngine::refusal(quint16 address, quint16 value) {
    switch (address) {
    case kStationAddress:
        return value >= Modbus::kMinStation && value <= Modbus::kMaxStation
                   ? 0
                   : Modbus::kIllegalDataValue;
    case kBaudIndex:
        return value < kRateCount ? 0 : Modbus::kIllegalDataValue;
    case kStopBits:
    case kParity:
        return value <= 2 ? 0 : Modbus::kIllegalDataValue;
    case kRestart:
        return value == kRestartCode ? 0 : Modbus::kIllegalDataValue;
    default:
        break;
    }
    if (inRange(address, kSensorTypeCH1, kChannels))
        return value <= 1 ? 0 : Modbus::kIllegalDataValue;
    return 0; // offsets take any signed value
}

bool ModuleEngine::readRegister(quint16 address, qint64 ms, quint16& value) {
    if (access(address) == Access::None)
        return false;
    if (inRange(address, kTemperatureCH1, kChannels))
        value = quint16(temperature(address - kTemperatureCH1, ms));
    else if (inRange(address, kOffsetCH1, kChannels))
        value = quint16(offsets_[address - kOffsetCH1]);
    else if (inRange(address, kSensorTypeCH1, kChannels))
        value = sensorTypes_[address - kSensorTypeCH1];
    else if (address == kStationAddress)
        value = station_;
    else if (address == kBaudIndex)
        value = baudIndex_;
    else if (address == kModuleTemperature)
        value = quint16(qint16(kModuleBaseTenths + drift(kChannels, ms)));
    else if (address == kRandomId)
        value = randomId_;
    else if (address == kStopBits)
        value = stopIndex_;
    else if (address == kParity)
        value = parityIndex_;
    else
        value = 0;
    return true;
}

qint16 ModuleEngine::drift(int wave, qint64 ms) const {
    if (!setup_.drift)
        return 0;
    const Wave& w = waves_[size_t(wave)];
    const double turn = 2 * std::numbers::pi;
    const double t = double(ms);
    return qint16(std::lround(w.amplitude1 * std::sin(turn * t / w.period1 + w.phase1) +
                              w.amplitude2 * std::sin(turn * t / w.period2 + w.phase2)));
}

int ModuleEngine::noise() {
    if (setup_.noiseTenths == 0)
        return 0;
    // Rounding half away from zero keeps the draws symmetric about 0.
    return int(std::lround((2 * unit(noiseSource_) - 1) * setup_.noiseTenths));
}

qint16 ModuleEngine::temperature(int channel, qint64 ms) {
    const size_t at = size_t(channel);
    // A broken sensor reads the error value whatever the offset, error or noise.
    if (setup_.faulty[at])
        return kErrorValue;
    const int tenths = setup_.baseTenths[at] + drift(channel, ms) + setup_.errorTenths[at] +
                       noise() + offsets_[at];
    return qint16(std::clamp(tenths, -32768, 32767));
}

QByteArray ModuleEngine::exception(quint8 function, quint8 code) const {
    QByteArray reply;
    reply.append(char(station_));
    reply.append(char(function | Modbus::kExceptionFlag));
    reply.append(char(code));
    return FrameCodec::WithCRC(reply);
}

QByteArray ModuleEngine::read(const QByteArray& request, qint64 ms) {
    const quint16 start = Modbus::wordAt(request, 2);
    const int count = Modbus::wordAt(request, 4);
    if (count < 1 || count > Modbus::kMaxReadCount)
        return exception(Modbus::kReadHolding, Modbus::kIllegalDataValue);
    // A read must lie wholly inside the map; the register after 0xFFFF is no register.
    if (start + count > 0x10000)
        return exception(Modbus::kReadHolding, Modbus::kIllegalDataAddress);
    // Checked before any register is read, so that a refused read draws no noise.
    for (int i = 0; i < count; ++i) {
        if (access(quint16(start + i)) == Access::None)
            return exception(Modbus::kReadHolding, Modbus::kIllegalDataAddress);
    }
    QByteArray reply;
    reply.reserve(ModbusFraming::replyFrameLength(Modbus::kReadHolding, count));
    reply.append(char(station_));
    reply.append(char(Modbus::kReadHolding));
    reply.append(char(2 * count)); // the byte count
    for (int i = 0; i < count; ++i) {
        quint16 value = 0;
        readRegister(quint16(start + i), ms, value);
        Modbus::appendWord(reply, value);
    }
    reply = FrameCodec::WithCRC(reply);
    Q_ASSERT(reply.size() == ModbusFraming::replyFrameLength(Modbus::kReadHolding, count));
    return reply;
}

ModuleEngine::Answer ModuleEngine::writeSingle(const QByteArray& request) {
    const quint16 address = Modbus::wordAt(request, 2);
    const quint16 value = Modbus::wordAt(request, 4);
    if (access(address) != Access::ReadWrite)
        return {exception(Modbus::kWriteSingle, Modbus::kIllegalDataAddress), {}, false};
    if (const quint8 code = refusal(address, value))
        return {exception(Modbus::kWriteSingle, code), {}, false};
    // The echo carries the station that was asked, before a new address takes effect.
    Answer answer{
        FrameCodec::WithCRC(QByteArray(1, char(station_)) + request.mid(1, 5)), {}, false};
    if (store(address, value)) {
        restart();
        answer.restarted = true;
    }
    return answer;
}

ModuleEngine::Answer ModuleEngine::writeMultiple(const QByteArray& request) {
    const quint16 start = Modbus::wordAt(request, 2);
    const int count = Modbus::wordAt(request, 4);
    const int byteCount = quint8(request[6]);
    if (count < 1 || count > Modbus::kMaxWriteCount || byteCount != 2 * count)
        return {exception(Modbus::kWriteMultiple, Modbus::kIllegalDataValue), {}, false};
    if (start + count > 0x10000)
        return {exception(Modbus::kWriteMultiple, Modbus::kIllegalDataAddress), {}, false};
    for (int i = 0; i < count; ++i) {
        if (access(quint16(start + i)) != Access::ReadWrite)
            return {exception(Modbus::kWriteMultiple, Modbus::kIllegalDataAddress), {}, false};
    }
    // All or nothing: one refused value leaves every register as it was.
    for (int i = 0; i < count; ++i) {
        if (const quint8 code = refusal(quint16(start + i), Modbus::wordAt(request, 7 + 2 * i)))
            return {exception(Modbus::kWriteMultiple, code), {}, false};
    }
    Answer answer{
        FrameCodec::WithCRC(QByteArray(1, char(station_)) + request.mid(1, 5)), {}, false};
    bool restartAsked = false;
    for (int i = 0; i < count; ++i)
        restartAsked |= store(quint16(start + i), Modbus::wordAt(request, 7 + 2 * i));
    if (restartAsked) {
        restart();
        answer.restarted = true;
    }
    return answer;
}

bool ModuleEngine::store(quint16 address, quint16 value) {
    if (setup_.locked)
        return address == kRestart;
    if (inRange(address, kOffsetCH1, kChannels))
        offsets_[address - kOffsetCH1] = qint16(value);
    else if (inRange(address, kSensorTypeCH1, kChannels))
        sensorTypes_[address - kSensorTypeCH1] = value;
    else if (address == kStationAddress)
        station_ = quint8(value);
    else if (address == kBaudIndex)
        baudIndex_ = value;
    else if (address == kStopBits)
        stopIndex_ = value;
    else if (address == kParity)
        parityIndex_ = value;
    return address == kRestart;
}

void ModuleEngine::restart() {
    // The two positions without a rate leave the module at the rate it had:
    // a real module would come up unreachable, which helps nobody trying the console.
    line_ = line_.afterRestart(baudIndex_, stopIndex_, parityIndex_);
    randomId_ = quint16(idSource_() >> 48);
}

QString ModuleEngine::ignores(const QByteArray& request) const {
    if (!FrameCodec::CheckCRC(request, qint16(request.size())))
        return QStringLiteral("bad CRC");
    const quint8 station = quint8(request[0]);
    // Station 0 is answered like the module's own: the console reads all
    // temperatures and searches for modules at station 0.
    if (station != Modbus::kBroadcast && station != station_)
        return QStringLiteral("for station %1").arg(station);
    // A frame of another length than its function's is not a request the
    // module can have heard whole.
    if (ModbusFraming::requestFrameLength(request) != request.size())
        return QStringLiteral("wrong length");
    return {};
}

QByteArray ModuleEngine::refuse(const QByteArray& request, quint8 code) const {
    return ignores(request).isEmpty() ? exception(quint8(request[1]), code) : QByteArray();
}

ModuleEngine::Answer ModuleEngine::answer(const QByteArray& request, qint64 ms) {
    if (QString silence = ignores(request); !silence.isEmpty())
        return {{}, silence, false};
    const quint8 function = quint8(request[1]);
    switch (function) {
    case Modbus::kReadHolding:
        return {read(request, ms), {}, false};
    case Modbus::kWriteSingle:
        return writeSingle(request);
    case Modbus::kWriteMultiple:
        return writeMultiple(request);
    default:
        return {exception(function, Modbus::kIllegalFunction), {}, false};
    }
}
