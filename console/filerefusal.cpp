/*
 * Turns refusals, which carry a reason code with numbers and texts, into sentences in the window's
 * language. One reason() words those of a module configuration, the other those of a commissioning
 * plan or report; both give the bare cause. of() takes the second kind and puts the file's path,
 * and the line if there is one, around that cause. No state is kept, and Reason::None gives an
 * empty text throughout.
 */
#include "filerefusal.h"

#include "filechooser.h"
#include "modulecodes.h"
#include "moduleregisters.h"

#include <QStringList>

using namespace ModuleRegisters;

// Which fields of why count depends on the reason: text may be a system message, a parser message
// or a field's name, and channel is used only by the CH messages.
QString FileRefusal::reason(const ModuleConfig::Refusal& why) {
    using Reason = ModuleConfig::Refusal::Reason;
    switch (why.reason) {
    case Reason::None:
        return {};
    case Reason::CannotRead:
        return why.text; // the system's
    case Reason::TooBig:
        return tr("文件大于1 MiB，不是模块配置");
    case Reason::NotJson: // the parser's reason is Qt's, in the window's language
        // The parser's text is put in last, so a "%1" inside it isn't taken for a place to fill.
        return tr("不是JSON (第 %1 行第 %2 列：%3)").arg(why.line).arg(why.column).arg(why.text);
    case Reason::JsonList:
        return tr("不是配置 (文件是JSON列表)");
    case Reason::NotConfiguration:
        return tr("不是模块配置（“format”不是“%1”）").arg(ModuleConfig::kFormat);
    case Reason::NoVersion:
        return tr("“version”应为数字（本程序读取版本 %1）").arg(ModuleConfig::kVersion);
    case Reason::OtherVersion:
        return tr("文件是配置版本 %1，本程序只读取版本 %2")
            .arg(why.number)
            .arg(ModuleConfig::kVersion);
    case Reason::UnknownField:
        return tr("未知的字段“%1”").arg(why.text);
    case Reason::BadStation:
        return tr("“station”应为 %1 到 %2 的数字").arg(kMinStation).arg(kMaxStation);
    case Reason::BadRandomId:
        return tr("“randomId”应为 0 到 65535 的数字");
    case Reason::BadBaud:
        return tr("“baud”应为模块支持的波特率");
    case Reason::BadBaudIndex:
        // Indexes count from 0, so the highest is one below the number of rates: 8 rates would
        // read 0 to 7.
        return tr("“baudIndex”应为 0 到 %1，且不能与“baud”同时出现")
            .arg(ModuleCodes::kRateCount - 1);
    case Reason::BadParity:
        return tr("“parity”应为 none、odd 或 even");
    case Reason::BadStopBits:
        return tr("“stopBits”应为 1、1.5 或 2");
    case Reason::ChannelsNotList:
        return tr("“channels”应为列表");
    case Reason::BadChannel:
        return tr("每个通道都需要“channel”：1 到 %1").arg(kChannels);
    case Reason::ChannelTwice:
        return tr("CH%1 出现了两次").arg(why.channel);
    case Reason::UnknownChannelField:
        return tr("CH%1：未知的字段“%2”").arg(why.channel).arg(why.text);
    // The limits are part of the sentence, so a change to the range in ModuleCodes doesn't reach
    // this text or its translations.
    case Reason::BadOffset:
        return tr("CH%1 偏移应为 -3276.8 到 3276.7 的数字").arg(why.channel);
    case Reason::BadType:
        return tr("CH%1 类型应为 PT100 或 PT1000").arg(why.channel);
    }
    return {};
}

