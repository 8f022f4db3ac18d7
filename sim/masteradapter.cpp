#include "masteradapter.h"

#include "latencygate.h"

int MasterAdapter::send(const QByteArray& bytes, qint64 nowNs, qint64 byteNs, LatencyGate& gate) {
    if (bytes.isEmpty())
        return 0;
    int glitches = settle(nowNs, gate) ? 1 : 0;
    // The adapter hears itself: the very bytes, at once, whoever answers and
    // at whatever rate, ahead of any reply still on its way.
    if (echo_)
        gate.put(bytes, nowNs);
    const qint64 startNs = driverOffNs_ >= 0 ? driverOffNs_ : nowNs;
    driverOffNs_ = startNs + bytes.size() * byteNs;
    if (settle(nowNs, gate))
        ++glitches;
    return glitches;
}

bool MasterAdapter::settle(qint64 nowNs, LatencyGate& gate) {
    if (driverOffNs_ < 0 || nowNs < driverOffNs_)
        return false;
    const qint64 offNs = driverOffNs_;
    driverOffNs_ = -1;
    if (!glitch_)
        return false;
    gate.put(QByteArray(1, kGlitchByte), offNs);
    return true;
}
