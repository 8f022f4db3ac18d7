/*
 * Forwards calls from plain C entry points to the C++ functions that do the work.
 */
#include "labelsplugin.h"

#include "labelsheet.h"
#include "modulerecord.h"

#include <QGuiApplication>

extern "C" Q_DECL_EXPORT QCoreApplication* velkorMakeLabelsApplication(int* argc, char** argv) {
#ifndef Q_OS_WIN
    // A PDF needs no screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    // Qt keeps a reference to argc, so the caller's variable must outlive the application object,
    // which the caller owns.
    return new QGuiApplication(*argc, argv);
}

// path and modules must not be null; error may be.
extern "C" Q_DECL_EXPORT bool velkorWriteLabels(const QString* path,
                                                const QList<Commission::ReportRow>* modules,
                                                int first, QString* error) {
    return writeLabelSheet(*path, *modules, first, error);
}

// dir and row must not be null; failedPath and reason may be.
extern "C" Q_DECL_EXPORT bool velkorWriteRecord(const QString* dir,
                                                const Commission::ReportRow* row,
                                                QString* failedPath, QString* reason) {
    return ModuleRecord::write(*dir, *row, failedPath, reason);
}
