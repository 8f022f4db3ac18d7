/*
 * Reads and writes the eight channel offsets through the request engine. A click sets PendingCmd
 * and hands over the command text without its station byte. The reply comes back later through the
 * engine's decode signal, whose code tells which boxes to fill. Reads and writes share the boxes:
 * a box holds the entry to send as well as the value last read.
 */
#include "offsetpanel.h"

#include "modulecodes.h"
#include "replytext.h"
#include "requestengine.h"
#include "ui_frmmain.h"

namespace {

// Offset registers 0x01F4..0x01FB, each read at the station in the box.
// (CH4 was once read at station 0, where every module on the bus answers.)
const char* const kReadText[8] = {" 03 01 F4 00 01", " 03 01 F5 00 01", " 03 01 F6 00 01",
                                  " 03 01 F7 00 01", " 03 01 F8 00 01", " 03 01 F9 00 01",
                                  " 03 01 Fa 00 01", " 03 01 Fb 00 01"};
// Each text ends in a space because the value's two bytes are appended directly.
const char* const kWriteText[8] = {" 06 01 F4 ", " 06 01 F5 ", " 06 01 F6 ", " 06 01 F7 ",
                                   " 06 01 F8 ", " 06 01 F9 ", " 06 01 Fa ", " 06 01 Fb "};

} // namespace

OffsetPanel::OffsetPanel(Ui::frmMain& ui, RequestEngine& engine, QObject* parent)
    : QObject(parent), engine_(engine), boxes_{ui.just1, ui.just2, ui.just3, ui.just4,
                                               ui.just5, ui.just6, ui.just7, ui.just8} {
    // The button numbers follow no channel order; only the position in these arrays ties a button
    // to its channel, and it must match the order of boxes_.
    QPushButton* setButtons[8] = {ui.Command3,  ui.Command13, ui.Command15, ui.Command17,
                                  ui.Command38, ui.Command37, ui.Command35, ui.Command33};
    QPushButton* readButtons[8] = {ui.Command2,  ui.Command14, ui.Command16, ui.Command18,
                                   ui.Command39, ui.Command36, ui.Command34, ui.Command32};
    for (int i = 0; i < 8; ++i) {
        connect(setButtons[i], &QPushButton::clicked, this, [this, i] { writeChannel(i); });
        connect(readButtons[i], &QPushButton::clicked, this, [this, i] { readChannel(i); });
    }
    connect(ui.Command19, &QPushButton::clicked, this, &OffsetPanel::writeAll);
    connect(ui.Command22, &QPushButton::clicked, this, &OffsetPanel::readAll);
    connect(ui.Command24, &QPushButton::clicked, this, &OffsetPanel::reset);
    connect(&engine_, &RequestEngine::decode, this, &OffsetPanel::decode);
}

std::optional<QString> OffsetPanel::EncodeOffset(const QString& entry) {
    const auto n = ModuleCodes::offsetTenths(entry);
    if (!n)
        return std::nullopt;
    // For example, -1.5 gives -15, which as an unsigned word is 0xFFF1 and becomes "FF F1".
    const quint16 word = quint16(*n);
    return ReplyText::HexByte(word >> 8) + u' ' + ReplyText::HexByte(word & 0xFF);
}

// Tells the operator about a bad entry itself, so callers only have to stop.
std::optional<QString> OffsetPanel::encodeBox(int channel) {
    const auto bytes = EncodeOffset(boxes_[channel]->text());
    if (!bytes) {
        engine_.Refuse(tr("CH%1的偏移值无效：请输入-3276.8到3276.7之间的数字!").arg(channel + 1));
    }
    return bytes;
}

void OffsetPanel::readChannel(int channel) {
    // Blanked before sending, so a read without a reply doesn't leave the old number looking
    // fresh.
    boxes_[channel]->setText(QStringLiteral(" "));
    // A Modbus read reply doesn't name its register, so the engine decodes it by PendingCmd; this
    // has to be set before the request goes out.
    engine_.PendingCmd = channelCode(ChannelRead::Offset, channel);
    engine_.SendToStation(QString::fromLatin1(kReadText[channel]));
}

void OffsetPanel::readAll() {
    for (QLineEdit* box : boxes_)
        box->setText(QStringLiteral(" "));
    engine_.PendingCmd = PendingCode::ReadAllOffsets;
    engine_.SendToStation(QStringLiteral(" 03 01 F4 00 08"));
}

void OffsetPanel::writeChannel(int channel) {
    engine_.PendingCmd = PendingCode::Write;
    if (const auto bytes = encodeBox(channel))
        engine_.SendToStation(QString::fromLatin1(kWriteText[channel]) + *bytes);
}

void OffsetPanel::writeAll() {
    engine_.PendingCmd = PendingCode::Write;
    QStringList values;
    for (int i = 0; i < 8; ++i) {
        const auto bytes = encodeBox(i);
        // Stopping here also means one message at most, even when several entries are bad.
        if (!bytes)
            return; // one refused box sends nothing at all
        values.append(*bytes);
    }
    // Function 16 from 0x01F4: eight registers, sixteen bytes.
    engine_.SendToStation(QStringLiteral(" 10 01 F4 00 08 10 ") + values.join(u' '));
}

// Changes the boxes only; the module keeps its offsets until they are written.
void OffsetPanel::reset() {
    for (QLineEdit* box : boxes_)
        box->setText(QStringLiteral("0"));
}

void OffsetPanel::decode(PendingCode code) {
    // Offsets have no error value: F8 00 shows as -204.8.
    if (code == PendingCode::ReadAllOffsets) {
        // Station, function and byte count come first, so CH1's high byte is at 3 and CH8's at 17.
        // A short reply fills the boxes whose registers it holds and leaves the rest as they are.
        for (int k = 1; k <= 8; ++k) {
            if (engine_.TakeRegister(2 * k + 1))
                boxes_[k - 1]->setText(ModuleCodes::tenthsText(int(engine_.DecodedValue)));
        }
    } else if (const auto channel = channelOf(ChannelRead::Offset, code)) {
        if (engine_.TakeRegister(3))
            boxes_[*channel]->setText(ModuleCodes::tenthsText(int(engine_.DecodedValue)));
    }
}
