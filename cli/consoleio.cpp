#include "consoleio.h"

#ifndef Q_OS_WIN // Windows: consoleio_win.cpp

namespace ConsoleIo {

void prepare() {}

void write(FILE* stream, const QString& text) {
    fputs(text.toLocal8Bit().constData(), stream);
    fflush(stream);
}

} // namespace ConsoleIo

#endif
