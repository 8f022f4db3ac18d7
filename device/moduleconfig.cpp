/*
 * Turns a map of register values into display rows and into a JSON file, and reads such a file
 * back. Writing goes from toJson through toText to writeFile; reading goes from readFile through
 * fromJson, which checks each field before it stores a register. A register absent from the map
 * stays absent on every path, which is different from a register holding 0. A file is taken whole
 * or refused: the first problem found ends the reading, and a Refusal carries the reason.
 */
#include "moduleconfig.h"

#include "modulecodes.h"
#include "moduleregisters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cmath>
#include <tuple>

using namespace ModuleRegisters;

namespace ModuleConfig {

// The extern declaration in the header gives this const external linkage; without it each source
// file would need its own copy.
const QString kFormat = QStringLiteral("velkor-module-configuration");

namespace {

bool isOffset(quint16 a) {
    return a >= kOffsetCH1 && a < kOffsetCH1 + kChannels;
}

bool isType(quint16 a) {
    return a >= kSensorTypeCH1 && a < kSensorTypeCH1 + kChannels;
}

// A named value, or the bare number when the code has no name.
QJsonValue named(const QString& name, quint16 value) {
    return name.isEmpty() ? QJsonValue(int(value)) : QJsonValue(name);
}

// A code given by name or as a number within 0..max.
std::optional<quint16> code(const QJsonValue& value, const std::optional<int>& byName, int max) {
    if (value.isString())
        return byName ? std::optional<quint16>(quint16(*byName)) : std::nullopt;
    if (value.isDouble()) {
        const double d = value.toDouble();
        if (d >= 0 && d <= max && d == std::floor(d))
            return quint16(d);
    }
    return std::nullopt;
}

} // namespace

// The random ID is left out on purpose of this list, so code that walks it to apply a
// configuration does not write that register.
QList<quint16> writeOrder() {
    QList<quint16> order;
    for (int i = 0; i < kChannels; ++i)
        order << quint16(kSensorTypeCH1 + i);
    for (int i = 0; i < kChannels; ++i)
        order << quint16(kOffsetCH1 + i);
    order << kStationAddress << kStopBits << kParity << kBaudIndex;
    return order;
}

bool isLineSetting(quint16 address) {
    return address == kBaudIndex || address == kParity || address == kStopBits;
}

QList<quint16> shownOrder() {
    QList<quint16> order{kStationAddress, kRandomId, kBaudIndex, kParity, kStopBits};
    for (int i = 0; i < kChannels; ++i)
        order << quint16(kSensorTypeCH1 + i) << quint16(kOffsetCH1 + i);
    return order;
}

QList<Row> compare(const RegisterMap& left, const RegisterMap& right) {
    QList<Row> rows;
    for (const quint16 a : shownOrder()) {
        if (!left.contains(a) && !right.contains(a))
            continue;
        Row row;
        row.address = a;
        row.left = left.contains(a) ? valueText(a, left[a]) : QString();
        row.right = right.contains(a) ? valueText(a, right[a]) : QString();
        // value() gives 0 for a missing register, so comparing values alone would call a register
        // holding 0 equal to one the other side does not name. The contains() test tells them
        // apart. Raw values are compared, not their texts.
        row.differs = left.contains(a) != right.contains(a) || left.value(a) != right.value(a);
        rows << row;
    }
    return rows;
}

QString rowText(const Row& row) {
    return label(row.address) + u'\t' + row.left + u'\t' + row.right;
}

QString label(quint16 address) {
    // Channel registers lie in a row, so the distance from CH1 gives the number: 0x01F6 - 0x01F4 +
    // 1 is 3, "CH3 offset".
    if (isOffset(address))
        return QStringLiteral("CH%1 offset").arg(address - kOffsetCH1 + 1);
    if (isType(address))
        return QStringLiteral("CH%1 type").arg(address - kSensorTypeCH1 + 1);
    switch (address) {
    case kStationAddress:
        return QStringLiteral("station");
    case kRandomId:
        return QStringLiteral("random ID");
    case kBaudIndex:
        return QStringLiteral("baud");
    case kParity:
        return QStringLiteral("parity");
    case kStopBits:
        return QStringLiteral("stop bits");
    default:
        return QStringLiteral("register 0x%1").arg(address, 4, 16, QLatin1Char('0'));
    }
}

QString valueText(quint16 address, quint16 value) {
    QString name;
    // Offsets, the station and the random ID return early because every value of theirs has a
    // text. An offset register of 0xFFFB is read as -5 and shown as "-0.5".
    if (isOffset(address))
        return ModuleCodes::tenthsText(ModuleCodes::signedValue(value));
    if (address == kStationAddress || address == kRandomId)
        return QString::number(value);
    if (isType(address))
        name = ModuleCodes::sensorTypeName(value);
    else if (address == kBaudIndex)
        name = ModuleCodes::rateOfIndex(value) ? QString::number(ModuleCodes::rateOfIndex(value))
                                               : QString();
    else if (address == kParity)
        name = ModuleCodes::parityName(value);
    else if (address == kStopBits)
        name = ModuleCodes::stopBitsName(value);
    // Reached with an empty name for a code outside its table, and for an address none of the
    // branches knows. Rate index 1 names no rate, so it is shown as "code 1" and not as "0".
    return name.isEmpty() ? QStringLiteral("code %1").arg(value) : name;
}

QJsonObject toJson(const RegisterMap& r) {
    QJsonObject file;
    file[QStringLiteral("format")] = kFormat;
    file[QStringLiteral("version")] = kVersion;
    if (r.contains(kStationAddress))
        file[QStringLiteral("station")] = int(r[kStationAddress]);
    if (r.contains(kRandomId))
        file[QStringLiteral("randomId")] = int(r[kRandomId]);
    if (r.contains(kBaudIndex)) {
        // 43000 is refused as "baud" when read back: its code stays a code,
        // so that the file reads back as it was written.
        if (const qint32 rate = ModuleCodes::rateOfIndex(r[kBaudIndex]);
            rate && rate != ModuleCodes::kUnusableRate)
            file[QStringLiteral("baud")] = rate;
        else
            file[QStringLiteral("baudIndex")] = int(r[kBaudIndex]);
    }
    if (r.contains(kParity))
        file[QStringLiteral("parity")] = named(ModuleCodes::parityName(r[kParity]), r[kParity]);
    if (r.contains(kStopBits))
        file[QStringLiteral("stopBits")] =
            named(ModuleCodes::stopBitsName(r[kStopBits]), r[kStopBits]);
    QJsonArray channels;
    for (int i = 0; i < kChannels; ++i) {
        const quint16 offset = quint16(kOffsetCH1 + i);
        const quint16 type = quint16(kSensorTypeCH1 + i);
        // A channel with neither register gets no entry, so the list may skip numbers; the
        // "channel" field, not the position in the list, says which channel an entry means.
        if (!r.contains(offset) && !r.contains(type))
            continue;
        QJsonObject channel;
        channel[QStringLiteral("channel")] = i + 1;
        if (r.contains(offset))
            channel[QStringLiteral("offset")] = ModuleCodes::signedValue(r[offset]) / 10.0;
        if (r.contains(type))
            channel[QStringLiteral("type")] = named(ModuleCodes::sensorTypeName(r[type]), r[type]);
        channels.append(channel);
    }
    if (!channels.isEmpty())
        file[QStringLiteral("channels")] = channels;
    return file;
}

// The text is put together by hand because QJsonObject keeps its keys sorted by name, which would
// lose the field order the header promises. Only values pass through QJsonDocument, which takes
// care of quoting and number format.
QByteArray toText(const RegisterMap& registers) {
    const QJsonObject file = toJson(registers);
    // One value as JSON text: the compact form of a one-element list, unwrapped.
    const auto text = [](const QJsonValue& value) {
        const QByteArray list = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        // Drops the brackets: [9600] has six bytes, and the four from position 1 are 9600.
        return list.mid(1, list.size() - 2);
    };
    QByteArrayList lines;
    // These keys have to match the ones toJson sets. A field added there but not here would be
    // left out of the file without any error.
    for (const char* key :
         {"format", "version", "station", "randomId", "baud", "baudIndex", "parity", "stopBits"}) {
        const QJsonValue value = file.value(QLatin1String(key));
        if (!value.isUndefined())
            lines << "  \"" + QByteArray(key) + "\": " + text(value);
    }
    if (file.contains(QStringLiteral("channels"))) {
        QByteArrayList channels;
        for (const QJsonValue& entry : file.value(QStringLiteral("channels")).toArray()) {
            const QJsonObject channel = entry.toObject();
            QByteArrayList fields;
            for (const char* key : {"channel", "offset", "type"}) {
                const QJsonValue value = channel.value(QLatin1String(key));
                if (!value.isUndefined())
                    fields << "\"" + QByteArray(key) + "\": " + text(value);
            }
            channels << "    {" + fields.join(", ") + "}";
        }
        lines << "  \"channels\": [\n" + channels.join(",\n") + "\n  ]";
    }
    return "{\n" + lines.join(",\n") + "\n}\n";
}

std::optional<RegisterMap> fromJson(const QJsonObject& file, Refusal* why) {
    using Reason = Refusal::Reason;
    // Clears all of why before filling it, so nothing from an earlier refusal remains. Returning
    // nullopt also drops the registers gathered so far.
    const auto refuse = [why](Reason reason, int channel = 0,
                              const QString& text = {}) -> std::optional<RegisterMap> {
        if (why) {
            *why = Refusal{};
            why->reason = reason;
            why->channel = channel;
            why->text = text;
        }
        return std::nullopt;
    };
    if (file.value(QStringLiteral("format")).toString() != kFormat)
        return refuse(Reason::NotConfiguration);
    const QJsonValue version = file.value(QStringLiteral("version"));
    if (!version.isDouble())
        return refuse(Reason::NoVersion);
    // The version is judged before the field names, so a file of another version is reported as
    // that and not as one with an unknown field. The number is set after refuse(), which would
    // otherwise reset it.
    if (version.toDouble() != kVersion) {
        refuse(Reason::OtherVersion);
        if (why)
            why->number = version.toDouble();
        return std::nullopt;
    }
    static const QStringList known = {
        QStringLiteral("format"),   QStringLiteral("version"),  QStringLiteral("station"),
        QStringLiteral("randomId"), QStringLiteral("baud"),     QStringLiteral("baudIndex"),
        QStringLiteral("parity"),   QStringLiteral("stopBits"), QStringLiteral("channels")};
    // A misspelt field must not pass: its register would be missing from the result, and the
    // caller could not tell that from a field left out on purpose.
    for (const QString& key : file.keys()) {
        if (!known.contains(key))
            return refuse(Reason::UnknownField, 0, key);
    }

    RegisterMap r;
    if (file.contains(QStringLiteral("station"))) {
        const auto n = code(file.value(QStringLiteral("station")), std::nullopt, kMaxStation);
        // code() checks the upper limit and wholeness but lets 0 through, so the lower limit is
        // tested here.
        if (!n || *n < kMinStation)
            return refuse(Reason::BadStation);
        r[kStationAddress] = *n;
    }
    if (file.contains(QStringLiteral("randomId"))) {
        const auto n = code(file.value(QStringLiteral("randomId")), std::nullopt, 65535);
        if (!n)
            return refuse(Reason::BadRandomId);
        r[kRandomId] = *n;
    }
    if (file.contains(QStringLiteral("baud"))) {
        const QJsonValue v = file.value(QStringLiteral("baud"));
        // A whole number within an int before it becomes one: a cast of a
        // larger one is undefined, and 19200.99 is no rate.
        const double d = v.toDouble();
        const bool whole = v.isDouble() && d >= 1 && d <= 10'000'000 && d == std::floor(d);
        const int index = whole ? ModuleCodes::indexOfRate(qint32(d)) : -1;
        // 43000 has a position in the rate list, 8, so the lookup finds it and it needs a test of
        // its own. The same register value is still accepted as "baudIndex": 8.
        if (index < 0 || v.toDouble() == ModuleCodes::kUnusableRate)
            return refuse(Reason::BadBaud);
        r[kBaudIndex] = quint16(index);
    }
    if (file.contains(QStringLiteral("baudIndex"))) {
        const auto n = code(file.value(QStringLiteral("baudIndex")), std::nullopt,
                            ModuleCodes::kRateCount - 1);
        // "baud" has been handled by now, so a baud register already in the map means the file
        // gives both fields. That is refused even if they agree. This check depends on the order
        // of the two blocks.
        if (!n || r.contains(kBaudIndex))
            return refuse(Reason::BadBaudIndex);
        r[kBaudIndex] = *n;
    }
    if (file.contains(QStringLiteral("parity"))) {
        const QJsonValue v = file.value(QStringLiteral("parity"));
        // Unlike stop bits below, a number here is the register code: 2 means even, just as "even"
        // does.
        const auto n = code(v, ModuleCodes::parityCode(v.toString()), 2);
        if (!n)
            return refuse(Reason::BadParity);
        r[kParity] = *n;
    }
    if (file.contains(QStringLiteral("stopBits"))) {
        const QJsonValue v = file.value(QStringLiteral("stopBits"));
        // A number is a count of stop bits, as the text is, never a register code.
        std::optional<int> n;
        if (v.isString())
            n = ModuleCodes::stopBitsCode(v.toString());
        else if (v.isDouble())
            n = v.toDouble() == 1 ? 0 : v.toDouble() == 1.5 ? 1 : v.toDouble() == 2 ? 2 : -1;
        if (!n || *n < 0)
            return refuse(Reason::BadStopBits);
        r[kStopBits] = quint16(*n);
    }
    const QJsonValue channels = file.value(QStringLiteral("channels"));
    // A missing list is fine and makes the loop below run zero times, while a null is not
    // undefined and is refused.
    if (!channels.isUndefined() && !channels.isArray())
        return refuse(Reason::ChannelsNotList);
    QList<int> seen;
    for (const QJsonValue& entry : channels.toArray()) {
        // An entry that is no object becomes an empty one here, has no "channel" and is refused as
        // BadChannel.
        const QJsonObject channel = entry.toObject();
        const QJsonValue number = channel.value(QStringLiteral("channel"));
        const double n = number.toDouble();
        // The range is tested on the double, before the cast to int below. BadChannel carries no
        // channel number, since there is no valid one to report.
        if (!number.isDouble() || n < 1 || n > kChannels || n != std::floor(n))
            return refuse(Reason::BadChannel);
        const int i = int(n) - 1;
        // Without this test a second entry for the same channel would silently overwrite the
        // registers of the first.
        if (seen.contains(i))
            return refuse(Reason::ChannelTwice, i + 1);
        seen.append(i);
        for (const QString& key : channel.keys()) {
            if (key != QLatin1String("channel") && key != QLatin1String("offset") &&
                key != QLatin1String("type"))
                return refuse(Reason::UnknownChannelField, i + 1, key);
        }
        if (channel.contains(QStringLiteral("offset"))) {
            const QJsonValue v = channel.value(QStringLiteral("offset"));
            // The number goes through text so that file and operator entries share one rounding
            // and range rule; 17 significant digits are enough to get the same double back. -0.5
            // becomes -5 tenths and is stored below as 65531, the same 16 bits unsigned.
            const auto tenths =
                v.isDouble() ? ModuleCodes::offsetTenths(QString::number(v.toDouble(), 'g', 17))
                             : std::nullopt;
            if (!tenths)
                return refuse(Reason::BadOffset, i + 1);
            r[quint16(kOffsetCH1 + i)] = quint16(*tenths);
        }
        if (channel.contains(QStringLiteral("type"))) {
            const QJsonValue v = channel.value(QStringLiteral("type"));
            const auto type = code(v, ModuleCodes::sensorTypeCode(v.toString()), 1);
            if (!type)
                return refuse(Reason::BadType, i + 1);
            r[quint16(kSensorTypeCH1 + i)] = *type;
        }
    }
    return r;
}

namespace {

// Line and column, from 1, of a byte offset into text.
std::pair<int, int> placeOf(const QByteArray& text, qsizetype offset) {
    const QByteArray before = text.left(offset);
    const qsizetype lineStart = before.lastIndexOf('\n') + 1;
    return {int(before.count('\n')) + 1, int(QString::fromUtf8(before.mid(lineStart)).size()) + 1};
}

} // namespace

FileRead readFile(const QString& path) {
    using Reason = Refusal::Reason;
    FileRead result;
    // Fills result in place and returns a copy of it. The JSON error case below relies on this: it
    // ignores the copy and adds line and column to result.
    const auto fail = [&result](Reason reason, const QString& text = {}) {
        result.refusal.reason = reason;
        result.refusal.text = text;
        return result;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(Reason::CannotRead, file.errorString());
    // Read in pieces up to one byte past the cap: a FIFO or a device says
    // nothing of its size beforehand.
    QByteArray data;
    while (data.size() <= kMaxFileBytes) {
        // Asks for at least one byte each time and for no more than brings the total to one past
        // the cap. A file of exactly 1048576 bytes therefore passes, and the extra byte is what
        // shows that there is more.
        const QByteArray chunk = file.read(kMaxFileBytes + 1 - data.size());
        if (chunk.isEmpty())
            break;
        data += chunk;
    }
    // An empty chunk means either the end or a failed read. Without this test, data cut short by
    // an error would go on to the parser.
    if (file.error() != QFileDevice::NoError)
        return fail(Reason::CannotRead, file.errorString());
    if (data.size() > kMaxFileBytes)
        return fail(Reason::TooBig);
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &parseError);
    // A list has to be caught first: it is valid JSON but no object, so the next branch would
    // report a syntax error that the parser never found.
    if (doc.isArray())
        return fail(Reason::JsonList);
    if (!doc.isObject()) {
        fail(Reason::NotJson, parseError.errorString());
        std::tie(result.refusal.line, result.refusal.column) = placeOf(data, parseError.offset);
        return result;
    }
    // On success fromJson does not touch the refusal, so its reason stays None.
    result.registers = fromJson(doc.object(), &result.refusal);
    return result;
}

// error is written through without a null test, so callers must pass a valid pointer.
bool writeFile(const QString& path, const QByteArray& text, QString* error) {
    const QFileInfo info(path);
    // A directory also takes this branch; opening it for writing fails, and the system's reason is
    // returned.
    if (info.exists() && !info.isFile()) {
        QFile file(path);
        // QFile buffers its writes, so flush() is needed to learn of a failure before true is
        // returned. A short write counts as a failure too.
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.flush()) {
            *error = file.errorString();
            return false;
        }
        return true;
    }
    QSaveFile file(path);
    // QSaveFile writes to a temporary file, and commit() puts it in place of the target. If any
    // step fails, commit() has not succeeded and the existing file keeps its old content.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace ModuleConfig
