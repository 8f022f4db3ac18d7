#include "commissionplan.h"

#include "durablefile.h"
#include "modulecodes.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>

using namespace ModuleRegisters;

namespace Commission {

namespace {

// One CSV record: a line, or more where a quoted field holds line breaks.
struct Record {
    int line = 0;     // where the record starts; a quoted line break spans lines
    qsizetype at = 0; // the byte it starts at
    QStringList fields;
    bool utf8 = true; // every field is UTF-8 text
};

// CSV as it comes from a file: the records that are whole, and the last one
// when the text ends within it.
struct Csv {
    QList<Record> records;      // ended by a line break; blank ones left out
    std::optional<Record> tail; // a last record the text ends in, not blank
    int openQuoteLine = 0;      // a quoted field starting there runs to the end of the text
    qsizetype end = 0;          // bytes up to the last line break outside quotes
    int textAfterQuoteLine = 0; // text after a closing quote there, in field textAfterQuoteField
    int textAfterQuoteField = 0;
};

const QByteArray kBom = QByteArrayLiteral("\xEF\xBB\xBF");

// Decodes strictly: Stateless makes a sequence cut off at the end of bytes an error instead of
// state held for a next call, and ConvertInitialBom keeps a byte order mark at the start of a
// field as a character, since splitCsv has already skipped the file's own.
std::optional<QString> utf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    const QString text = decoder.decode(bytes);
    // Can be asked only now: the decoding runs when decode's result is turned into the QString
    // above.
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// An empty line counts too, as splitCsv gives it one empty field.
bool blank(const QStringList& fields) {
    for (const QString& field : fields) {
        if (!field.trimmed().isEmpty())
            return false;
    }
    return true;
}

// Splits text into records. A blank before an opening quote or after a
// closing one is left out (a hand-written "11, \"pump, A\""); a quote within
// an unquoted field is taken as it is.
Csv splitCsv(const QByteArray& text, char separator = ',', qsizetype from = -1, int firstLine = 1) {
    Csv out;
    const qsizetype n = text.size();
    qsizetype i = from >= 0 ? from : text.startsWith(kBom) ? kBom.size() : 0;
    out.end = i;
    int line = firstLine;
    const auto lineEndAt = [&text, n](qsizetype at) {
        return text[at] == '\n' || (text[at] == '\r' && at + 1 < n && text[at + 1] == '\n');
    };
    const auto blanksFrom = [&text, n](qsizetype at) {
        while (at < n && (text[at] == ' ' || text[at] == '\t'))
            ++at;
        return at;
    };
    while (i < n) {
        Record record;
        record.line = line;
        record.at = i;
        QByteArrayList fields;
        bool ended = false;
        for (;;) {
            QByteArray field;
            if (const qsizetype quote = blanksFrom(i); quote < n && text[quote] == '"') {
                const int quoteLine = line;
                i = quote + 1;
                bool closed = false;
                while (i < n) {
                    const char c = text[i++];
                    if (c == '"') {
                        if (i < n && text[i] == '"') {
                            field += '"';
                            ++i;
                            continue;
                        }
                        closed = true;
                        break;
                    }
                    if (c == '\n')
                        ++line;
                    field += c;
                }
                if (!closed) {
                    out.openQuoteLine = quoteLine;
                    return out;
                }
                i = blanksFrom(i);
                if (i < n && text[i] != separator && !lineEndAt(i)) {
                    out.textAfterQuoteLine = line;
                    out.textAfterQuoteField = int(fields.size()) + 1;
                    return out;
                }
            } else {
                while (i < n && text[i] != separator && !lineEndAt(i))
                    field += text[i++];
            }
            fields << field;
            if (i >= n)
                break;
            if (text[i] == separator) {
                ++i;
                continue;
            }
            i += text[i] == '\r' ? 2 : 1;
            ++line;
            ended = true;
            break;
        }
        for (const QByteArray& field : fields) {
            const auto decoded = utf8(field);
            record.utf8 = record.utf8 && decoded;
            record.fields << decoded.value_or(QString());
        }
        if (ended)
            out.end = i;
        if (blank(record.fields) && record.utf8)
            continue;
        if (ended)
            out.records << record;
        else
            out.tail = record;
    }
    return out;
}

Refusal refusal(Refusal::Reason reason, int line = 0) {
    Refusal r;
    r.reason = reason;
    r.line = line;
    return r;
}

// The file's bytes, at most cap of them; nothing, with the reason in why
// (tooBig when there are more), otherwise.
std::optional<QByteArray> readCapped(QFile& file, qint64 cap, Refusal::Reason tooBig,
                                     Refusal* why) {
    // In pieces up to one byte past the cap: a FIFO or a device says nothing
    // of its size beforehand.
    constexpr qint64 kPiece = 64 * 1024;
    QByteArray data;
    while (data.size() <= cap) {
        const QByteArray chunk = file.read(qMin(kPiece, cap + 1 - data.size()));
        if (chunk.isEmpty())
            break;
        data += chunk;
    }
    if (file.error() != QFileDevice::NoError) {
        *why = refusal(Refusal::Reason::CannotRead);
        why->text = file.errorString();
        return std::nullopt;
    }
    if (data.size() > cap) {
        *why = refusal(tooBig);
        why->number = int(cap >> 20);
        return std::nullopt;
    }
    return data;
}

// The station of a cell; nothing, with the reason in why (its line left to
// the caller), otherwise.
std::optional<quint8> stationOf(const QString& cell, Refusal* why) {
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    if (!digits.match(cell).hasMatch()) {
        *why = refusal(cell.isEmpty() ? Refusal::Reason::NoStation : Refusal::Reason::BadStation);
        why->text = cell;
        return std::nullopt;
    }
    bool ok = false;
    const int n = cell.toInt(&ok);
    if (!ok || n < kMinStation || n > kMaxStation) {
        *why = refusal(Refusal::Reason::StationOutside);
        why->text = cell;
        return std::nullopt;
    }
    return quint8(n);
}

// The plan's columns.
enum class Kind { Station, Tag, Baud, Parity, StopBits, Type, Offset };

// Ties a column's name to the way its cells are read (kind) and the register the value goes to
// (address).
struct Column {
    QString name;
    Kind kind = Kind::Tag;
    quint16 address = 0; // the register an override column sets
};

// One static list, returned by reference: parsePlan takes begin and end from separate calls, and
// they must belong to the same container.
const QList<Column>& planColumns() {
    static const QList<Column> columns = [] {
        QList<Column> list{{QStringLiteral("station"), Kind::Station, kStationAddress},
                           {QStringLiteral("tag"), Kind::Tag, 0},
                           {QStringLiteral("baud"), Kind::Baud, kBaudIndex},
                           {QStringLiteral("parity"), Kind::Parity, kParity},
                           {QStringLiteral("stopBits"), Kind::StopBits, kStopBits}};
        // Column names count from 1, registers from 0: ch1Type goes to kSensorTypeCH1 itself,
        // ch3Type to kSensorTypeCH1 + 2.
        for (int i = 0; i < kChannels; ++i) {
            list.append(
                {QStringLiteral("ch%1Type").arg(i + 1), Kind::Type, quint16(kSensorTypeCH1 + i)});
            list.append(
                {QStringLiteral("ch%1Offset").arg(i + 1), Kind::Offset, quint16(kOffsetCH1 + i)});
        }
        return list;
    }();
    return columns;
}

// Degrees as a plain decimal (no exponent, no decimal comma), in tenths by
// the rule every offset entry follows: finer values rounded half to even,
// as velkor-cli set and the configuration files take them.
std::optional<qint16> offsetOf(const QString& cell) {
    static const QRegularExpression number(QStringLiteral(R"(^[+-]?(\d*)(?:\.(\d+))?$)"));
    const QRegularExpressionMatch m = number.match(cell);
    if (!m.hasMatch() || (m.captured(1).isEmpty() && m.captured(2).isEmpty()))
        return std::nullopt;
    return ModuleCodes::offsetTenths(cell);
}

// The register value of an override cell, or the reason it names none (its
// line left to the caller).
std::optional<quint16> overrideOf(const Column& column, const QString& cell, Refusal* why) {
    using Reason = Refusal::Reason;
    std::optional<int> code;
    Reason reason = Reason::None;
    switch (column.kind) {
    case Kind::Baud: {
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
        if (digits.match(cell).hasMatch() && ModuleCodes::settableRates().contains(cell.toInt()))
            code = ModuleCodes::indexOfRate(cell.toInt());
        reason = Reason::BadBaud;
        break;
    }
    case Kind::Parity:
        code = ModuleCodes::parityCode(cell);
        reason = Reason::BadParity;
        break;
    case Kind::StopBits:
        code = ModuleCodes::stopBitsCode(cell);
        reason = Reason::BadStopBits;
        break;
    case Kind::Type:
        code = ModuleCodes::sensorTypeCode(cell);
        reason = Reason::BadType;
        break;
    case Kind::Offset:
        if (const auto tenths = offsetOf(cell))
            code = quint16(*tenths);
        reason = Reason::BadOffset;
        break;
    case Kind::Station:
    case Kind::Tag:
        break;
    }
    if (!code) {
        *why = refusal(reason);
        why->name = column.name;
        why->text = cell;
        return std::nullopt;
    }
    return quint16(*code);
}

const QStringList& reportColumns() {
    static const QStringList columns = [] {
        QStringList list{
            QStringLiteral("time"),   QStringLiteral("station"), QStringLiteral("tag"),
            QStringLiteral("result"), QStringLiteral("reason"),  QStringLiteral("randomId"),
            QStringLiteral("baud"),   QStringLiteral("parity"),  QStringLiteral("stopBits")};
        for (int i = 1; i <= kChannels; ++i)
            list << QStringLiteral("ch%1").arg(i);
        list << QStringLiteral("warnings") << QStringLiteral("serial");
        return list;
    }();
    return columns;
}

// The columns of a report written before modules had a scanned serial.
const QStringList& columnsWithoutSerial() {
    static const QStringList columns = reportColumns().mid(0, reportColumns().size() - 1);
    return columns;
}

constexpr int kStationField = 1;
constexpr int kResultField = 3;
constexpr int kRandomIdField = 5;
constexpr int kBaudField = 6;
constexpr int kParityField = 7;
constexpr int kStopBitsField = 8;

// A failed row's module, when it was restarted: its random ID after the
// restart and the settings it runs at (all four cells filled and valid).
std::optional<ReportRead::Unfinished> unfinishedOf(const QStringList& fields) {
    bool idOk = false, rateOk = false;
    const uint id = fields[kRandomIdField].toUInt(&idOk);
    const int rate = fields[kBaudField].toInt(&rateOk);
    const auto parity = ModuleCodes::parityCode(fields[kParityField]);
    const auto stop = ModuleCodes::stopBitsCode(fields[kStopBitsField]);
    if (!idOk || id > 0xFFFF || !rateOk || ModuleCodes::indexOfRate(rate) < 0 || !parity || !stop)
        return std::nullopt;
    ReportRead::Unfinished u;
    u.randomId = quint16(id);
    u.line.rate = rate;
    u.line.parityIndex = quint16(*parity);
    u.line.stopIndex = quint16(*stop);
    return u;
}

// A report row's record back as the row reportLine wrote; what does not
// read (a cell edited by hand) stays unknown.
ReportRow rowOf(const Record& record, quint8 station) {
    const QStringList& f = record.fields;
    ReportRow row;
    row.time = QDateTime::fromString(f[0], Qt::ISODate);
    row.station = station;
    row.tag = f[2];
    row.ok = f[kResultField] == QLatin1String("ok");
    row.reason = f[4];
    bool ok = false;
    if (const quint16 id = f[5].toUShort(&ok); ok)
        row.randomId = id;
    const qint32 rate = f[6].toInt();
    const auto parity = ModuleCodes::parityCode(f[7]);
    const auto stop = ModuleCodes::stopBitsCode(f[8]);
    if (ModuleCodes::indexOfRate(rate) >= 0 && parity && stop)
        row.line = LineSettings{rate, quint16(*stop), quint16(*parity)};
    for (int ch = 0; ch < kChannels; ++ch) {
        const QString& cell = f[9 + ch];
        if (cell == QLatin1String("error"))
            row.tenths[size_t(ch)] = kErrorValue;
        else if (const auto tenths = ModuleCodes::roundedEntry(cell, 10.0, -32768, 32767))
            row.tenths[size_t(ch)] = qint16(*tenths); // as a signed register holds it
    }
    if (const QString& warnings = f[9 + kChannels]; !warnings.isEmpty())
        row.warnings = warnings.split(QStringLiteral("; "));
    if (f.size() > 10 + kChannels) // a report begun with the serial column
        row.serial = f[10 + kChannels];
    return row;
}

// Quotes a field only where it must and doubles the quotes inside: 2" pipe becomes "2"" pipe".
// splitCsv undoes this, so a reason with a line break in it still reads back as one record.
QByteArray csvLine(const QStringList& fields) {
    QByteArrayList cells;
    for (const QString& field : fields) {
        QByteArray cell = field.toUtf8();
        if (cell.contains(',') || cell.contains('"') || cell.contains('\n') || cell.contains('\r'))
            cell = '"' + cell.replace('"', "\"\"") + '"';
        cells << cell;
    }
    return cells.join(',') + '\n';
}

// A report's records checked, and its stations done.
ReportRead reportOf(const Csv& csv) {
    using Reason = Refusal::Reason;
    ReportRead result;
    const auto refuse = [&result](int line, Refusal why) {
        result.done.clear();
        result.unfinished.clear();
        why.line = line;
        result.refusal = why;
        return result;
    };
    // A torn last line (csv.tail, an open quote) is left out.
    if (csv.textAfterQuoteLine) {
        Refusal why = refusal(Reason::TextAfterQuote);
        why.number = csv.textAfterQuoteField;
        return refuse(csv.textAfterQuoteLine, why);
    }
    if (csv.records.isEmpty())
        return result;
    const QStringList& columns = csv.records.first().fields == columnsWithoutSerial()
                                     ? columnsWithoutSerial()
                                     : reportColumns();
    if (csv.records.first().fields != columns)
        return refuse(csv.records.first().line, refusal(Reason::NotAReport));
    QHash<quint8, qsizetype> latest; // a station's latest ok record
    for (qsizetype r = 1; r < csv.records.size(); ++r) {
        const Record& record = csv.records[r];
        if (!record.utf8)
            return refuse(record.line, refusal(Reason::ReportNotUtf8));
        if (record.fields.size() != columns.size()) {
            Refusal why = refusal(Reason::FieldCount);
            why.number = int(record.fields.size());
            why.other = int(columns.size());
            return refuse(record.line, why);
        }
        Refusal why;
        const auto station = stationOf(record.fields[kStationField], &why);
        if (!station)
            return refuse(record.line, why);
        const QString& outcome = record.fields[kResultField];
        result.unfinished.remove(*station);
        if (outcome == QLatin1String("ok")) {
            result.done.insert(*station);
            latest.insert(*station, r);
        } else if (outcome == QLatin1String("failed")) {
            result.done.remove(*station);
            latest.remove(*station);
            if (const auto u = unfinishedOf(record.fields))
                result.unfinished.insert(*station, *u);
        } else {
            why = refusal(Reason::BadResult);
            why.text = outcome;
            return refuse(record.line, why);
        }
    }
    QList<std::pair<qsizetype, quint8>> order;
    for (auto it = latest.cbegin(); it != latest.cend(); ++it)
        order.append({it.value(), it.key()});
    std::sort(order.begin(), order.end());
    for (const auto& [r, station] : order)
        result.doneRows << rowOf(csv.records[r], station);
    return result;
}

} // namespace

namespace {

// A plan as the spreadsheet saved it: commas, or semicolons where the
// system's list separator is the comma's (European and some Chinese
// Windows locales), with or without Excel's "sep=;" first line naming it.
Csv splitPlan(const QByteArray& text) {
    const qsizetype start = text.startsWith(kBom) ? kBom.size() : 0;
    qsizetype lineEnd = text.indexOf('\n', start);
    if (lineEnd < 0)
        lineEnd = text.size();
    const QByteArray first = text.mid(start, lineEnd - start).trimmed();
    if (first.size() == 5 && first.startsWith("sep=") && first[4] != '"')
        return splitCsv(text, first[4], qMin(lineEnd + 1, text.size()), 2);
    // The header names columns without commas or semicolons: whichever it
    // holds outside quotes separates them.
    bool quoted = false;
    int commas = 0, semicolons = 0;
    for (const char c : first) {
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && c == ',')
            ++commas;
        else if (!quoted && c == ';')
            ++semicolons;
    }
    return splitCsv(text, semicolons > commas ? ';' : ',');
}

// Whether row completes the report's row fields: the same station and
// random ID, written while its temperatures were still to read.
bool completes(const ReportRow& row, const QStringList& fields) {
    if (fields.size() <= kRandomIdField || !row.randomId)
        return false;
    ReportRow pending;
    pending.failure = Failure::Pending;
    return fields[kStationField] == QString::number(row.station) &&
           fields[kResultField] == QLatin1String("failed") &&
           fields[kResultField + 1] == reasonText(pending) &&
           fields[kRandomIdField] == QString::number(*row.randomId);
}

} // namespace

