#include "portlink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <unistd.h>

bool PortLink::claim(const QString& folder, int number, const QString& device, QString* error) {
    release();
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("cannot create the ports folder %1").arg(folder);
        return false;
    }
    const QString path = QDir(folder).filePath(QStringLiteral("COM%1").arg(number));
    const QFileInfo existing(path);
    if (existing.isSymLink()) {
        const QString target = existing.symLinkTarget();
        // A run killed without cleaning up leaves its link behind, and the
        // kernel hands its terminal number to the next one: a link to the
        // terminal this run has just opened is that stale link.
        const bool ours =
            QFileInfo(target).canonicalFilePath() == QFileInfo(device).canonicalFilePath();
        if (existing.exists() && !ours) {
            *error = QStringLiteral("%1 already points at %2, which exists; remove the link or "
                                    "choose another --port")
                         .arg(path, target);
            return false;
        }
        // Dangling, or ours: left by a run that could not clean up.
        if (!QFile::remove(path)) {
            *error = QStringLiteral("cannot remove the stale link %1").arg(path);
            return false;
        }
    } else if (existing.exists()) {
        *error = QStringLiteral("%1 exists and is not a link; remove it or choose another --port")
                     .arg(path);
        return false;
    }
    // symlink() rather than QFile::link(): it fails if another run took the
    // name in the meantime, instead of quietly pointing elsewhere.
    if (::symlink(QFile::encodeName(device).constData(), QFile::encodeName(path).constData()) !=
        0) {
        *error = QStringLiteral("cannot create %1: %2")
                     .arg(path, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    path_ = path;
    device_ = device;
    return true;
}

void PortLink::release() {
    if (path_.isEmpty())
        return;
    const QFileInfo link(path_);
    if (link.isSymLink() && link.symLinkTarget() == device_)
        QFile::remove(path_);
    path_.clear();
    device_.clear();
}
