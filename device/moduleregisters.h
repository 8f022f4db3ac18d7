// Holding registers of the Velkor module, shared by every front end and
// velkor-sim. Registers are 16-bit, high byte first on the wire.
#pragma once

#include <QtGlobal>

namespace ModuleRegisters {

constexpr quint16 kStationAddress = 0x0001;
constexpr quint16 kBaudIndex = 0x0003; // position in the module's rate list, 0..11
constexpr quint16 kModuleTemperature = 0x0005;
constexpr quint16 kRandomId = 0x0021;
constexpr quint16 kStopBits = 0x0022;       // 0 = 1.0, 1 = 1.5, 2 = 2.0
constexpr quint16 kParity = 0x0023;         // 0 = none, 1 = odd, 2 = even
constexpr quint16 kRestart = 0x0025;        // write kRestartCode to restart
constexpr quint16 kTemperatureCH1 = 0x0028; // CH1..CH8 at 0x0028..0x002F, tenths of a degree
constexpr quint16 kOffsetCH1 = 0x01F4;      // CH1..CH8 at 0x01F4..0x01FB, signed tenths
constexpr quint16 kSensorTypeCH1 = 0x0258;  // CH1..CH8 at 0x0258..0x025F, 0 = PT100, 1 = PT1000
constexpr int kChannels = 8;

// The value the module requires in kRestart before it restarts.
constexpr quint16 kRestartCode = 0xA55A;

// Register value of a channel whose sensor is broken or missing.
constexpr qint16 kErrorValue = -2048;

// Station addresses the module takes; it also answers at station 0.
constexpr int kMinStation = 1;
constexpr int kMaxStation = 247;

} // namespace ModuleRegisters
