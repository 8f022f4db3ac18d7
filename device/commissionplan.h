// The files of production-line commissioning: the plan a technician works
// through, and the report of what each module came out as.
//
// Both are CSV as spreadsheets write it: comma separated, a field in double
// quotes where it holds a comma, a quote (doubled) or a line break, CRLF or LF
// line ends, an optional UTF-8 byte order mark, UTF-8 text. A line whose
// fields are all empty or blank (",,," from a spreadsheet's empty rows) is
// left out, wherever it stands.
//
// The plan: a header row naming the columns, then a module to a row.
//   station            required, 1 to 247
//   tag                free text printed on the module's label
//   baud               a rate the module runs at (9600); 43000 is refused
//   parity             none, odd, even
//   stopBits           1, 1.5, 2
//   ch1Type..ch8Type   PT100, PT1000
//   ch1Offset..        °C to the tenth (0.5, -1.2), finer rounded half to even
//   ch8Offset
// Column names are the configuration file's field names, matched exactly,
// case and all. Values are read as velkor-cli set reads them (pt1000 is
// PT1000, ODD is odd), blanks around them ignored; the tag too loses its
// surrounding blanks. An empty cell leaves the template's value. A message
// names the line its row starts on (a quoted line break spans lines).
//
// The report: a header row (reportHeader), then one row per module handled,
// appended as each module is done. A module is done when the latest row of
// its station says ok: a later failed row (the module was done again and
// failed) makes it not done. A report whose last line has no line end was
// torn by a crash while that row was written: readers leave that line out,
// and the next append cuts it off.
#pragma once

#include "linesettings.h"
#include "moduleconfig.h"
#include "moduleregisters.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <array>
#include <optional>

namespace Commission {

// A plan is a few hundred modules at most: a bigger file is no plan, and
// /dev/zero must not fill the memory.
constexpr qint64 kMaxPlanBytes = 1024 * 1024;
// A report grows a line per module over months of production; the cap only
// keeps a device or a stray huge file out.
constexpr qint64 kMaxReportBytes = 64 * 1024 * 1024;

// One module of a plan.
struct PlanRow {
    int line = 0; // where the row starts in the file, for messages
    quint8 station = 0;
    QString tag;
    RegisterMap overrides; // what the row sets: rate index, parity, stop bits, types, offsets
};

// Why a plan or a report is refused, or a report not written, as a code with
// what its message needs. velkor-cli words it in English, the window in its
// own language.
struct Refusal {
    enum class Reason {
        None,
        CannotRead,      // text: the system's reason
        CannotWrite,     // text: the system's reason
        NotAFile,        // a report's path names a folder or a device
        PlanTooBig,      // number: the cap in MiB
        ReportTooBig,    // number: the cap in MiB
        OpenQuote,       // a quoted field runs to the end of the file
        TextAfterQuote,  // number: the field
        PlanNotUtf8,     // a spreadsheet saved the plan in another encoding
        ReportNotUtf8,   //
        EmptyPlan,       // not even a header row
        UnnamedColumn,   // number: the column
        UnknownColumn,   // name: the column's name
        ColumnTwice,     // name
        NoStationColumn, //
        FieldCount,      // number: the row's fields; other: the header's
        NoStation,       // the station cell is empty
        BadStation,      // text: not a whole number
        StationOutside,  // text: a whole number outside 1-247
        BadBaud,         // name: the column; text: the cell
        BadParity,       // name, text
        BadStopBits,     // name, text
        BadType,         // name, text
        BadOffset,       // name, text
        StationAgain,    // number: the station; other: the line it was first on
        NoModules,       // a header row and nothing else
        NotAReport,      // the first line is not reportHeader
        BadResult,       // text: neither ok nor failed
    };
    Reason reason = Reason::None;
    int line = 0; // 1-based line of the problem; 0 for the file as a whole
    int number = 0;
    int other = 0;
    QString name;
    QString text;