PlanRead parsePlan(const QByteArray& text) {
    using Reason = Refusal::Reason;
    PlanRead result;
    const auto refuse = [&result](int line, Refusal why) {
        result.rows.clear();
        why.line = line;
        result.refusal = why;
        return result;
    };
    // A refusal naming a column (name) or a field (number).
    const auto naming = [](Reason reason, const QString& name, int number = 0) {
        Refusal why = refusal(reason);
        why.name = name;
        why.number = number;
        return why;
    };
    const Csv csv = splitPlan(text);
    if (csv.textAfterQuoteLine)
        return refuse(csv.textAfterQuoteLine,
                      naming(Reason::TextAfterQuote, {}, csv.textAfterQuoteField));
    if (csv.openQuoteLine)
        return refuse(csv.openQuoteLine, refusal(Reason::OpenQuote));
    QList<Record> records = csv.records;
    if (csv.tail)
        records << *csv.tail;
    if (records.isEmpty())
        return refuse(0, refusal(Reason::EmptyPlan));
    for (const Record& record : records) {
        if (!record.utf8)
            return refuse(record.line, refusal(Reason::PlanNotUtf8));
    }

    const Record& header = records.first();
    QList<Column> columns;
    for (qsizetype i = 0; i < header.fields.size(); ++i) {
        const QString name = header.fields[i].trimmed();
        if (name.isEmpty())
            return refuse(header.line, naming(Reason::UnnamedColumn, {}, int(i) + 1));
        const auto known = std::find_if(planColumns().begin(), planColumns().end(),
                                        [&name](const Column& c) { return c.name == name; });
        if (known == planColumns().end())
            return refuse(header.line, naming(Reason::UnknownColumn, name));
        if (std::any_of(columns.begin(), columns.end(),
                        [&name](const Column& c) { return c.name == name; }))
            return refuse(header.line, naming(Reason::ColumnTwice, name));
        columns << *known;
    }
    if (std::none_of(columns.begin(), columns.end(),
                     [](const Column& c) { return c.kind == Kind::Station; }))
        return refuse(header.line, refusal(Reason::NoStationColumn));

    QHash<quint8, int> firstLine;
    for (qsizetype r = 1; r < records.size(); ++r) {
        const Record& record = records[r];
        if (record.fields.size() != columns.size()) {
            Refusal why = refusal(Reason::FieldCount);
            why.number = int(record.fields.size());
            why.other = int(columns.size());
            return refuse(record.line, why);
        }
        PlanRow row;
        row.line = record.line;
        for (qsizetype i = 0; i < columns.size(); ++i) {
            const Column& column = columns[i];
            const QString cell = record.fields[i].trimmed();
            Refusal why;
            if (column.kind == Kind::Station) {
                const auto station = stationOf(cell, &why);
                if (!station)
                    return refuse(record.line, why);
                row.station = *station;
            } else if (column.kind == Kind::Tag) {
                row.tag = cell;
            } else if (!cell.isEmpty()) {
                const auto value = overrideOf(column, cell, &why);
                if (!value)
                    return refuse(record.line, why);
                row.overrides[column.address] = *value;
            }
        }
        if (const auto first = firstLine.constFind(row.station); first != firstLine.cend()) {
            Refusal why = refusal(Reason::StationAgain);
            why.number = row.station;
            why.other = *first;
            return refuse(record.line, why);
        }
        firstLine.insert(row.station, record.line);
        result.rows << row;
    }
    if (result.rows.isEmpty())
        return refuse(0, refusal(Reason::NoModules));
    return result;
}

