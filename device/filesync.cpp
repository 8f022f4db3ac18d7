/*
 * Has the system write a file to disk; QFile's own buffer must be flushed beforehand.
 */
#include "filesync.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <unistd.h>

bool syncToDisk(QFile& file, QString* why) {
    if (::fsync(file.handle()) == 0)
        return true;
    if (why)
        *why = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}
