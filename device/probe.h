// The question every search for a module asks, and how long each search
// waits for its answer: the window's scanner (F5), velkor-cli scan, and the
// bus scan (查找站点, velkor-cli scan --stations).
#pragma once

#include "modbusclient.h"

#include <QtGlobal>

namespace Probe {

// The five registers from 0: the station address (0x0001) and the rate-list
// position (0x0003) among registers that read as 0.
constexpr quint16 kAddress = 0x0000;
constexpr quint16 kCount = 5;
// The probe to station: 00 03 00 00 00 05 84 18 at station 0, where
// whichever module is on the line answers, with its own address.
ModbusRequest request(quint8 station);

// How long a module may take to turn round, from the request's last byte to
// its reply's first, on a bus scan: a station silent longer is taken for none.
constexpr int kTurnaroundMs = 20;
// Beyond the turnaround and the reply's first character: the clock's tick
// and the scheduler's.
constexpr int kSlackMs = 1;

// How long to wait for the reply to request at rate, with bitsPerByte on the
// line (start, data, parity and stop bits): the request and its reply on the
// wire twice over, plus turnaroundMs.
int replyWaitMs(const ModbusRequest& request, qint32 rate, int bitsPerByte,
                int turnaroundMs = kTurnaroundMs);
// How long after a probe has left the adapter its reply must start: the
// turnaround, the adapter's latency and the slack. The client waits one
// character longer for the reply's first byte; once a reply has started, the
// rest is waited for at the line's pace.
int replyStartMs(int turnaroundMs, int latencyMs);
// velkor-cli scan's wait for the probe at station 0 at rate: replyWaitMs at
// 11 bits a byte with 100 ms to turn round. The port may be set to any
// parity and stop bits; the 100 ms dwarf what a twelfth bit would add.
int stationZeroWaitMs(qint32 rate);
// The window's scanner's wait at rate after writing a probe of probeLength
// bytes: 4.5 times the probe's time on the line at 10 bits a byte, rounded
// half to even, at least 100 ms.
qint32 scannerWaitMs(qint32 rate, qsizetype probeLength);

} // namespace Probe
