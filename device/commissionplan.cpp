/*
 * Reads and writes the two CSV files of a commissioning run: a plan becomes checked rows of
 * register values, a report becomes the set of stations done, and a handled module becomes one
 * more report line. Both readers go from readCapped, which limits the bytes, through splitCsv,
 * which cuts them into records, to parsePlan or reportOf, which judge the content and stop at the
 * first problem. splitCsv keeps an unfinished last record apart: a plan takes it as a row, a
 * report drops it. appendReport checks the existing file the same way first, and the split tells
 * it where to cut.
 */
#include "commissionplan.h"

#include "filesync.h"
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
    int line = 0; // where the record starts; a quoted line break spans lines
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
    // Set together with error, when text follows a closing quote; the scan stops there, so records
    // and end cover only what came before.
    int errorLine = 0;
    QString error;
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
Csv splitCsv(const QByteArray& text) {
    // Works on bytes, before decoding: in UTF-8 a comma, quote, CR or LF byte is never part of a
    // longer character, so a cut there cannot split one, and damaged text spoils only its own
    // record.
    Csv out;
    const qsizetype n = text.size();
    qsizetype i = text.startsWith(kBom) ? kBom.size() : 0;
    // Starting past the byte order mark keeps it in the file when appendReport cuts at end before
    // any whole line.
    out.end = i;
    int line = 1;
    // A CR ends a line only together with the LF after it; a lone CR stays in the field.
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
        QByteArrayList fields;
        bool ended = false;
        // One turn per field. After a comma the loop goes round again even at the end of the text,
        // so "11," gives two fields, the second empty.
        for (;;) {
            QByteArray field;
            // Looks past blanks without moving i, so an unquoted field keeps its leading blanks
            // and only a quoted one loses them.
            if (const qsizetype quote = blanksFrom(i); quote < n && text[quote] == '"') {
                const int quoteLine = line;
                i = quote + 1;
                bool closed = false;
                while (i < n) {
                    const char c = text[i++];
                    if (c == '"') {
                        // Two quotes in a row stand for one and leave the field open: "a""b" is
                        // read as a"b.
                        if (i < n && text[i] == '"') {
                            field += '"';
                            ++i;
                            continue;
                        }
                        closed = true;
                        break;
                    }
                    // Counts the LF only, so a CRLF inside quotes adds one line, not two.
                    if (c == '\n')
                        ++line;
                    field += c;
                }
                // Left without an error because the callers differ: parsePlan refuses an open
                // quote, reportOf takes it for a torn line. The record begun is dropped and end
                // stays after the last whole line.
                if (!closed) {
                    out.openQuoteLine = quoteLine;
                    return out;
                }
                i = blanksFrom(i);
                if (i < n && text[i] != ',' && !lineEndAt(i)) {
                    out.errorLine = line;
                    out.error = QStringLiteral("text after the closing quote of field %1")
                                    .arg(fields.size() + 1);
                    return out;
                }
            } else {
                while (i < n && text[i] != ',' && !lineEndAt(i))
                    field += text[i++];
            }
            fields << field;
            // The text ran out without a line break: ended stays false and the record goes to
            // tail.
            if (i >= n)
                break;
            if (text[i] == ',') {
                ++i;
                continue;
            }
            // lineEndAt has made sure that an LF follows the CR, so both can be skipped.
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
        // Moved before the blank check, so that blank lines count as whole and an append goes
        // after them.
        if (ended)
            out.end = i;
        // Undecodable fields became empty strings above, so a damaged record could pass for a
        // blank one; asking for utf8 as well keeps it for the caller to refuse.
        if (blank(record.fields) && record.utf8)
            continue;
        if (ended)
            out.records << record;
        else
            out.tail = record;
    }
    return out;
}

QString problemText(const QString& path, int line, const QString& error, bool cannotRead) {
    if (error.isEmpty())
        return {};
    if (cannotRead)
        return QStringLiteral("cannot read %1: %2").arg(path, error);
    if (line > 0)
        return QStringLiteral("%1:%2: %3").arg(path, QString::number(line), error);
    return QStringLiteral("%1: %2").arg(path, error);
}

