// The module's registers and values as the window shows them, in the
// window's language: "CH5 偏移" where velkor-cli and the configuration files
// say "CH5 offset", 无/奇/偶 where they say none/odd/even.
#pragma once

#include <QString>
#include <QtGlobal>

namespace ModuleText {

// A register's name: "站地址", "CH3 偏移", "CH3 类型" ...
QString registerName(quint16 address);
// The register that ModuleConfig::label names label (as the transfer's
// failures carry it), by the window's name; label itself when none does.
QString registerNameOf(const QString& label);
// A register value: offsets in degrees, sensor types, rates, parity by its
// name, stop bits; a code without a name as "代码 n".
QString value(quint16 address, quint16 value);
// A parity code (0 none, 1 odd, 2 even) by its name.
QString parity(int code);

} // namespace ModuleText
