/*
 * Turns clicks on the sensor-type buttons into register requests and puts the answers to reads
 * back into the type boxes. A request sets the engine's PendingCmd and passes its text to
 * SendToStation; the reply arrives later through the engine's decode signal, with the code that
 * says which boxes it fills. A box's item index is the register value in both directions, so the
 * order of the items matters as much as their texts.
 */
#include "sensortypepanel.h"

#include "replytext.h"
#include "requestengine.h"
#include "ui_frmmain.h"

namespace {
// Sensor-type registers 0x0258..0x025F.
const char* const kReadText[8] = {" 03 02 58 00 01", " 03 02 59 00 01", " 03 02 5a 00 01",
                                  " 03 02 5b 00 01", " 03 02 5c 00 01", " 03 02 5d 00 01",
                                  " 03 02 5e 00 01", " 03 02 5f 00 01"};
// Each text ends with the register's high byte 00 and a space, so writeChannel appends the low
// byte alone: channel index 2 with type 1 gives " 06 02 5a 00 " and then the byte for 1.
const char* const kWriteText[8] = {" 06 02 58 00 ", " 06 02 59 00 ", " 06 02 5a 00 ",
                                   " 06 02 5b 00 ", " 06 02 5c 00 ", " 06 02 5d 00 ",
                                   " 06 02 5e 00 ", " 06 02 5f 00 "};
} // namespace

SensorTypePanel::SensorTypePanel(Ui::frmMain& ui, RequestEngine& engine, QObject* parent)
    : QObject(parent),
      engine_(engine), boxes_{ui.Array_type_CH1, ui.Array_type_CH2, ui.Array_type_CH3,
                              ui.Array_type_CH4, ui.Array_type_CH5, ui.Array_type_CH6,
                              ui.Array_type_CH7, ui.Array_type_CH8} {
    // The position in both lists is the channel index, which also picks the box and the register
    // 0x0258 + i. The button numbers follow no such run (26, then 41), so a swapped entry would
    // write another channel's register.
    QPushButton* setButtons[8] = {ui.Command26, ui.Command41, ui.Command43, ui.Command45,
                                  ui.Command47, ui.Command49, ui.Command51, ui.Command53};
    QPushButton* readButtons[8] = {ui.Command27, ui.Command40, ui.Command42, ui.Command44,
                                   ui.Command46, ui.Command48, ui.Command50, ui.Command52};
    for (int i = 0; i < 8; ++i) {
        connect(setButtons[i], &QPushButton::clicked, this, [this, i] { writeChannel(i); });
        connect(readButtons[i], &QPushButton::clicked, this, [this, i] { readChannel(i); });
    }
    connect(ui.Command55, &QPushButton::clicked, this, &SensorTypePanel::writeAll);
    connect(ui.Command54, &QPushButton::clicked, this, &SensorTypePanel::readAll);
    connect(ui.Command56, &QPushButton::clicked, this, &SensorTypePanel::reset);
    connect(&engine_, &RequestEngine::decode, this, &SensorTypePanel::decode);
}

// The match is exact and case-sensitive, so "pt100" names no type. findText gives -1 for a text
// that is no item, which becomes the empty result the writers refuse.
std::optional<int> SensorTypePanel::ChosenType(const QComboBox& box) {
    // The text decides, not the last picked index: typing into the box after
    // picking an item leaves that index behind while the text says otherwise.
    const int position = box.findText(box.currentText(), Qt::MatchExactly | Qt::MatchCaseSensitive);
    return position < 0 ? std::nullopt : std::optional<int>(position);
}

void SensorTypePanel::readChannel(int channel) {
    engine_.PendingCmd = channelCode(ChannelRead::SensorType, channel);
    engine_.SendToStation(QString::fromLatin1(kReadText[channel]));
}

// One request covers eight registers from 0x0258, so the reply carries 16 data bytes, which decode
// takes apart from byte 3 on.
void SensorTypePanel::readAll() {
    engine_.PendingCmd = PendingCode::ReadAllSensorTypes;
    engine_.SendToStation(QStringLiteral(" 03 02 58 00 08"));
}

void SensorTypePanel::writeChannel(int channel) {
    // The reply to a write has nothing for the boxes: decode has no branch for this code.
    engine_.PendingCmd = PendingCode::Write;
    const auto type = ChosenType(*boxes_[channel]);
    if (!type) {
        engine_.AskToChoose(); // writing 00 FF would put an invalid type into the module
        return;
    }
    engine_.SendToStation(QString::fromLatin1(kWriteText[channel]) + ReplyText::HexByte(*type));
}

void SensorTypePanel::writeAll() {
    engine_.PendingCmd = PendingCode::Write;
    // The types are gathered before anything is sent, so one box without a valid choice stops the
    // whole write and no channel is changed.
    QStringList types;
    for (QComboBox* box : boxes_) {
        const auto type = ChosenType(*box);
        if (!type) {
            engine_.AskToChoose();
            return;
        }
        // Only low bytes are collected. The last 00 of the prefix is the first register's high
        // byte and the join supplies the other seven, so types 1, 0, 1 begin 00 01 00 00 00 01.
        // The 10 before them is the byte count, 16 in hex.
        types.append(ReplyText::HexByte(*type));
    }
    // Function 16 from 0x0258: eight registers, each "00 TT".
    engine_.SendToStation(QStringLiteral(" 10 02 58 00 08 10 00 ") +
                          types.join(QStringLiteral(" 00 ")));
}

// Changes the boxes only; nothing is sent to the module.
void SensorTypePanel::reset() {
    for (QComboBox* box : boxes_)
        box->setCurrentIndex(0);
}

void SensorTypePanel::decode(PendingCode code) {
    auto select = [](QComboBox* box, int value) {
        if (value >= 0 && value < box->count())
            box->setCurrentIndex(value); // other values leave the box as it was
    };
    if (code == PendingCode::ReadAllSensorTypes) {
        // The low byte of each register alone: bytes 4, 6, ... 18.
        for (int k = 1; k <= 8; ++k) {
            // 2 * k + 1 is the high byte's position: 3 for CH1, 17 for CH8, with the low byte one
            // further on. A register the reply lacks leaves its box alone.
            if (const auto reg = ReplyText::RegisterBytes(engine_.RecvBytes, 2 * k + 1))
                select(boxes_[k - 1], reg->second);
        }
    } else if (const auto channel = channelOf(ChannelRead::SensorType, code)) {
        // A single read takes the whole 16-bit value: 0x0100 is no type.
        if (const auto reg = ReplyText::RegisterBytes(engine_.RecvBytes, 3))
            select(boxes_[*channel], reg->first * 256 + reg->second);
    }
}
