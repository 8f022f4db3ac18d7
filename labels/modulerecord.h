// A commissioned module's record, kept beside the report: <station>-<tag>
// .json, for programs, and a one-page PDF certificate of the same, for
// people, in a folder the operator names.
//
// The JSON:
//   {
//     "format": "velkor-commissioning-record", "version": 1,
//     "station": 11, "tag": "TT-101", "randomId": 4660,
//     "time": "2026-12-14T09:30:00+08:00",   // when it was reported done
//     "program": "velkor-cli 0.1.0",          // the application's name and version
//     "configuration": {...},                 // read back, as velkor-cli dump writes it
//     "temperatures": [23.5, "error", ...],   // CH1..CH8 in °C; "error": broken sensor
//     "warnings": ["CH2 sensor open or shorted"]
//   }
// A field the row does not have is left out (null for a channel not read).
#pragma once

#include "commissionplan.h"

#include <QJsonObject>
#include <QString>

namespace ModuleRecord {

extern const QString kFormat;
constexpr int kVersion = 1;

// "11-TT-101": the station and the tag as a file name that stays in its
// folder on every system. Whatever is no letter, digit, mark, '-', '_', '.'
// or '+' becomes '_' (separators, "..", drive colons, control characters,
// what Windows refuses); runs of '_' are one; no dot or '_' at the ends
// (Windows drops a trailing dot); at most kMaxTagChars of the tag. An empty
// tag leaves the station alone: "11".
constexpr int kMaxTagChars = 64;
QString baseName(quint8 station, const QString& tag);

QJsonObject toJson(const Commission::ReportRow& row);

// Writes dir/baseName.json and dir/baseName.pdf, replacing a record there
// (a module commissioned again), each whole or not at all; makes dir when
// it is missing. The certificate needs a QGuiApplication, as the label sheet
// does. False, with the file (or dir) and the system's reason, empty where
// it gives none, when one cannot be written.
bool write(const QString& dir, const Commission::ReportRow& row, QString* failedPath,
           QString* reason);

} // namespace ModuleRecord
