/*
 * Connects the program to the labels library at run time. makeApplication must run before write:
 * it resolves the library's two functions, keeps the drawing one in writer and the reason for a
 * failure in loadError, and write then uses whichever was set.
 */
#include "labelwriter.h"

#include "labelsplugin.h"
#include "plugins.h"

#include <QLibrary>

namespace LabelWriter {

namespace {

WriteLabels writer = nullptr;
QString loadError;

} // namespace

std::unique_ptr<QCoreApplication> makeApplication(int& argc, char** argv, bool withLabels,
                                                  QString* error) {
    if (withLabels) {
        // Never unloaded: the application object is the library's.
        static QLibrary library;
        const QString path = Plugins::libraryPath(QString::fromLatin1(kLabelsLibrary));
        library.setFileName(path.isEmpty() ? QString::fromLatin1(kLabelsLibrary) : path);
        const auto make =
            reinterpret_cast<MakeLabelsApplication>(library.resolve(kMakeLabelsApplication));
        writer = reinterpret_cast<WriteLabels>(library.resolve(kWriteLabels));
        // Both functions are needed; with only one found, writer is cleared so that write reports
        // the failure.
        if (make && writer)
            return std::unique_ptr<QCoreApplication>(make(&argc, argv));
        writer = nullptr;
        loadError = QStringLiteral("labels cannot be drawn: %1").arg(library.errorString());
        if (error)
            *error = loadError;
    }
    // argc is passed by reference because QCoreApplication keeps that reference for its lifetime.
    return std::make_unique<QCoreApplication>(argc, argv);
}

bool write(const QString& path, const QList<Label>& labels, const QString& stationWord,
           QString* error) {
    if (!writer) {
        if (error)
            *error = loadError.isEmpty() ? QStringLiteral("labels cannot be drawn") : loadError;
        return false;
    }
    return writer(&path, &labels, &stationWord, error);
}

} // namespace LabelWriter
