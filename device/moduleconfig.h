// A module's configuration as register values, and its JSON file form.
//
// The file (version 1):
//   {
//     "format": "velkor-module-configuration",
//     "version": 1,
//     "station": 1,                 // 1 to 247
//     "randomId": 4660,             // what the module reported; never written
//     "baud": 9600,                 // a rate of the module's list
//     "parity": "none",             // none, odd, even
//     "stopBits": "1",              // "1", "1.5", "2"
//     "channels": [                 // CH1 to CH8, each entry optional
//       {"channel": 1, "offset": 0.5, "type": "PT100"}, ...
//     ]
//   }
// Every field but format and version may be left out: applying such a file
// leaves the registers it does not name alone. A register holding a value
// that has no name (a rate index without a rate, a type code other than 0
// and 1) is written as its number, under "baudIndex" for the rate. The
// random ID tells two dumped modules apart; applying a file never writes it.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QtGlobal>

#include <optional>

// Register address -> value, in address order.
using RegisterMap = QMap<quint16, quint16>;

namespace ModuleConfig {

constexpr int kVersion = 1;
extern const QString kFormat;

// The registers a configuration holds, in the order they are safe to write:
// channels first, then the station address, then the line settings, which
// take effect at the next restart.
QList<quint16> writeOrder();
bool isLineSetting(quint16 address);
// Every register a configuration read takes, in the order rows are shown:
// station, random ID, line settings, then per channel its type and offset.
QList<quint16> shownOrder();

// One register of two configurations side by side, as the window's 配置
// dialog and velkor-cli diff show it. A side that does not name the
// register shows an empty text.
struct Row {
    quint16 address = 0;
    QString left;
    QString right;
    bool differs = false;
};
// Rows for every register either side names, in shownOrder.
QList<Row> compare(const RegisterMap& left, const RegisterMap& right);
// "CH3 offset\t0.5\t0": the label, the two values, tab-separated.
QString rowText(const Row& row);

// "CH3 offset", "station", "baud" ...
QString label(quint16 address);
// The value as people and files name it: "1.5", "PT1000", "9600", "none".
QString valueText(quint16 address, quint16 value);

QJsonObject toJson(const RegisterMap& registers);
// The file's text: the fields in the order above, a channel to a line, so
// that two files compare well with diff.
QByteArray toText(const RegisterMap& registers);
// The registers a file names, or nothing with the reason in error.
std::optional<RegisterMap> fromJson(const QJsonObject& file, QString* error);

// A configuration file is small: a bigger one is no configuration, and
// /dev/zero must not fill the memory.
constexpr qint64 kMaxFileBytes = 1024 * 1024;

// What reading a configuration file gave: the registers, or why not.
struct FileRead {
    enum class Problem {
        None,
        CannotRead, // detail: the system's reason
        TooBig,     // more than kMaxFileBytes
        NotJson,    // detail: the parser's reason
        JsonList,   // JSON, but a list where the configuration object belongs
        Content,    // detail: fromJson's reason
    };
    std::optional<RegisterMap> registers;
    Problem problem = Problem::None;
    QString detail;
    // What went wrong with the file at path, as velkor-cli says it
    // ("cannot read PATH: ...", "PATH: not JSON (...)"), without a full stop.
    QString message(const QString& path) const;
};
FileRead readFile(const QString& path);

// Writes text to path. A file, or a new one, is replaced only once the new
// text is whole; a FIFO or a device (or a link to one) is written in place:
// replacing it with a file would leave its reader waiting, or remove a
// device. False with the system's reason in error.
bool writeFile(const QString& path, const QByteArray& text, QString* error);

} // namespace ModuleConfig
