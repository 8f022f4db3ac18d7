// Standard output of velkor-cli, checked: data that cannot be written (a
// full disk, a closed pipe) is an error, never lost in silence.
#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

namespace CliOutput {

// Writes and flushes; false when not every byte went out. The first
// failure is remembered with its reason.
bool write(const QByteArray& bytes);
// Text as the terminal shows it (see consoleio.h for Windows).
bool write(const QString& text);
bool failed();
// "No space left on device" ...
QString failure();

// Text as one sentence: a full stop at its end, unless it has one already,
// as a reason from the system often does ("Access is denied.").
QString sentence(const QString& text);

// A JSON object or list on standard output, indented.
bool json(const QJsonValue& value);
// "velkor-cli: text" on standard error.
void error(const QString& text);

// A temperature register as velkor-cli shows it: degrees, or "error" (null
// in JSON) for the value a broken sensor reads.
QString temperatureText(quint16 word);
QJsonValue temperatureJson(quint16 word);

} // namespace CliOutput
