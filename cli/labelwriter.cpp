/*
 * Forwards label sheets and module records to functions looked up in a library at run time, so the
 * program itself needs no link to it. makeApplication has to run first: it loads the library,
 * keeps the two function pointers and creates the application object. write and writeRecord then
 * call through those pointers, or fail with the stored reason.
 */
#include "labelwriter.h"

#include "labelsplugin.h"
#include "plugins.h"

#include <QLibrary>

namespace LabelWriter {

namespace {

// Set together or both null: a library that lacks one function counts as not loaded.
WriteLabels writer = nullptr;
WriteRecord recordWriter = nullptr;
QString loadError;

// The fallback text serves when loading was never tried, as then no error was stored.
QString notLoaded() {
    return loadError.isEmpty() ? QStringLiteral("labels cannot be drawn") : loadError;
}

} // namespace

std::unique_ptr<QCoreApplication> makeApplication(int& argc, char** argv, bool withLabels,
                                                  QString* error) {
    if (withLabels) {
        // Never unloaded: the application object is the library's.
        static QLibrary library;
        const QString path = Plugins::libraryPath(QString::fromLatin1(kLabelsLibrary));
        // Without a path found, the bare name leaves the search to the system's own rules.
        library.setFileName(path.isEmpty() ? QString::fromLatin1(kLabelsLibrary) : path);
        const auto make =
            reinterpret_cast<MakeLabelsApplication>(library.resolve(kMakeLabelsApplication));
        writer = reinterpret_cast<WriteLabels>(library.resolve(kWriteLabels));
        recordWriter = reinterpret_cast<WriteRecord>(library.resolve(kWriteRecord));
        // The application the library makes passes into the caller's ownership.
        if (make && writer && recordWriter)
            return std::unique_ptr<QCoreApplication>(make(&argc, argv));
        writer = nullptr;
        recordWriter = nullptr;
        loadError = QStringLiteral("labels cannot be drawn: %1").arg(library.errorString());
        if (error)
            *error = loadError;
    }
    return std::make_unique<QCoreApplication>(argc, argv);
}

bool write(const QString& path, const QList<Commission::ReportRow>& modules, int first,
           QString* error) {
    if (!writer) {
        if (error)
            *error = notLoaded();
        return false;
    }
    return writer(&path, &modules, first, error);
}

bool writeRecord(const QString& dir, const Commission::ReportRow& row, QString* failedPath,
                 QString* reason) {
    if (!recordWriter) {
        if (reason)
            *reason = notLoaded();
        return false;
    }
    return recordWriter(&dir, &row, failedPath, reason);
}

} // namespace LabelWriter