PlanRead readPlan(const QString& path) {
    PlanRead result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.refusal = refusal(Refusal::Reason::CannotRead);
        result.refusal.text = file.errorString();
        return result;
    }
    const auto data = readCapped(file, kMaxPlanBytes, Refusal::Reason::PlanTooBig, &result.refusal);
    return data ? parsePlan(*data) : result;
}

// Changes a copy, so the same template can serve row after row. A register neither removed nor
// overridden keeps the template's value.
RegisterMap wanted(const RegisterMap& templ, const PlanRow& row) {
    RegisterMap registers = templ;
    registers.remove(kRandomId);
    registers[kStationAddress] = row.station;
    for (auto it = row.overrides.cbegin(); it != row.overrides.cend(); ++it)
        registers[it.key()] = it.value();
    return registers;
}

QString timeText(const QDateTime& time) {
    // Local time as an offset from UTC, so that the text says which offset it is in.
    return time.isValid() ? time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODate)
                          : QString();
}

QString describe(const LineSettings& line) {
    return QStringLiteral("%1 bit/s, parity %2, %3 stop bit(s)")
        .arg(line.rate)
        .arg(ModuleCodes::parityName(line.parityIndex), ModuleCodes::stopBitsName(line.stopIndex));
}

QString reasonText(const ReportRow& row, const RegisterMap& readBack, const RegisterMap& wanted) {
    const QString at = row.line ? describe(*row.line) : QString();
    switch (row.failure) {
    case Failure::None:
        return {};
    case Failure::Stopped:
        return QStringLiteral("unfinished: stopped");
    case Failure::PortLost:
        return QStringLiteral("unfinished: the port did not open at %1").arg(at);
    case Failure::Reading:
        return QStringLiteral("reading %1: %2").arg(ModuleConfig::label(row.address), row.message);
    case Failure::Writing:
        return QStringLiteral("writing %1: %2").arg(ModuleConfig::label(row.address), row.message);
    case Failure::NotKept:
        return QStringLiteral("the module did not keep its %1: write-protected?")
            .arg(row.address == kStationAddress ? QStringLiteral("station address")
                                                : ModuleConfig::label(row.address));
    case Failure::Restart:
        return QStringLiteral("restart: %1").arg(row.message);
    case Failure::NoAnswer:
        return QStringLiteral("no answer after the restart at %1").arg(at);
    case Failure::NotRestarted:
        return QStringLiteral("random ID still %1: the module did not restart")
            .arg(row.randomId.value_or(0));
    case Failure::ReadBackDiffers: {
        QStringList texts;
        for (const quint16 a : row.differs)
            texts << QStringLiteral("%1 %2, planned %3")
                         .arg(ModuleConfig::label(a), ModuleConfig::valueText(a, readBack.value(a)),
                              ModuleConfig::valueText(a, wanted.value(a)));
        return QStringLiteral("read back differs: %1").arg(texts.join(QStringLiteral("; ")));
    }
    case Failure::Temperatures:
        return QStringLiteral("reading the temperatures: %1").arg(row.message);
    case Failure::Pending:
        return QStringLiteral("unfinished: reading the temperatures");
    }
    return {};
}