// The file's bytes, at most cap of them; nothing, with the reason in error
// and whether the system gave it in cannotRead, otherwise.
std::optional<QByteArray> readCapped(QFile& file, qint64 cap, const QString& what, QString* error,
                                     bool* cannotRead) {
    // In pieces up to one byte past the cap: a FIFO or a device says nothing
    // of its size beforehand.
    constexpr qint64 kPiece = 64 * 1024;
    QByteArray data;
    while (data.size() <= cap) {
        // Asks for at most one byte over the cap in all, enough to tell a file of exactly cap
        // bytes from a bigger one: with a cap of 1048576, reading stops at 1048577.
        const QByteArray chunk = file.read(qMin(kPiece, cap + 1 - data.size()));
        // An empty chunk is the end or a failure; file.error() after the loop tells them apart.
        if (chunk.isEmpty())
            break;
        data += chunk;
    }
    *cannotRead = file.error() != QFileDevice::NoError;
    if (*cannotRead) {
        *error = file.errorString();
        return std::nullopt;
    }
    // The shift by 20 turns bytes into whole MiB for the message: 1048576 becomes 1.
    if (data.size() > cap) {
        *error = QStringLiteral("more than %1 MiB, too big for a %2").arg(cap >> 20).arg(what);
        return std::nullopt;
    }
    return data;
}

