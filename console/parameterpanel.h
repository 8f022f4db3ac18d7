// The module's own settings and commands: station address, baud-rate index,
// parity, stop bits, random ID, restart and the module temperature.
#pragma once

#include <QObject>
#include <functional>
#include <optional>

class QComboBox;
class RequestEngine;
enum class PendingCode;
namespace Ui {
class frmMain;
}

class ParameterPanel : public QObject {
    Q_OBJECT
public:
    ParameterPanel(Ui::frmMain& ui, RequestEngine& engine, QObject* parent = nullptr);

    // A station-address entry as "HH LL": a decimal number, rounded half to
    // even, within 0..65535. Nothing otherwise: 65536 would write station 0.
    static std::optional<QString> EncodeStationAddress(const QString& entry);

    // The restart frame, as 重启模块 sends it.
    void SendRestart();
    // What 重启模块 runs instead of sending the frame itself, when set: the
    // window reads the stored line settings first, then calls SendRestart.
    std::function<void()> onRestart;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void readRegister(PendingCode code, const char* fixedText);
    void writeStationAddress();
    void writeListPosition(QComboBox* list, const char* fixedText);
    void restart();
    void apply43000Rule();
    void decode(PendingCode code);

    Ui::frmMain& ui_;
    RequestEngine& engine_;
};
