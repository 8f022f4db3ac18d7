/*
 * Runs the file and folder dialogs so that each starts where the last confirmed one ended. Each
 * asks startFolder() first and stores the folder afterwards unless it was cancelled. Nothing is
 * cached: each access opens the settings by settingsName_, so choosers with the same name share
 * the folder.
 */
#include "filechooser.h"

#include "programsettings.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

#include <utility>

namespace {
const QString kLastFolder = QStringLiteral("Config/LastFolder");
} // namespace

FileChooser::FileChooser(QString settingsName) : settingsName_(std::move(settingsName)) {}

// Both candidates are tested on disk at each call, because a stored folder may since have been
// deleted or its drive removed.
QString FileChooser::startFolder() const {
    const QString last = ProgramSettings(settingsName_).value(kLastFolder).toString();
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return last;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

// An empty path is a cancelled dialog; without the test it would overwrite the stored folder.
void FileChooser::remember(const QString& path) {
    if (path.isEmpty())
        return;
    ProgramSettings(settingsName_).setValue(kLastFolder, QFileInfo(path).absolutePath());
}

QString FileChooser::kept(const QString& key) const {
    return ProgramSettings(settingsName_).value(QStringLiteral("Config/") + key).toString();
}

// Stored as an absolute path, so it still names the same file when the program starts in another
// working directory. The key must not be "LastFolder", which shares this group.
void FileChooser::keep(const QString& key, const QString& path) {
    ProgramSettings(settingsName_)
        .setValue(QStringLiteral("Config/") + key, QFileInfo(path).absoluteFilePath());
}

QString FileChooser::saveFile(QWidget* parent, const QString& title, const QString& fileName,
                              const QString& filter, Existing existing) {
    const QString path = QFileDialog::getSaveFileName(
        parent, title, QDir(startFolder()).filePath(fileName), filter, nullptr,
        existing == Existing::Append ? QFileDialog::DontConfirmOverwrite : QFileDialog::Options());
    remember(path);
    return path;
}

QString FileChooser::openFile(QWidget* parent, const QString& title, const QString& filter) {
    const QString path = QFileDialog::getOpenFileName(parent, title, startFolder(), filter);
    remember(path);
    return path;
}

// Doesn't go through remember(), which would keep the parent: choosing D:/reports/may would store
// D:/reports.
QString FileChooser::openFolder(QWidget* parent, const QString& title) {
    const QString path = QFileDialog::getExistingDirectory(parent, title, startFolder());
    if (!path.isEmpty()) // the folder itself, where the next one is chosen from
        ProgramSettings(settingsName_).setValue(kLastFolder, path);
    return path;
}

QString FileChooser::shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}
