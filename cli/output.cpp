#include "output.h"

#include "consoleio.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {
QString firstFailure;
} // namespace

namespace CliOutput {

namespace {
bool noted(bool ok) {
    if (!ok && firstFailure.isEmpty())
        firstFailure = QString::fromLocal8Bit(errno ? strerror(errno) : "write error");
    return ok;
}
} // namespace

bool write(const QByteArray& bytes) {
    errno = 0;
    const size_t n = fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    return noted(n == size_t(bytes.size()) && fflush(stdout) == 0 && !ferror(stdout));
}

bool write(const QString& text) {
    errno = 0;
    return noted(ConsoleIo::write(stdout, text));
}

bool failed() {
    return !firstFailure.isEmpty();
}

QString failure() {
    return firstFailure;
}

QString sentence(const QString& text) {
    const QString trimmed = text.trimmed();
    return trimmed.endsWith(u'.') || trimmed.endsWith(u'!') || trimmed.endsWith(u'?')
               ? trimmed
               : trimmed + u'.';
}

} // namespace CliOutput
