/*
 * Requests channel temperatures and writes the decoded replies into the channel boxes. A read
 * blanks the boxes it concerns and sets PendingCmd; decode later fills them by the code that comes
 * with the reply. The value passes through the engine's DecodedValue, so it must be used straight
 * after TakeRegister.
 */
#include "temperaturepanel.h"

#include "replytext.h"
#include "requestengine.h"
#include "ui_frmmain.h"

TemperaturePanel::TemperaturePanel(Ui::frmMain& ui, RequestEngine& engine, QObject* parent)
    : QObject(parent),
      engine_(engine), boxes_{ui.CH1, ui.CH2, ui.CH3, ui.CH4, ui.CH5, ui.CH6, ui.CH7, ui.CH8} {
    // The position is the channel index. CH5 to CH8 run downwards, from Command31 to Command28.
    QPushButton* readButtons[8] = {ui.Command8,  ui.Command9,  ui.Command10, ui.Command11,
                                   ui.Command31, ui.Command30, ui.Command29, ui.Command28};
    for (int i = 0; i < 8; ++i)
        connect(readButtons[i], &QPushButton::clicked, this, [this, i] { readChannel(i); });
    connect(ui.Command12, &QPushButton::clicked, this, &TemperaturePanel::readAll);
    connect(&engine_, &RequestEngine::decode, this, &TemperaturePanel::decode);
}

void TemperaturePanel::readChannel(int channel) {
    engine_.PendingCmd = channelCode(ChannelRead::Temperature, channel);
    // Blanked before sending, so an old value is not taken for the new answer; without a decoded
    // reply the box stays blank.
    boxes_[channel]->setText(QStringLiteral(" "));
    // Registers 0x0028..0x002F, one each.
    engine_.SendToStation(
        QStringLiteral(" 03 00 %1 00 01").arg(ReplyText::HexByte(0x28 + channel)));
}

void TemperaturePanel::readAll() {
    for (QLineEdit* box : boxes_)
        box->setText(QStringLiteral(" "));
    engine_.PendingCmd = PendingCode::ReadAllTemperatures;
    // Always station 0: the module answers reads at station 0.
    engine_.SendCommand(QStringLiteral("00 03 00 28 00 08"));
}

void TemperaturePanel::decode(PendingCode code) {
    if (code == PendingCode::ReadAllTemperatures) {
        // CH1 from bytes 3 and 4, CH2 from 5 and 6, ... CH8 from 17 and 18. A
        // channel whose register the reply lacks keeps what its box shows.
        for (int n = 1; n <= 8; ++n) {
            // A false result leaves the previous channel's number in DecodedValue, so using it
            // unchecked would show that number in the wrong box.
            if (engine_.TakeRegister(2 * n + 1))
                boxes_[n - 1]->setText(ReplyText::TemperatureText(int(engine_.DecodedValue)));
        }
        return;
    }
    // The signal also carries codes meant for other panels; for those channelOf gives nothing and
    // the boxes stay as they are.
    const auto channel = channelOf(ChannelRead::Temperature, code);
    if (channel && engine_.TakeRegister(3))
        boxes_[*channel]->setText(ReplyText::TemperatureText(int(engine_.DecodedValue)));
}
