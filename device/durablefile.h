// Appending to a record kept over months (the commissioning report, the
// calibration record) so that a crash or a power cut loses at most the line
// under way: whole lines in one write, after the last whole line (a torn
// line a crash left is cut off first), flushed and synced to the disk.
// Replacing a file's text goes through a new file renamed over the old one.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class QFile;

namespace DurableFile {

// Writes text after the first keep bytes of file (open for reading and
// writing, unbuffered), cutting whatever follows them; flushed and synced.
// False, with the system's reason in why, when it could not.
bool appendAt(QFile& file, qint64 keep, const QByteArray& text, QString* why);
// The same for a file of plain lines: keeps up to its last line end. The
// file (not its folder) is made when missing.
bool appendLines(const QString& path, const QByteArray& text, QString* why);
// Replaces the text of the file at path as a whole: a crash leaves the old
// text or the new one.
bool replace(const QString& path, const QByteArray& text, QString* why);

} // namespace DurableFile
