/*
 * Both write overloads clear errno, send their data to stdout and pass the outcome through
 * noted(), which keeps the first failure's reason in one process-wide string. failed() and
 * failure() read that string and nothing here clears it, so one failed write marks the rest of the
 * run. json() is recorded the same way through the byte overload, while error() goes to stderr
 * unrecorded.
 */
#include "output.h"

#include "consoleio.h"
#include "modulecodes.h"
#include "moduleregisters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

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
    // stdout may be buffered, so fwrite can accept every byte and the full disk shows up only in
    // fflush.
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

bool json(const QJsonValue& value) {
    const QJsonDocument doc =
        value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    return write(doc.toJson(QJsonDocument::Indented));
}

void error(const QString& text) {
    ConsoleIo::write(stderr, QStringLiteral("velkor-cli: %1\n").arg(text));
}

QString temperatureText(quint16 word) {
    const qint16 v = ModuleCodes::signedValue(word);
    return v == ModuleRegisters::kErrorValue ? QStringLiteral("error") : ModuleCodes::tenthsText(v);
}

QJsonValue temperatureJson(quint16 word) {
    const qint16 v = ModuleCodes::signedValue(word);
    return v == ModuleRegisters::kErrorValue ? QJsonValue() : QJsonValue(v / 10.0);
}

} // namespace CliOutput