// Serves both the plan and the report. The digits are checked first because toInt alone would take
// a sign, as in "+11"; leading zeros pass, so "011" is 11.
std::optional<quint8> stationOf(const QString& cell, QString* error) {
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    if (!digits.match(cell).hasMatch()) {
        *error = cell.isEmpty()
                     ? QStringLiteral("no station")
                     : QStringLiteral("bad station \"%1\": must be a whole number from %2 to %3")
                           .arg(cell, QString::number(kMinStation), QString::number(kMaxStation));
        return std::nullopt;
    }
    bool ok = false;
    const int n = cell.toInt(&ok);
    // ok is false when the digits are too many for an int; such a cell gets the same range message
    // as 300.
    if (!ok || n < kMinStation || n > kMaxStation) {
        *error = QStringLiteral("station %1 is outside %2-%3")
                     .arg(cell)
                     .arg(kMinStation)
                     .arg(kMaxStation);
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

// Degrees with at most one decimal ("0.50" has one), within what a module
// holds, in tenths.
std::optional<qint16> offsetOf(const QString& cell) {
    // Digits may be missing before the point (".5") but not after it ("5."). The pattern also
    // matches an empty cell or a bare sign, which the check on both captures then refuses.
    static const QRegularExpression number(QStringLiteral(R"(^[+-]?(\d*)(?:\.(\d+))?$)"));
    const QRegularExpressionMatch m = number.match(cell);
    if (!m.hasMatch() || (m.captured(1).isEmpty() && m.captured(2).isEmpty()))
        return std::nullopt;
    // Skips the first decimal and wants only zeros after it: "0.50" passes, "0.55" is refused
    // instead of being rounded.
    for (const QChar digit : m.captured(2).mid(1)) {
        if (digit != u'0')
            return std::nullopt;
    }
    return ModuleCodes::offsetTenths(cell);
}

// The register value of an override cell, or the reason it names none.
std::optional<quint16> overrideOf(const Column& column, const QString& cell, QString* error) {
    // An override's case fills code when it knows the cell, and expected for the message; a code
    // still empty after the switch becomes the error.
    std::optional<int> code;
    QString expected;
    switch (column.kind) {
    case Kind::Baud: {
        // Nine digits always fit an int, so toInt cannot overflow here.
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
        const QList<qint32> rates = ModuleCodes::settableRates();
        if (digits.match(cell).hasMatch() && rates.contains(cell.toInt()))
            code = ModuleCodes::indexOfRate(cell.toInt());
        QStringList names;
        for (const qint32 rate : rates)
            names << QString::number(rate);
        expected = QStringLiteral("one of ") + names.join(QStringLiteral(", "));
        break;
    }
    case Kind::Parity:
        code = ModuleCodes::parityCode(cell);
        expected = QStringLiteral("none, odd or even");
        break;
    case Kind::StopBits:
        code = ModuleCodes::stopBitsCode(cell);
        expected = QStringLiteral("1, 1.5 or 2");
        break;
    case Kind::Type:
        code = ModuleCodes::sensorTypeCode(cell);
        expected = QStringLiteral("PT100 or PT1000");
        break;
    case Kind::Offset:
        // The signed tenths go into the unsigned register as two's complement: -1.2 °C is -12 and
        // is held as 65524.
        if (const auto tenths = offsetOf(cell))
            code = quint16(*tenths);
        expected = QStringLiteral("°C with at most one decimal, from %1 to %2")
                       .arg(ModuleCodes::tenthsText(int(ModuleCodes::kMinOffsetEntryTenths)),
                            ModuleCodes::tenthsText(int(ModuleCodes::kMaxOffsetEntryTenths)));
        break;
    // parsePlan reads these two kinds itself; here they would get no code and end in the error
    // below.
    case Kind::Station:
    case Kind::Tag:
        break;
    }
    if (!code) {
        *error = QStringLiteral("bad %1 \"%2\": must be %3").arg(column.name, cell, expected);
        return std::nullopt;
    }
    return quint16(*code);
}

// This order is shared by reportLine's fields, kStationField and kResultField, so they must change
// together. reportOf refuses a file with any other header, so after a change here existing reports
// can no longer be read or appended to.
const QStringList& reportColumns() {
    static const QStringList columns = [] {
        QStringList list{
            QStringLiteral("time"),   QStringLiteral("station"), QStringLiteral("tag"),
            QStringLiteral("result"), QStringLiteral("reason"),  QStringLiteral("randomId"),
            QStringLiteral("baud"),   QStringLiteral("parity"),  QStringLiteral("stopBits")};
        for (int i = 1; i <= kChannels; ++i)
            list << QStringLiteral("ch%1").arg(i);
        list << QStringLiteral("warnings");
        return list;
    }();
    return columns;
}

// Positions in reportColumns, counted from 0.
constexpr int kStationField = 1;
constexpr int kResultField = 3;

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
    // Rows are taken in file order, a later one overruling an earlier one of its station: 11 ok,
    // 12 ok, 11 failed leaves only 12 done.
    ReportRead result;
    const auto refuse = [&result](int line, const QString& why) {
        // Drops the stations gathered so far, so that a refused report gives no partial set.
        result.done.clear();
        result.line = line;
        result.error = why;
        return result;
    };
    // A torn last line (csv.tail, an open quote) is left out.
    if (!csv.error.isEmpty())
        return refuse(csv.errorLine, csv.error);
    // Also reached by a file with nothing but blank lines or a torn header: an empty report, not
    // an error.
    if (csv.records.isEmpty())
        return result;
    const QStringList& columns = reportColumns();
    // Compares the split fields, so quoting and the kind of line end make no difference, but a
    // blank or another case in an unquoted name does.
    if (csv.records.first().fields != columns)
        return refuse(csv.records.first().line,
                      QStringLiteral("not a commissioning report (the first line is not \"%1\")")
                          .arg(columns.join(u',')));
    for (qsizetype r = 1; r < csv.records.size(); ++r) {
        const Record& record = csv.records[r];
        if (!record.utf8)
            return refuse(record.line, QStringLiteral("text that is not UTF-8"));
        if (record.fields.size() != columns.size())
            return refuse(record.line, QStringLiteral("%1 fields where the header has %2")
                                           .arg(record.fields.size())
                                           .arg(columns.size()));
        QString why;
        const auto station = stationOf(record.fields[kStationField], &why);
        if (!station)
            return refuse(record.line, why);
        const QString& outcome = record.fields[kResultField];
        if (outcome == QLatin1String("ok"))
            result.done.insert(*station);
        else if (outcome == QLatin1String("failed"))
            result.done.remove(*station);
        else
            return refuse(record.line,
                          QStringLiteral("bad result \"%1\": must be ok or failed").arg(outcome));
    }
    return result;
}

} // namespace

