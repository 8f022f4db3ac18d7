// Live temperatures: the eight read buttons, "读取所有", and their replies.
#pragma once

#include <QObject>

class QLineEdit;
class RequestEngine;
enum class PendingCode;
namespace Ui {
class frmMain;
}

class TemperaturePanel : public QObject {
    Q_OBJECT
public:
    TemperaturePanel(Ui::frmMain& ui, RequestEngine& engine, QObject* parent = nullptr);

private:
    void readChannel(int channel);
    void readAll();
    void decode(PendingCode code);

    RequestEngine& engine_;
    QLineEdit* boxes_[8];
};
