// The pseudo-terminal the simulated module sits on. The console opens the
// slave device as if it were a serial port; the simulator reads and writes
// the master.
#pragma once

#include "wireline.h"

#include <QString>

#include <optional>

class PtyPort {
public:
    PtyPort() = default;
    ~PtyPort();
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;

    // Opens a new pseudo-terminal with its slave raw and set to line.
    // On failure error says why.
    bool open(const WireLine& line, QString* error);

    int masterFd() const { return master_; }
    // The slave device, for example /dev/pts/3.
    const QString& device() const { return device_; }

    // The rate and stop bits that whoever has the device open last set.
    std::optional<WireLine> wireLine() const { return readWireLine(slave_); }

private:
    void close();

    int master_ = -1;
    int slave_ = -1;
    QString device_;
};
