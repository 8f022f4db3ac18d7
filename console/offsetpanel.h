// Channel offsets: eight rows of set button, entry box and read button,
// "设置所有", "读取所有" and "Reset", and the replies to the reads.
#pragma once

#include <QObject>
#include <optional>

class QLineEdit;
class RequestEngine;
enum class PendingCode;
namespace Ui {
class frmMain;
}

class OffsetPanel : public QObject {
    Q_OBJECT
public:
    OffsetPanel(Ui::frmMain& ui, RequestEngine& engine, QObject* parent = nullptr);

    // An entry as the register's two bytes "HH LL": tenfold, rounded half to
    // even, as 16-bit two's complement. Nothing for an entry that is no number
    // or whose tenfold lies outside -32768..32767.
    static std::optional<QString> EncodeOffset(const QString& entry);

private:
    void readChannel(int channel);
    void readAll();
    void writeChannel(int channel);
    void writeAll();
    void reset();
    void decode(PendingCode code);
    std::optional<QString> encodeBox(int channel);

    RequestEngine& engine_;
    QLineEdit* boxes_[8];
};
