/*
 * Asks yes-or-no questions on every platform and, outside Windows, writes text in the locale's
 * encoding, reporting success only after a flush.
 */
#include "consoleio.h"

#include <QTextStream>

namespace ConsoleIo {

bool askYesNo(const QString& question) {
    write(stderr, question + QStringLiteral(" [y/N] "));
    QTextStream in(stdin);
    // End of input gives an empty answer, which counts as no; " YES " counts as yes.
    const QString answer = in.readLine().trimmed().toLower();
    return answer == QLatin1String("y") || answer == QLatin1String("yes");
}

} // namespace ConsoleIo

#ifndef Q_OS_WIN // Windows: consoleio_win.cpp

namespace ConsoleIo {

void prepare() {}

bool write(FILE* stream, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    const size_t n = fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    return n == size_t(bytes.size()) && fflush(stream) == 0 && !ferror(stream);
}

} // namespace ConsoleIo

#endif
