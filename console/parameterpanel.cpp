/*
 * Ties the settings buttons to requests on the request engine and shows the replies in the window.
 * A read sets PendingCmd and sends; once the reply is in, the engine emits decode, which picks the
 * widget by the code. Writes check the widget's content first and go out under PendingCode::Write.
 * List settings travel as list positions, so the order of a list's entries is part of the
 * protocol.
 */
#include "parameterpanel.h"

#include "modulecodes.h"
#include "moduleregisters.h"
#include "replytext.h"
#include "requestengine.h"
#include "ui_frmmain.h"

#include <QEvent>

namespace {
// Positions in the baud-rate list: the module has no 43000, so the console
// never lets that entry stand and offers 9600 instead.
const int k43000 = ModuleCodes::indexOfRate(ModuleCodes::kUnusableRate);
// Both positions come from ModuleCodes, so the bt list has to hold the rates in that same order.
const int k9600 = ModuleCodes::indexOfRate(9600);
} // namespace

ParameterPanel::ParameterPanel(Ui::frmMain& ui, RequestEngine& engine, QObject* parent)
    : QObject(parent), ui_(ui), engine_(engine) {
    connect(ui.Command20, &QPushButton::clicked, this, [this] {
        // Blanked first, so that a missing reply can't pass the old address off as the module's.
        ui_.fhGPRSaddr->setText(QStringLiteral(" "));
        readRegister(PendingCode::StationAddress, " 03 00 01 00 01");
    });
    connect(ui.Command21, &QPushButton::clicked, this, &ParameterPanel::writeStationAddress);
    connect(ui.Command7, &QPushButton::clicked, this,
            [this] { readRegister(PendingCode::BaudIndex, " 03 00 03 00 01"); });
    connect(ui.Command6, &QPushButton::clicked, this,
            [this] { writeListPosition(ui_.bt, " 06 00 03 00 "); });
    connect(ui.Command60, &QPushButton::clicked, this,
            [this] { writeListPosition(ui_.usart_PS, " 06 00 23 00 "); });
    connect(ui.Command64, &QPushButton::clicked, this,
            [this] { writeListPosition(ui_.usart_stop, " 06 00 22 00 "); });
    connect(ui.Command57, &QPushButton::clicked, this, [this] {
        engine_.PendingCmd = PendingCode::Parity;
        // With no selection until the reply is decoded, a write pressed meanwhile ends in
        // AskToChoose instead of sending a stale position.
        ui_.usart_PS->setCurrentIndex(-1);
        engine_.SendToStation(QStringLiteral(" 03 00 23 00 01"));
    });
    connect(ui.Command65, &QPushButton::clicked, this, [this] {
        engine_.PendingCmd = PendingCode::StopBits;
        ui_.usart_stop->setCurrentIndex(-1);
        engine_.SendToStation(QStringLiteral(" 03 00 22 00 01"));
    });
    connect(ui.Command58, &QPushButton::clicked, this, [this] {
        ui_.random_ID->setText(QStringLiteral(" "));
        readRegister(PendingCode::RandomId, " 03 00 21 00 01");
    });
    connect(ui.Command59, &QPushButton::clicked, this, &ParameterPanel::restart);
    connect(ui.Command25, &QPushButton::clicked, this,
            [this] { readRegister(PendingCode::ModuleTemperature, " 03 00 05 00 01"); });

    // The signal comes only when the index changes. The event filter checks again when the list
    // loses focus, which also catches a 43000 selected before this connection was made.
    connect(ui.bt, &QComboBox::currentIndexChanged, this, &ParameterPanel::apply43000Rule);
    ui.bt->installEventFilter(this);
    connect(&engine_, &RequestEngine::decode, this, &ParameterPanel::decode);
}

