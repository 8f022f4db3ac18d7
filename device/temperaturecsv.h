// The CSV form of temperatures over time, shared by velkor-cli's watch and
// the console's trend window: an ISO 8601 time with milliseconds and the
// offset from UTC, then one column per channel in degrees; a broken sensor
// (the error value) and a missed reply leave the cell empty.
#pragma once

#include "moduleregisters.h"

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <array>
#include <optional>

namespace TemperatureCsv {

// Register values of CH1..CH8; nothing where no reply came.
using Row = std::array<std::optional<qint16>, ModuleRegisters::kChannels>;

// "time,CH1,...,CH8"
QString header();
// "2026-12-13T20:41:07.125+01:00"
QString timestamp(const QDateTime& time);
// One line without its line break.
QString row(const QDateTime& time, const Row& values);

} // namespace TemperatureCsv