QString PlanRead::message(const QString& path) const {
    return problemText(path, line, error, cannotRead);
}

PlanRead parsePlan(const QByteArray& text) {
    PlanRead result;
    const auto refuse = [&result](int line, const QString& why) {
        // Rows read before the problem are dropped, as PlanRead gives rows only when error is
        // empty.
        result.rows.clear();
        result.line = line;
        result.error = why;
        return result;
    };
    const Csv csv = splitCsv(text);
    if (!csv.error.isEmpty())
        return refuse(csv.errorLine, csv.error);
    if (csv.openQuoteLine)
        return refuse(csv.openQuoteLine, QStringLiteral("a quoted field is not closed"));
    // Unlike a report, a plan may lack its last line break: the record the text ends in counts as
    // a row like the others.
    QList<Record> records = csv.records;
    if (csv.tail)
        records << *csv.tail;
    if (records.isEmpty())
        return refuse(0, QStringLiteral("the file is empty: a plan needs a header row naming its "
                                        "columns"));
    // Done before any cell is looked at: an undecodable one is an empty string by now and would
    // pass for an override left empty.
    for (const Record& record : records) {
        if (!record.utf8)
            return refuse(record.line,
                          QStringLiteral("text that is not UTF-8 (save the plan as CSV UTF-8)"));
    }

    const Record& header = records.first();
    QList<Column> columns;
    // columns follows the header's own order, so a plan can order its columns freely and leave out
    // those it does not need; cell i of a row is then read by columns[i].
    for (qsizetype i = 0; i < header.fields.size(); ++i) {
        const QString name = header.fields[i].trimmed();
        if (name.isEmpty())
            return refuse(header.line, QStringLiteral("column %1 has no name").arg(i + 1));
        const auto known = std::find_if(planColumns().begin(), planColumns().end(),
                                        [&name](const Column& c) { return c.name == name; });
        if (known == planColumns().end())
            return refuse(header.line, QStringLiteral("unknown column \"%1\"").arg(name));
        if (std::any_of(columns.begin(), columns.end(),
                        [&name](const Column& c) { return c.name == name; }))
            return refuse(header.line, QStringLiteral("column \"%1\" appears twice").arg(name));
        columns << *known;
    }
    // Without a station column the rows would all keep PlanRow's default station 0, which is no
    // valid address for a module.
    if (std::none_of(columns.begin(), columns.end(),
                     [](const Column& c) { return c.kind == Kind::Station; }))
        return refuse(header.line, QStringLiteral("no \"station\" column"));

    // The line each station was first seen on, so that the message about a repeat can name it.
    QHash<quint8, int> firstLine;
    for (qsizetype r = 1; r < records.size(); ++r) {
        const Record& record = records[r];
        // A short row is refused, not filled up: a comma left out would shift the later values
        // into the wrong columns.
        if (record.fields.size() != columns.size())
            return refuse(record.line, QStringLiteral("%1 fields where the header has %2")
                                           .arg(record.fields.size())
                                           .arg(columns.size()));
        PlanRow row;
        row.line = record.line;
        for (qsizetype i = 0; i < columns.size(); ++i) {
            const Column& column = columns[i];
            const QString cell = record.fields[i].trimmed();
            QString why;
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
        // Waits until the whole row is read, since the station column may stand anywhere in it.
        if (const auto first = firstLine.constFind(row.station); first != firstLine.cend())
            return refuse(
                record.line,
                QStringLiteral("station %1 again (first on line %2)").arg(row.station).arg(*first));
        firstLine.insert(row.station, record.line);
        result.rows << row;
    }
    if (result.rows.isEmpty())
        return refuse(0, QStringLiteral("no modules: the plan has a header row only"));
    return result;
}

// When reading fails, readCapped has already put the reason into result. A file over the cap
// leaves cannotRead false, so its message starts with the path and not with "cannot read".
PlanRead readPlan(const QString& path) {
    PlanRead result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = file.errorString();
        result.cannotRead = true;
        return result;
    }
    const auto data = readCapped(file, kMaxPlanBytes, QStringLiteral("commissioning plan"),
                                 &result.error, &result.cannotRead);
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

QByteArray reportHeader() {
    return csvLine(reportColumns());
}

// Gives the fields in the order of reportColumns. What is not known still gets its empty cell,
// because reportOf refuses a row whose field count differs from the header's.
QByteArray reportLine(const ReportRow& row) {
    // Local time as an offset from UTC, so that the text says which offset it is in.
    QStringList fields{
        row.time.isValid()
            ? row.time.toOffsetFromUtc(row.time.offsetFromUtc()).toString(Qt::ISODate)
            : QString(),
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
    // kErrorValue is tested before the division, or a broken sensor would be written as a
    // temperature. Otherwise 235 gives "23.5" and -12 gives "-1.2".
    for (const std::optional<qint16>& tenths : row.tenths) {
        if (!tenths)
            fields << QString();
        else if (*tenths == kErrorValue)
            fields << QStringLiteral("error");
        else // to the tenth always, as a column of readings lines up
            fields << QString::number(*tenths / 10.0, 'f', 1);
    }
    fields << row.warnings.join(QStringLiteral("; "));
    return csvLine(fields);
}

QString ReportRead::message(const QString& path) const {
    return problemText(path, line, error, cannotRead);
}

ReportRead parseReport(const QByteArray& text) {
    return reportOf(splitCsv(text));
}

ReportRead readReport(const QString& path) {
    ReportRead result;
    QFile file(path);
    // Asked before opening, since open would report a missing file as a failure.
    if (!file.exists())
        return result;
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = file.errorString();
        result.cannotRead = true;
        return result;
    }
    const auto data = readCapped(file, kMaxReportBytes, QStringLiteral("commissioning report"),
                                 &result.error, &result.cannotRead);
    return data ? parseReport(*data) : result;
}

// Reads and checks the whole file before changing it, so a file that is not a report is refused
// with its content untouched. error may be null.
bool appendReport(const QString& path, const ReportRow& row, QString* error) {
    const auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    const auto cannotWrite = [&path, &fail](const QFile& file) {
        return fail(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    };
    // Turns away directories and devices before they are opened; a path that does not exist goes
    // on, as ReadWrite creates the file.
    if (const QFileInfo info(path); info.exists() && !info.isFile())
        return fail(QStringLiteral("cannot write %1: not a file").arg(path));
    QFile file(path);
    // ReadWrite without Truncate keeps the old rows. Unbuffered passes the text to the system at
    // the write itself, so its failure shows there.
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        return cannotWrite(file);
    ReportRead old;
    const auto data = readCapped(file, kMaxReportBytes, QStringLiteral("commissioning report"),
                                 &old.error, &old.cannotRead);
    if (!data)
        return fail(old.message(path));
    // Split here and not through parseReport, because the records and end are needed again below.
    const Csv csv = splitCsv(*data);
    old = reportOf(csv);
    if (!old.error.isEmpty())
        return fail(old.message(path));

    // One write, after the last whole line: whatever a crash left after it
    // goes.
    QByteArray text = reportLine(row);
    // No whole record means a new file, a blank one or a torn header. The header goes out in the
    // same write as the row.
    if (csv.records.isEmpty())
        text.prepend(reportHeader());
    // The order matters: resize cuts off the torn line, then seek brings the position back from
    // where readCapped left it. With 300 bytes of whole lines and 40 torn ones, end is 300 and the
    // new row starts there. A short write counts as a failure.
    if (!file.resize(csv.end) || !file.seek(csv.end) || file.write(text) != text.size() ||
        !file.flush())
        return cannotWrite(file);
    // To the disk, not only to the system: the bench's power may be cut next.
    if (QString why; !syncToDisk(file, &why))
        return fail(QStringLiteral("cannot write %1: %2").arg(path, why));
    return true;
}

} // namespace Commission
