#include "durablefile.h"

#include "filesync.h"

#include <QFile>
#include <QSaveFile>

namespace DurableFile {

bool appendAt(QFile& file, qint64 keep, const QByteArray& text, QString* why) {
    const auto failed = [why](const QString& reason) {
        if (why)
            *why = reason;
        return false;
    };
    if ((file.size() != keep && !file.resize(keep)) || !file.seek(keep) ||
        file.write(text) != text.size() || !file.flush()) {
        const QString reason = file.errorString();
        // Whatever part of the text went in is cut off again.
        file.resize(keep);
        return failed(reason);
    }
    // To the disk, not only to the system: the bench's power may be cut next.
    if (QString system; !syncToDisk(file, &system))
        return failed(system);
    return true;
}

bool appendLines(const QString& path, const QByteArray& text, QString* why) {
    QFile file(path);
    // Unbuffered: a part that did not go in must not follow later from a buffer.
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
        if (why)
            *why = file.errorString();
        return false;
    }
    // Only the tail is read: the last line end is within its last line.
    constexpr qint64 kPiece = 64 * 1024;
    qint64 keep = 0;
    for (qint64 end = file.size(); end > 0 && keep == 0;) {
        const qint64 from = qMax<qint64>(0, end - kPiece);
        if (!file.seek(from)) {
            if (why)
                *why = file.errorString();
            return false;
        }
        const QByteArray piece = file.read(end - from);
        if (const qsizetype at = piece.lastIndexOf('\n'); at >= 0)
            keep = from + at + 1;
        end = from;
    }
    return appendAt(file, keep, text, why);
}

bool replace(const QString& path, const QByteArray& text, QString* why) {
    QSaveFile file(path);
    // QSaveFile syncs the new file before it renames it over the old one.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        if (why)
            *why = file.errorString();
        return false;
    }
    return true;
}

} // namespace DurableFile
