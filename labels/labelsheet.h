// A sheet of labels for commissioned modules, as a PDF to print on A4
// label paper of 3 columns by 8 rows (70 x 37 mm labels, 24 a page).
//
// Each label is drawn from the module's report row: "站号 11" large, the
// tag below it, the commissioning date small, and on the right a QR code
// of labelCode. The label's words are its own, in one language, whichever
// front end prints it: the sheet from velkor-cli and from the window is the
// same.
//
// Drawing text needs fonts, and fonts need a QGuiApplication: create one
// before calling writeLabelSheet (velkor-cli does, with the offscreen
// platform on Linux, when labels are asked for). Without one it fails.
#pragma once

#include "commissionplan.h"

#include <QByteArray>
#include <QList>
#include <QString>

constexpr int kLabelColumns = 3;
constexpr int kLabelRows = 8;
constexpr int kLabelsPerPage = kLabelColumns * kLabelRows;
// The sheet in millimetres: labels edge to edge, the 1 mm left over split
// above and below.
constexpr double kLabelWidthMm = 70.0;
constexpr double kLabelHeightMm = 37.0;
constexpr double kSheetTopMm = (297.0 - kLabelRows * kLabelHeightMm) / 2;

// "站号 11": a station as labels and records word it.
QString labelStationText(int station);
// What a label's QR code holds: compact JSON with the report's column
// names, {"station":11,"tag":"TT-101","randomId":4660,"baud":19200,
// "parity":"odd","stopBits":"1"}; randomId and the line settings only where
// the row has them.
QByteArray labelCode(const Commission::ReportRow& row);

// Writes a label for each module to path, in order, across then down,
// starting at position first (1 to kLabelsPerPage) of the first page, a
// sheet partly used before; as many pages as they take. The file appears
// only once it is whole; an existing one is replaced. False, with the
// system's reason or what is wrong in error, when there are no modules, first
// is outside the page, or the file cannot be written.
bool writeLabelSheet(const QString& path, const QList<Commission::ReportRow>& modules, int first,
                     QString* error);
