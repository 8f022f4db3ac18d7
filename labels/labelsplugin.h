// The label sheet as a library velkor-cli loads only when labels are asked
// for: it links Qt Gui, which every other start of velkor-cli (and serve,
// running for months) should not load. Two functions with C names, looked
// up by QLibrary before the program has its application object.
#pragma once

#include "labelsheet.h"

class QCoreApplication;

// A QGuiApplication for drawing (off screen on Linux unless QT_QPA_PLATFORM
// says otherwise), as the program's application object.
using MakeLabelsApplication = QCoreApplication* (*)(int* argc, char** argv);
// writeLabelSheet.
using WriteLabels = bool (*)(const QString* path, const QList<Label>* labels,
                             const QString* stationWord, QString* error);

constexpr char kLabelsLibrary[] = "velkor_labels";
constexpr char kMakeLabelsApplication[] = "velkorMakeLabelsApplication";
constexpr char kWriteLabels[] = "velkorWriteLabels";
