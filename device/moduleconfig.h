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

// A configuration file is small: a bigger one is no configuration, and
// /dev/zero must not fill the memory.
constexpr qint64 kMaxFileBytes = 1024 * 1024;

// Why a file gives no configuration, as a code with what its message needs.
// velkor-cli words it in English, the window in its own language.
struct Refusal {
    enum class Reason {
        None,
        CannotRead,          // text: the system's reason
        TooBig,              // more than kMaxFileBytes
        NotJson,             // text: the parser's reason; line and column: where
        JsonList,            // JSON, but a list where the configuration object belongs
        NotConfiguration,    // "format" is not kFormat
        NoVersion,           // "version" is not a number
        OtherVersion,        // number: the file's version
        UnknownField,        // text: the field's name
        BadStation,          // not 1 to 247
        BadRandomId,         // not 0 to 65535
        BadBaud,             // not a rate the module runs at
        BadBaudIndex,        // not 0 to 11, or beside "baud"
        BadParity,           // not none, odd, even
        BadStopBits,         // not 1, 1.5, 2
        ChannelsNotList,     // "channels" is not a list
        BadChannel,          // an entry without "channel": 1 to 8
        ChannelTwice,        // channel
        UnknownChannelField, // channel; text: the field's name
        BadOffset,           // channel
        BadType,             // channel
    };
    Reason reason = Reason::None;
    QString text;
    double number = 0;
    int channel = 0; // 1 to 8
    int line = 0;    // 1-based, where the parser stopped
    int column = 0;
};

// The registers a file names, or nothing with the reason in why (which may
// be null).
std::optional<RegisterMap> fromJson(const QJsonObject& file, Refusal* why);

// What reading a configuration file gave: the registers, or why not.
struct FileRead {
    std::optional<RegisterMap> registers;
    Refusal refusal; // when there are no registers
};
FileRead readFile(const QString& path);

// Writes text to path. A file, or a new one, is replaced only once the new
// text is whole; a FIFO or a device (or a link to one) is written in place:
// replacing it with a file would leave its reader waiting, or remove a
// device. False with the system's reason in error.
bool writeFile(const QString& path, const QByteArray& text, QString* error);

} // namespace ModuleConfig