    bool refused() const { return reason != Reason::None; }
    // The system could not read the file: no fault of the file's own.
    bool cannotRead() const { return reason == Reason::CannotRead; }
};

// What reading a plan gave: its rows, or where and why not.
struct PlanRead {
    QList<PlanRow> rows; // only when not refused
    Refusal refusal;
};

PlanRead parsePlan(const QByteArray& text);
// The file at path, at most kMaxPlanBytes.
PlanRead readPlan(const QString& path);

// What a module commissioned from row must end up holding: the template's
// registers without its station and random ID (a dump's, of another module),
// then the row's station, then the row's overrides.
RegisterMap wanted(const RegisterMap& templ, const PlanRow& row);

// Why a module was not done, as a code that each front end words; the
// report's reason column words it in English (reasonText).
enum class Failure {
    None,
    Stopped,         // the run was stopped with the module under way
    PortLost,        // the port did not open at line
    Reading,         // reading address failed: message
    Writing,         // writing address failed: message
    NotKept,         // address was acknowledged but not kept: write-protected?
    Restart,         // the restart frame failed: message
    NoAnswer,        // nothing at line after the restart
    NotRestarted,    // the random ID did not change
    ReadBackDiffers, // differs: the registers read back otherwise than planned
    Temperatures,    // reading the temperatures failed: message
    Pending,         // configured and read back; the temperatures are still to read
};

// One module handled.
struct ReportRow {
    QDateTime time;
    quint8 station = 0;
    QString tag;
    bool ok = false;
    QString reason;                  // why not, when not ok: reasonText
    Failure failure = Failure::None; // the same as a code
    quint16 address = 0;             // the register of Reading, Writing, NotKept
    QString message;                 // the exchange's failure
    QList<quint16> differs;          // ReadBackDiffers' registers
    std::optional<quint16> randomId; // what the module reported, if it was read
    std::optional<LineSettings> line;
    std::array<std::optional<qint16>, ModuleRegisters::kChannels> tenths{}; // readings
    QStringList warnings;
    // The configuration read back after the restart, when it was; the
    // module's record keeps it, the report does not.
    RegisterMap readBack;
    QString serial; // as the operator's barcode scanner read it off the module
};

// A row's time as the report and a module's record write it: ISO 8601 with
// its offset from UTC ("2026-12-14T09:30:00+08:00"); empty when not valid.
QString timeText(const QDateTime& time);

// The line settings as the report and velkor-cli name them:
// "19200 bit/s, parity even, 1 stop bit(s)".
QString describe(const LineSettings& line);
// The report's reason for row's failure, in English; readBack: what the
// module held, for ReadBackDiffers, and wanted what was planned.
QString reasonText(const ReportRow& row, const RegisterMap& readBack = {},
                   const RegisterMap& wanted = {});

// "time,station,tag,result,reason,randomId,baud,parity,stopBits,ch1,...,ch8,warnings,serial\n"
// (a report begun without the serial column is read, and goes on, without it)
QByteArray reportHeader();
// One row as a CSV line with its "\n": the time in ISO 8601 with its offset
// from UTC, result ok or failed, the line settings as the configuration file
// names them (9600, none, 1), readings in °C to one decimal ("23.0") or
// "error" for a broken sensor, empty cells for what is not known, warnings
// joined with "; ". Fields are quoted where they need it.
QByteArray reportLine(const ReportRow& row);

// What reading a report gave: the stations done, or where and why not.
struct ReportRead {
    QSet<quint8> done; // stations whose latest row is ok
    // Those latest rows, in the order the modules were done; readBack is
    // empty, the report does not hold it.
    QList<ReportRow> doneRows;
    // A module configured and restarted but not finished (stopped, a crash
    // while reading back or reading the temperatures): by station, the
    // random ID it came back with and its line settings, where a rerun
    // looks for it.
    struct Unfinished {
        quint16 randomId = 0;
        LineSettings line;
    };
    QHash<quint8, Unfinished> unfinished;
    Refusal refusal;
};

// The rows of report's modules done, but those of the stations in before
// (the ones done when a run began): what a run's sheet of labels holds.
// With before empty, every module done.
QList<ReportRow> doneSince(const ReportRead& report, const QSet<quint8>& before);

// An empty text is an empty report. A header other than reportHeader's, a
// row of another number of fields, a station outside 1-247 or a result other
// than ok and failed is refused.
ReportRead parseReport(const QByteArray& text);
// A missing file is an empty report.
ReportRead readReport(const QString& path);

// Appends row to the report at path, starting it with the header when the
// file is new or empty, as one write of whole lines, flushed before it
// returns (and synced to the disk but on Windows): a crash loses at most the
// module under way. A torn last line is cut off first. False, with the
// reason in why, when the file cannot be read or written or is not a report.
bool appendReport(const QString& path, const ReportRow& row, Refusal* why);

} // namespace Commission
