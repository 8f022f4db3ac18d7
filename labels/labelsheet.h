// A sheet of labels for commissioned modules, as a PDF to print on A4
// label paper of 3 columns by 8 rows (70 x 37 mm labels, 24 a page).
//
// Drawing text needs fonts, and fonts need a QGuiApplication: create one
// before calling writeLabelSheet (velkor-cli does, with the offscreen
// platform on Linux, when labels are asked for). Without one it fails.
#pragma once

#include <QDate>
#include <QList>
#include <QString>

struct Label {
    int station = 0;
    QString tag; // free text, shortened with "…" where it does not fit
    QDate date;  // printed as 2026-12-14; none when not valid
};

constexpr int kLabelColumns = 3;
constexpr int kLabelRows = 8;
constexpr int kLabelsPerPage = kLabelColumns * kLabelRows;

// Writes labels to path, in order, across then down, as many pages as they
// take: on each "<stationWord> <station>" large ("Station 11", "站号 11"),
// the tag below it, the date small. The file appears only once it is whole;
// an existing one is replaced. False, with a message naming path in error,
// when there are no labels or the file cannot be written.
bool writeLabelSheet(const QString& path, const QList<Label>& labels, const QString& stationWord,
                     QString* error);