QByteArray reportHeader() {
    return csvLine(reportColumns());
}

namespace {

QStringList reportFields(const ReportRow& row) {
    QStringList fields{timeText(row.time),
                       QString::number(row.station),
                       row.tag,
                       row.ok ? QStringLiteral("ok") : QStringLiteral("failed"),
                       row.ok ? QString() : row.reason,
                       row.randomId ? QString::number(*row.randomId) : QString()};
    if (row.line)
        fields << QString::number(row.line->rate) << ModuleCodes::parityName(row.line->parityIndex)
               << ModuleCodes::stopBitsName(row.line->stopIndex);
    else
        fields << QString() << QString() << QString();
    for (const std::optional<qint16>& tenths : row.tenths) {
        if (!tenths)
            fields << QString();
        else if (*tenths == kErrorValue)
            fields << QStringLiteral("error");
        else // to the tenth always, as a column of readings lines up
            fields << QString::number(*tenths / 10.0, 'f', 1);
    }
    fields << row.warnings.join(QStringLiteral("; ")) << row.serial;
    return fields;
}

} // namespace

QByteArray reportLine(const ReportRow& row) {
    return csvLine(reportFields(row));
}

ReportRead parseReport(const QByteArray& text) {
    return reportOf(splitCsv(text));
}

ReportRead readReport(const QString& path) {
    ReportRead result;
    QFile file(path);
    if (!file.exists())
        return result;
    if (!file.open(QIODevice::ReadOnly)) {
        result.refusal = refusal(Refusal::Reason::CannotRead);
        result.refusal.text = file.errorString();
        return result;
    }
    const auto data =
        readCapped(file, kMaxReportBytes, Refusal::Reason::ReportTooBig, &result.refusal);
    return data ? parseReport(*data) : result;
}