// number and other change their meaning with the reason: a size in MiB, a field or column
// position, a count, a station or a line. In the cell messages name is the column and text is the
// cell's content.
QString FileRefusal::reason(const Commission::Refusal& why) {
    using Reason = Commission::Refusal::Reason;
    switch (why.reason) {
    case Reason::None:
        return {};
    case Reason::CannotRead:
    case Reason::CannotWrite:
        return why.text; // the system's
    case Reason::NotAFile:
        return tr("不是文件");
    case Reason::PlanTooBig:
        return tr("文件大于 %1 MiB，不是配置计划").arg(why.number);
    case Reason::ReportTooBig:
        return tr("文件大于 %1 MiB，不是配置报告").arg(why.number);
    case Reason::OpenQuote:
        return tr("引号括起的字段没有结束");
    case Reason::TextAfterQuote:
        return tr("第 %1 个字段的右引号后还有文字").arg(why.number);
    case Reason::PlanNotUtf8:
        return tr("文字不是 UTF-8 编码（请把计划另存为“CSV UTF-8”）");
    case Reason::ReportNotUtf8:
        return tr("文字不是 UTF-8 编码");
    case Reason::EmptyPlan:
        return tr("文件是空的：计划的第一行应为列名");
    case Reason::UnnamedColumn:
        return tr("第 %1 列没有列名").arg(why.number);
    case Reason::UnknownColumn:
        return tr("未知的列“%1”").arg(why.name);
    case Reason::ColumnTwice:
        return tr("列“%1”出现了两次").arg(why.name);
    case Reason::NoStationColumn:
        return tr("没有“station”列");
    case Reason::FieldCount:
        // number fills %n and selects the plural form in a translation; other fills %1. A row of 5
        // fields under a header of 6 has number 5 and other 6.
        return tr("有 %n 个字段，而表头有 %1 个", nullptr, why.number).arg(why.other);
    case Reason::NoStation:
        return tr("没有站号");
    case Reason::BadStation:
        // One arg() with three values fills all places in a single pass, so a cell holding "%2" is
        // shown as it was typed. With chained calls the lowest station would be put into it.
        return tr("站号“%1”无效：应为 %2 到 %3 的整数")
            .arg(why.text, QString::number(kMinStation), QString::number(kMaxStation));
    case Reason::StationOutside:
        return tr("站号 %1 超出 %2 到 %3")
            .arg(why.text, QString::number(kMinStation), QString::number(kMaxStation));
    // An override cell: its column as the file names it, and the cell.
    case Reason::BadBaud: {
        // The list is built from the rates the module codes allow, so the message follows them.
        // The case needs its braces: later case labels may not jump over the initialisation of
        // rates.
        QStringList rates;
        for (const qint32 rate : ModuleCodes::settableRates())
            rates << QString::number(rate);
        return tr("%1“%2”无效：应为以下之一：%3").arg(why.name, why.text, rates.join(tr("、")));
    }
    case Reason::BadParity:
        return tr("%1“%2”无效：应为 none、odd 或 even").arg(why.name, why.text);
    case Reason::BadStopBits:
        return tr("%1“%2”无效：应为 1、1.5 或 2").arg(why.name, why.text);
    case Reason::BadType:
        return tr("%1“%2”无效：应为 PT100 或 PT1000").arg(why.name, why.text);
    case Reason::BadOffset:
        return tr("%1“%2”无效：应为十进制的 °C 值，%3 到 %4")
            .arg(why.name, why.text,
                 ModuleCodes::tenthsText(int(ModuleCodes::kMinOffsetEntryTenths)),
                 ModuleCodes::tenthsText(int(ModuleCodes::kMaxOffsetEntryTenths)));
    case Reason::StationAgain:
        return tr("站号 %1 重复（第一次在第 %2 行）").arg(why.number).arg(why.other);
    case Reason::NoModules:
        return tr("没有模块：计划只有表头一行");
    case Reason::NotAReport:
        // Trimmed so that the header's line ending doesn't land inside the quotation marks.
        return tr("不是配置报告（第一行不是“%1”）")
            .arg(QString::fromUtf8(Commission::reportHeader().trimmed()));
    case Reason::BadResult:
        return tr("结果“%1”无效：应为 ok 或 failed").arg(why.text);
    }
    return {};
}

// Chooses among three frames: the file can't be read, it can't be written, or its content is
// wrong. The path is shown in the platform's form.
QString FileRefusal::of(File file, const QString& path, const Commission::Refusal& why) {
    using Reason = Commission::Refusal::Reason;
    const QString shown = FileChooser::shown(path);
    const QString text = reason(why);
    const bool plan = file == File::Plan;
    switch (why.reason) {
    case Reason::None:
        return {};
    case Reason::CannotRead:
        return plan ? tr("无法读取计划文件 %1：%2").arg(shown, text)
                    : tr("无法读取报告 %1：%2").arg(shown, text);
    // Both are worded for the report whatever file says.
    case Reason::CannotWrite:
    case Reason::NotAFile:
        return tr("无法写入报告 %1：%2").arg(shown, text);
    default:
        break;
    }
    // Only a line above 0 is named; otherwise the message speaks of the file as a whole.
    if (why.line > 0)
        return plan ? tr("计划文件 %1 第 %2 行有误：%3").arg(shown, QString::number(why.line), text)
                    : tr("报告 %1 第 %2 行有误：%3").arg(shown, QString::number(why.line), text);
    return plan ? tr("计划文件 %1 有误：%2").arg(shown, text)
                : tr("报告 %1 有误：%2").arg(shown, text);
}
