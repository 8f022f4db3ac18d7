#include "output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {
QString firstFailure;
} // namespace

namespace CliOutput {

bool write(const QByteArray& bytes) {
    errno = 0;
    const size_t n = fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    const bool ok = n == size_t(bytes.size()) && fflush(stdout) == 0 && !ferror(stdout);
    if (!ok && firstFailure.isEmpty())
        firstFailure = QString::fromLocal8Bit(errno ? strerror(errno) : "write error");
    return ok;
}

bool failed() {
    return !firstFailure.isEmpty();
}

QString failure() {
    return firstFailure;
}

} // namespace CliOutput
