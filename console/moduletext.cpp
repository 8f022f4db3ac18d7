/*
 * Turns register addresses and values into text in the window's language. registerNameOf finds the
 * address behind a label and passes it to registerName. value words parity itself and takes other
 * texts from ModuleConfig::valueText.
 */
#include "moduletext.h"

#include "moduleconfig.h"
#include "moduleregisters.h"

#include <QCoreApplication>

using namespace ModuleRegisters;

namespace {
QString tr(const char* text) {
    return QCoreApplication::translate("ModuleText", text);
}
} // namespace

namespace ModuleText {

QString registerName(quint16 address) {
    // The number shown is the distance from the first channel's register plus one: kOffsetCH1 + 4
    // gives CH5.
    if (address >= kOffsetCH1 && address < kOffsetCH1 + kChannels)
        return tr("CH%1 偏移").arg(address - kOffsetCH1 + 1);
    if (address >= kSensorTypeCH1 && address < kSensorTypeCH1 + kChannels)
        return tr("CH%1 类型").arg(address - kSensorTypeCH1 + 1);
    switch (address) {
    case kStationAddress:
        return tr("站地址");
    case kRandomId:
        return tr("随机ID");
    case kBaudIndex:
        return tr("波特率");
    case kParity:
        return tr("校验");
    case kStopBits:
        return tr("停止位");
    default:
        return tr("寄存器 0x%1").arg(address, 4, 16, QLatin1Char('0'));
    }
}

// Only addresses in shownOrder are tried, and the label must match exactly.
QString registerNameOf(const QString& label) {
    for (const quint16 address : ModuleConfig::shownOrder()) {
        if (ModuleConfig::label(address) == label)
            return registerName(address);
    }
    return label;
}

QString parity(int code) {
    switch (code) {
    case 0:
        return tr("无");
    case 1:
        return tr("奇");
    case 2:
        return tr("偶");
    default:
        return tr("代码 %1").arg(code);
    }
}

QString value(quint16 address, quint16 value) {
    if (address == kParity)
        return parity(value);
    // The files' and velkor-cli's texts are numbers and names, but for a
    // code without a name.
    const QString text = ModuleConfig::valueText(address, value);
    // This relies on valueText's exact wording for a nameless code; worded otherwise, that text
    // would reach the window untranslated.
    return text == QStringLiteral("code %1").arg(value) ? tr("代码 %1").arg(value) : text;
}

} // namespace ModuleText
