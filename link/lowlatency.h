// Asking a serial driver to hand received bytes over at once, and whether
// Qt tells of them at once.
//
// USB adapters deliver what they receive in bursts set by a latency timer
// (16 ms by default on FTDI chips). On Linux a driver that takes the
// ASYNC_LOW_LATENCY flag shortens it (ftdi_sio sets the chip's timer to 1 ms);
// on Windows the FTDI driver's own setting decides (Device Manager, the
// port's Properties, Port Settings, Advanced, Latency Timer), and nothing
// is asked here: it is only read, from the driver's registry key.
#pragma once

#include <QString>

class QSerialPort;

namespace LowLatency {

// Asks the open port's driver for low latency; false where the driver does
// not take it (a pseudo-terminal, most built-in ports), which harms nothing.
bool request(QSerialPort& port);

// An FTDI adapter's latency timer in milliseconds, as its driver shows it
// for the device (e.g. "/dev/ttyUSB0", or a link to it; on Windows the FTDI
// driver's LatencyTimer of the device whose PortName is its COMn); -1 where
// there is none to read.
int latencyTimerMs(const QString& device);

// Whether device is known to have no adapter between it and the line to
// hold bytes back: a pseudo-terminal on Linux.
bool withoutAdapter(const QString& device);

// What a wait for a reply allows for the adapter of device holding received
// bytes back: none without one, an FTDI adapter's latency timer where its
// driver shows it, otherwise kUnknownAdapterLatencyMs (FTDI's default: most USB adapters do
// not tell, and may hold bytes that long). velkor-cli scan and 查找站点 both
// allow this.
constexpr int kUnknownAdapterLatencyMs = 16;
inline int adapterLatencyMs(const QString& device) {
    if (withoutAdapter(device))
        return 0;
    const int ms = latencyTimerMs(device);
    return ms >= 0 ? ms : kUnknownAdapterLatencyMs;
}

// Where that timer is set, for people: a file on Linux, a dialog on Windows.
QString latencyTimerPath(const QString& device);

// Whether a serial port's readyRead comes as soon as bytes arrive, so that
// the connection's owner may wait for it rather than look on a timer.
bool readyReadOnArrival();

} // namespace LowLatency
