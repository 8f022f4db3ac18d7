// Sensor types: eight rows of set button, type box and read button,
// "设置所有", "读取所有" and "Reset", and the replies to the reads.
#pragma once

#include <QObject>
#include <optional>

class QComboBox;
class RequestEngine;
enum class PendingCode;
namespace Ui {
class frmMain;
}

class SensorTypePanel : public QObject {
    Q_OBJECT
public:
    SensorTypePanel(Ui::frmMain& ui, RequestEngine& engine, QObject* parent = nullptr);

    // The type a box stands for: the item its text names ("PT100" 0, "PT1000"
    // 1), whether picked or typed; nothing for "请选择" or other text.
    static std::optional<int> ChosenType(const QComboBox& box);

private:
    void readChannel(int channel);
    void readAll();
    void writeChannel(int channel);
    void writeAll();
    void reset();
    void decode(PendingCode code);

    RequestEngine& engine_;
    QComboBox* boxes_[8];
};
