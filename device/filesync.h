// Takes what was written to a file to the disk itself, not only to the
// system's cache: a bench's power may be cut right after. POSIX fsync in
// filesync.cpp, the C runtime's _commit in filesync_win.cpp.
#pragma once

#include <QString>

class QFile;

// False, with the system's reason in why, when the file could not be synced.
bool syncToDisk(QFile& file, QString* why);
