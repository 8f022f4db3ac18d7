/*
 * Wraps the creation of the application object and the label writer in C-named exports; the first
 * must have run before the second can draw.
 */
#include "labelsplugin.h"

#include <QGuiApplication>

extern "C" Q_DECL_EXPORT QCoreApplication* velkorMakeLabelsApplication(int* argc, char** argv) {
#ifndef Q_OS_WIN
    // A PDF needs no screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    // QGuiApplication keeps a reference to argc, so argc and argv must outlive it.
    return new QGuiApplication(*argc, argv);
}

extern "C" Q_DECL_EXPORT bool velkorWriteLabels(const QString* path, const QList<Label>* labels,
                                                const QString* stationWord, QString* error) {
    return writeLabelSheet(*path, *labels, *stationWord, error);
}