QList<ReportRow> doneSince(const ReportRead& report, const QSet<quint8>& before) {
    QList<ReportRow> rows;
    for (const ReportRow& row : report.doneRows) {
        if (!before.contains(row.station))
            rows << row;
    }
    return rows;
}

bool appendReport(const QString& path, const ReportRow& row, Refusal* why) {
    const auto fail = [why](Refusal::Reason reason, const QString& text = {}) {
        if (why) {
            *why = refusal(reason);
            why->text = text;
        }
        return false;
    };
    const auto refuse = [why](const Refusal& reason) {
        if (why)
            *why = reason;
        return false;
    };
    const auto cannotWrite = [&fail](const QFile& file) {
        return fail(Refusal::Reason::CannotWrite, file.errorString());
    };
    if (const QFileInfo info(path); info.exists() && !info.isFile())
        return fail(Refusal::Reason::NotAFile);
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        return cannotWrite(file);
    Refusal notRead;
    const auto data = readCapped(file, kMaxReportBytes, Refusal::Reason::ReportTooBig, &notRead);
    if (!data)
        return refuse(notRead);
    const Csv csv = splitCsv(*data);
    if (const ReportRead old = reportOf(csv); old.refusal.refused())
        return refuse(old.refusal);

    // A report of before the serial column goes on without it.
    QStringList fields = reportFields(row);
    if (!csv.records.isEmpty() && csv.records.first().fields == columnsWithoutSerial())
        fields.removeLast();
    const QByteArray line = csvLine(fields);
    // A row completing the one written before the temperatures were read
    // replaces it, so that each module keeps one row.
    if (!csv.records.isEmpty() && !csv.tail && !csv.openQuoteLine) {
        const Record& last = csv.records.last();
        if (csv.records.size() > 1 && completes(row, last.fields)) {
            QString system;
            file.close(); // Windows renames nothing over an open file
            if (!DurableFile::replace(path, data->left(last.at) + line, &system))
                return fail(Refusal::Reason::CannotWrite, system);
            return true;
        }
    }
    // One write, after the last whole line: whatever a crash left after it
    // goes. A new report starts with the byte order mark that Excel needs
    // to take it for UTF-8.
    QByteArray text = line;
    if (csv.records.isEmpty())
        text.prepend(kBom + reportHeader());
    QString system;
    if (!DurableFile::appendAt(file, csv.records.isEmpty() ? 0 : csv.end, text, &system))
        return fail(Refusal::Reason::CannotWrite, system);
    return true;
}

} // namespace Commission
