/*
 * Turns a refusal, a reason with the details that came with it, into one line of English that
 * starts with or contains the file's path. Each public overload answers the reasons that concern
 * the file as a whole itself, and passes the others to a private helper: content for a
 * configuration, problem for a plan or report. The helpers know nothing of the path or the line
 * number, which the overloads put in front. Nothing is printed or kept here. A new reason needs
 * its text in the helper, or in the overload if it words the path differently.
 */
#include "refusaltext.h"

#include "modulecodes.h"
#include "moduleregisters.h"

#include <QStringList>

using namespace ModuleRegisters;

namespace RefusalText {

namespace {

// What a configuration file's content gets wrong.
QString content(const ModuleConfig::Refusal& why) {
    using Reason = ModuleConfig::Refusal::Reason;
    // The switch has no default, so a compiler that checks enum switches can point out a reason
    // added without a text.
    switch (why.reason) {
    case Reason::NotConfiguration:
        return QStringLiteral("not a module configuration (\"format\" is not \"%1\")")
            .arg(ModuleConfig::kFormat);
    case Reason::NoVersion:
        return QStringLiteral("\"version\" must be a number (this velkor-cli reads version %1)")
            .arg(ModuleConfig::kVersion);
    case Reason::OtherVersion:
        return QStringLiteral("the file is configuration version %1; this velkor-cli reads "
                              "version %2 only")
            .arg(why.number)
            .arg(ModuleConfig::kVersion);
    case Reason::UnknownField:
        return QStringLiteral("unknown field \"%1\"").arg(why.text);
    case Reason::BadStation:
        return QStringLiteral("\"station\" must be a number from %1 to %2")
            .arg(kMinStation)
            .arg(kMaxStation);
    case Reason::BadRandomId:
        return QStringLiteral("\"randomId\" must be a number from 0 to 65535");
    case Reason::BadBaud:
        return QStringLiteral("\"baud\" must be a rate the module runs at");
    case Reason::BadBaudIndex:
        // Indexes count from 0, so the highest one is one less than the number of rates.
        return QStringLiteral("\"baudIndex\" must be 0 to %1, and not with \"baud\"")
            .arg(ModuleCodes::kRateCount - 1);
    case Reason::BadParity:
        return QStringLiteral("\"parity\" must be none, odd or even");
    case Reason::BadStopBits:
        return QStringLiteral("\"stopBits\" must be 1, 1.5 or 2");
    case Reason::ChannelsNotList:
        return QStringLiteral("\"channels\" must be a list");
    case Reason::BadChannel:
        return QStringLiteral("each channel needs \"channel\": 1 to %1").arg(kChannels);
    case Reason::ChannelTwice:
        return QStringLiteral("CH%1 is named twice").arg(why.channel);
    case Reason::UnknownChannelField:
        // The channel number goes in before the text: a field name holding something like %1 is
        // put in last and is not filled in again.
        return QStringLiteral("CH%1: unknown field \"%2\"").arg(why.channel).arg(why.text);
    case Reason::BadOffset:
        // The bounds are a signed 16-bit count of tenths, -32768 / 10 and 32767 / 10. They are
        // written out here, while the plan's message takes its own from ModuleCodes.
        return QStringLiteral("CH%1 offset must be a number from -3276.8 to 3276.7")
            .arg(why.channel);
    case Reason::BadType:
        return QStringLiteral("CH%1 type must be PT100 or PT1000").arg(why.channel);
    // The overload for configurations answers these before it calls content; they are listed only
    // to keep the switch complete.
    case Reason::None:
    case Reason::CannotRead:
    case Reason::TooBig:
    case Reason::NotJson:
    case Reason::JsonList:
        break;
    }
    return {};
}

// What a plan or a report gets wrong, without its line.
QString problem(const Commission::Refusal& why) {
    using Reason = Commission::Refusal::Reason;
    // Names the column, quotes the value and says what is allowed. All three strings go in with
    // one arg call, so a % in the value stays as it is.
    const auto bad = [&why](const QString& expected) {
        return QStringLiteral("bad %1 \"%2\": must be %3").arg(why.name, why.text, expected);
    };
    // What number and other hold depends on the reason: a limit in MiB for PlanTooBig, a column's
    // position for UnnamedColumn, a station and the line it first stood on for StationAgain.
    switch (why.reason) {
    case Reason::PlanTooBig:
        return QStringLiteral("more than %1 MiB, too big for a commissioning plan").arg(why.number);
    case Reason::ReportTooBig:
        return QStringLiteral("more than %1 MiB, too big for a commissioning report")
            .arg(why.number);
    case Reason::OpenQuote:
        return QStringLiteral("a quoted field is not closed");
    case Reason::TextAfterQuote:
        return QStringLiteral("text after the closing quote of field %1").arg(why.number);
    case Reason::PlanNotUtf8:
        return QStringLiteral("text that is not UTF-8 (save the plan as CSV UTF-8)");
    case Reason::ReportNotUtf8:
        return QStringLiteral("text that is not UTF-8");
    case Reason::EmptyPlan:
        return QStringLiteral("the file is empty: a plan needs a header row naming its columns");
    case Reason::UnnamedColumn:
        return QStringLiteral("column %1 has no name").arg(why.number);
    case Reason::UnknownColumn:
        return QStringLiteral("unknown column \"%1\"").arg(why.name);
    case Reason::ColumnTwice:
        return QStringLiteral("column \"%1\" appears twice").arg(why.name);
    case Reason::NoStationColumn:
        return QStringLiteral("no \"station\" column");
    case Reason::FieldCount:
        return QStringLiteral("%1 fields where the header has %2").arg(why.number).arg(why.other);
    case Reason::NoStation:
        return QStringLiteral("no station");
    case Reason::BadStation:
        return QStringLiteral("bad station \"%1\": must be a whole number from %2 to %3")
            .arg(why.text, QString::number(kMinStation), QString::number(kMaxStation));
    case Reason::StationOutside:
        return QStringLiteral("station %1 is outside %2-%3")
            .arg(why.text, QString::number(kMinStation), QString::number(kMaxStation));
    // The list comes from settableRates, so the message follows that table when it changes. The
    // braces give rates a scope of its own; without them the later cases would jump past its
    // initialization, which C++ does not allow.
    case Reason::BadBaud: {
        QStringList rates;
        for (const qint32 rate : ModuleCodes::settableRates())
            rates << QString::number(rate);
        return bad(QStringLiteral("one of ") + rates.join(QStringLiteral(", ")));
    }
    case Reason::BadParity:
        return bad(QStringLiteral("none, odd or even"));
    case Reason::BadStopBits:
        return bad(QStringLiteral("1, 1.5 or 2"));
    case Reason::BadType:
        return bad(QStringLiteral("PT100 or PT1000"));
    case Reason::BadOffset:
        return bad(QStringLiteral("°C as a decimal number, from %1 to %2")
                       .arg(ModuleCodes::tenthsText(int(ModuleCodes::kMinOffsetEntryTenths)),
                            ModuleCodes::tenthsText(int(ModuleCodes::kMaxOffsetEntryTenths))));
    case Reason::StationAgain:
        return QStringLiteral("station %1 again (first on line %2)").arg(why.number).arg(why.other);
    case Reason::NoModules:
        return QStringLiteral("no modules: the plan has a header row only");
    // trimmed takes off white space at the ends, such as a line break, which would otherwise split
    // the message inside its quotes.
    case Reason::NotAReport:
        return QStringLiteral("not a commissioning report (the first line is not \"%1\")")
            .arg(QString::fromUtf8(Commission::reportHeader().trimmed()));
    case Reason::BadResult:
        return QStringLiteral("bad result \"%1\": must be ok or failed").arg(why.text);
    // Answered by the overload for plans and reports before problem is called.
    case Reason::None:
    case Reason::CannotRead:
    case Reason::CannotWrite:
    case Reason::NotAFile:
        break;
    }
    return {};
}

} // namespace

QString of(const QString& path, const ModuleConfig::Refusal& why) {
    using Reason = ModuleConfig::Refusal::Reason;
    switch (why.reason) {
    case Reason::None:
        return {};
    case Reason::CannotRead:
        return QStringLiteral("cannot read %1: %2").arg(path, why.text);
    case Reason::TooBig:
        // The limit is part of the text here, whereas the plan's and the report's come with the
        // refusal: a changed limit means changing this line too.
        return QStringLiteral("%1: more than 1 MiB, too big for a module configuration").arg(path);
    case Reason::NotJson:
        return QStringLiteral("%1: not JSON (%2)").arg(path, why.text);
    case Reason::JsonList:
        return QStringLiteral("%1: not a configuration object (the file holds a JSON list)")
            .arg(path);
    default:
        return QStringLiteral("%1: %2").arg(path, content(why));
    }
}

QString of(const QString& path, const Commission::Refusal& why) {
    using Reason = Commission::Refusal::Reason;
    // Failures to open or write the file return from here, so they carry no line number even if
    // one is set.
    switch (why.reason) {
    case Reason::None:
        return {};
    case Reason::CannotRead:
        return QStringLiteral("cannot read %1: %2").arg(path, why.text);
    case Reason::CannotWrite:
        return QStringLiteral("cannot write %1: %2").arg(path, why.text);
    case Reason::NotAFile:
        return QStringLiteral("cannot write %1: not a file").arg(path);
    default:
        break;
    }
    if (why.line > 0)
        return QStringLiteral("%1:%2: %3").arg(path, QString::number(why.line), problem(why));
    return QStringLiteral("%1: %2").arg(path, problem(why));
}

} // namespace RefusalText
