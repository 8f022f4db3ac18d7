// The label sheet and the modules' records from velkor-cli: drawn by the
// velkor_labels library (labels/labelsplugin.h), which brings Qt Gui and a
// QGuiApplication along. It is loaded, before the application object is
// made, only when the command line asks for labels or records.
#pragma once

#include "commissionplan.h"

#include <QCoreApplication>
#include <QString>

#include <memory>

namespace LabelWriter {

// The program's application object: the labels library's QGuiApplication
// when withLabels, else a plain QCoreApplication. When the library does not
// load, a QCoreApplication all the same, with why in error: writing labels
// then fails with that reason.
std::unique_ptr<QCoreApplication> makeApplication(int& argc, char** argv, bool withLabels,
                                                  QString* error);
// writeLabelSheet, through the library; false with the reason when it did
// not load.
bool write(const QString& path, const QList<Commission::ReportRow>& modules, int first,
           QString* error);
// ModuleRecord::write, through the library; false with the reason (and no
// path) when it did not load.
bool writeRecord(const QString& dir, const Commission::ReportRow& row, QString* failedPath,
                 QString* reason);

} // namespace LabelWriter
