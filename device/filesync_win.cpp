#include "filesync.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <io.h>

bool syncToDisk(QFile& file, QString* why) {
    // _commit asks Windows to write the file's buffers out (FlushFileBuffers).
    if (::_commit(file.handle()) == 0)
        return true;
    if (why)
        *why = QString::fromLocal8Bit(std::strerror(errno));
    return false;
}