std::optional<QString> ParameterPanel::EncodeStationAddress(const QString& entry) {
    const auto n = ModuleCodes::stationEntry(entry);
    if (!n)
        return std::nullopt;
    // For example, 300 is 0x012C and becomes "01 2C".
    return ReplyText::HexByte(int(*n >> 8)) + u' ' + ReplyText::HexByte(int(*n & 0xFF));
}

bool ParameterPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui_.bt && event->type() == QEvent::FocusOut)
        apply43000Rule();
    // The base class returns false, so the list still gets its focus event.
    return QObject::eventFilter(watched, event);
}

void ParameterPanel::apply43000Rule() {
    // Setting the index emits currentIndexChanged and calls this again; the nested call finds 9600
    // and ends there.
    if (ui_.bt->currentIndex() == k43000)
        ui_.bt->setCurrentIndex(k9600);
}

void ParameterPanel::readRegister(PendingCode code, const char* fixedText) {
    engine_.PendingCmd = code;
    engine_.SendToStation(QString::fromLatin1(fixedText));
}

void ParameterPanel::writeStationAddress() {
    engine_.PendingCmd = PendingCode::Write;
    const auto value = EncodeStationAddress(ui_.fhGPRSaddr->text());
    if (!value) {
        engine_.Refuse(tr("模块站地址必须是0到65535之间的整数!"));
        return;
    }
    engine_.SendToStation(QStringLiteral(" 06 00 01 ") + *value);
}

// fixedText already ends with the value's high byte, 00, and the position supplies the low byte:
// position 2 is sent as 00 02.
void ParameterPanel::writeListPosition(QComboBox* list, const char* fixedText) {
    const int position = list->currentIndex();
    if (position < 0) {
        engine_.AskToChoose();
        return; // PendingCmd keeps its value
    }
    engine_.PendingCmd = PendingCode::Write;
    engine_.SendToStation(QString::fromLatin1(fixedText) + ReplyText::HexByte(position));
}

void ParameterPanel::restart() {
    // A set onRestart takes over completely: no frame goes out unless it calls SendRestart.
    if (onRestart)
        onRestart();
    else
        SendRestart();
}

void ParameterPanel::SendRestart() {
    engine_.PendingCmd = PendingCode::Write;
    const int code = ModuleRegisters::kRestartCode;
    engine_.SendToStation(QStringLiteral(" 06 00 25 ") + ReplyText::HexByte(code >> 8) + u' ' +
                          ReplyText::HexByte(code & 0xFF));
}

void ParameterPanel::decode(PendingCode code) {
    // Empty for an exception or a reply too short for one register; the cases below then leave
    // their widgets alone.
    const auto reg = ReplyText::RegisterBytes(engine_.RecvBytes, 3);
    auto select = [&reg](QComboBox* list) {
        // The low byte is the position; a list without it keeps its selection.
        if (reg && reg->second < list->count())
            list->setCurrentIndex(reg->second);
    };
    switch (code) {
    case PendingCode::ModuleTemperature:
        // TakeRegister reads the word as signed, as temperatures below zero need: FF F6 is -10
        // tenths.
        if (engine_.TakeRegister(3))
            ui_.NtcTemp->setText(ReplyText::TemperatureText(int(engine_.DecodedValue)));
        break;
    case PendingCode::StationAddress:
        // Built from the raw bytes because an address is unsigned: FF FE shows as 65534, where
        // TakeRegister would give -2.
        if (reg)
            ui_.fhGPRSaddr->setText(QString::number(reg->first * 256 + reg->second));
        break;
    case PendingCode::RandomId:
        if (reg)
            ui_.random_ID->setText(QString::number(reg->first * 256 + reg->second));
        break;
    case PendingCode::BaudIndex:
        select(ui_.bt);
        break;
    case PendingCode::StopBits:
        select(ui_.usart_stop);
        break;
    case PendingCode::Parity:
        select(ui_.usart_PS);
        break;
    // The engine emits decode for other panels' requests too; their codes end here.
    default:
        break;
    }
}
