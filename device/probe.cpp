#include "probe.h"

#include "global.h"

#include <cmath>
#include <limits>

namespace Probe {

namespace {
constexpr int kStationZeroBitsPerByte = 11;
constexpr int kStationZeroTurnaroundMs = 100;
constexpr int kScannerMinWaitMs = 100;
} // namespace

ModbusRequest request(quint8 station) {
    return ModbusRequest::read(station, kAddress, kCount);
}

int replyWaitMs(const ModbusRequest& request, qint32 rate, int bitsPerByte, int turnaroundMs) {
    const double wireMs =
        (request.frame().size() + request.replyLength()) * bitsPerByte * 1000.0 / rate;
    return turnaroundMs + int(std::ceil(2 * wireMs));
}

int replyStartMs(int turnaroundMs, int latencyMs) {
    return turnaroundMs + latencyMs + kSlackMs;
}

int stationZeroWaitMs(qint32 rate) {
    return replyWaitMs(request(0), rate, kStationZeroBitsPerByte, kStationZeroTurnaroundMs);
}

qint32 scannerWaitMs(qint32 rate, qsizetype probeLength) {
    if (rate <= 0)
        return kScannerMinWaitMs;
    // In this order, in double precision: at 9600 the 8-byte probe gives 37.5,
    // which rounds to 38 (half to even) and then takes the floor.
    const double wait = double(10 * probeLength) / rate * 4.5 * 1000;
    const qint64 ms = Global::RoundHalfEven(wait);
    return ms < kScannerMinWaitMs ? kScannerMinWaitMs
                                  : qint32(qMin<qint64>(ms, std::numeric_limits<qint32>::max()));
}

} // namespace Probe
