// The name serve goes by on MQTT: the level of its topics
// (velkor/<name>/...) and the stem of Home Assistant's unique_ids. Two PCs
// that both poll /dev/ttyUSB0 must not collide, and an adapter plugged
// back in as ttyUSB1 must keep its entities: by default the name is the
// host's and the adapter's own, the one udev gives it under
// /dev/serial/by-id (vendor, model, serial number), which follows the
// adapter from socket to socket.
#pragma once

#include <QString>

namespace ServeName {

// Where udev keeps a link per USB serial adapter, named after the adapter.
constexpr char kByIdFolder[] = "/dev/serial/by-id";

// text as a topic level and id: its last part after / or \, lower case,
// with anything but letters, digits, _ and - made _ ("COM9" -> "com9",
// "/dev/ttyUSB0" -> "ttyusb0", "tcp://10.0.0.5:4001" -> "10_0_0_5_4001").
QString slug(const QString& text);

// Whether name may be given as --name: a topic level and an id of letters,
// digits, _ and -, at most 64 of them.
bool valid(const QString& name);

// The name of the port that stays when the adapter moves: the file name of
// the link in byIdFolder that leads to device (the port's device path,
// following the console's COMn links), else portName as given ("COM9",
// "/dev/ttyUSB0", a device server's URL).
QString stablePortName(const QString& portName, const QString& device,
                       const QString& byIdFolder = QString::fromLatin1(kByIdFolder));

// "<host>-<stable port name>", as a slug; the port's alone without a host name.
QString byDefault(const QString& hostName, const QString& stablePortName);

} // namespace ServeName
