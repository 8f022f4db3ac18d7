// Port numbers on a system whose serial ports are named COMn (Windows).
//
// Port n is the system's own COMn, for each COMn that the system reports: a
// name no driver reports is not a port, so a port listing never opens it (an
// absent or hung driver cannot hold up the start). Port numbers go from 1 to
// PortDirectory::kMaxPort.
//
// The ports file, ports.ini in the program's folder under %APPDATA%, names
// further ports in its [Ports] section, one COMn=TARGET a line:
//
//   [Ports]
//   COM20=rfc2217://192.168.1.50:4001
//   COM21=tcp://192.168.1.51:4001
//   COM22=CNCA0
//
// A URL names a serial device server as a link does on Linux; any other
// target names a device as Windows does (COM3, \\.\COM12, CNCA0). A number the
// file gives is the file's, also where the system has a COMn of that number:
// the user asked for it. A target that looks like a URL but is not one of the
// two forms keeps its number and names no port.
#pragma once

#include "portdirectory.h"

#include <QMap>

namespace ComPorts {

// The ports file of a ports folder.
QString portsFile(const QString& folder);

// The numbers the file gives and their targets, as written (none when
// portsFile is empty or missing).
QMap<int, QString> pins(const QString& portsFile);

// The directory's entries in number order: the file's ports (none when
// portsFile is empty or missing), then the system's COMn on the numbers left.
QList<PortEntry> entries(const QString& portsFile, const QList<SystemDevice>& system);

// The number of a device named COMn (also \\.\COMn), or 0.
int comNumber(const QString& device);

// A target of the file as a device name to open: COMn and other bare names
// get the \\.\ prefix that reaches every port (COM10 and up need it).
QString deviceName(const QString& target);

// Adds or replaces COMn=target in the [Ports] section of portsFile; false
// when the file cannot be written.
bool pin(const QString& portsFile, int number, const QString& target);

} // namespace ComPorts
