// The label sheet and the modules' records as a library velkor-cli loads
// only when they are asked for: it links Qt Gui, which every other start of
// velkor-cli (and serve, running for months) should not load. Functions with
// C names, looked up by QLibrary before the program has its application
// object.
#pragma once

#include "commissionplan.h"

#include <QList>
#include <QString>

class QCoreApplication;

// A QGuiApplication for drawing (off screen on Linux unless QT_QPA_PLATFORM
// says otherwise), as the program's application object.
using MakeLabelsApplication = QCoreApplication* (*)(int* argc, char** argv);
// writeLabelSheet.
using WriteLabels = bool (*)(const QString* path, const QList<Commission::ReportRow>* modules,
                             int first, QString* error);
// ModuleRecord::write.
using WriteRecord = bool (*)(const QString* dir, const Commission::ReportRow* row,
                             QString* failedPath, QString* reason);

constexpr char kLabelsLibrary[] = "velkor_labels";
constexpr char kMakeLabelsApplication[] = "velkorMakeLabelsApplication";
constexpr char kWriteLabels[] = "velkorWriteLabels";
constexpr char kWriteRecord[] = "velkorWriteRecord";
