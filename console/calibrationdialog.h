// 偏移校准: the guided offset calibration in the window. It talks to the
// module over the window's open connection while the window's own commands
// are held, so that no reply is decoded by the wrong party.
#pragma once

#include "calibration.h"

#include <QDateTime>
#include <QDialog>
#include <QMap>

#include <functional>
#include <memory>

class cComm;
class LentTimer;
class LineLease;
class ModbusClient;
class RequestEngine;
class TimeBase;
namespace Ui {
class CalibrationDialog;
}

struct CalibrationServices {
    cComm& comm;
    LentTimer& poll; // the window's poll timer, lent to comm already
    TimeBase& time;
    RequestEngine& engine; // lends the line; the station box; the window's refusals
    std::function<QDateTime()> wallClock;
    QString recordPath;
};

class CalibrationDialog : public QDialog {
    Q_OBJECT
public:
    CalibrationDialog(const CalibrationServices& services, QWidget* parent = nullptr);
    ~CalibrationDialog() override;

    Calibration& calibration() { return *calibration_; }
    bool talking() const;

    void measure();
    void write();
    void restore();

    // The status's end after a write: the record written to path, or why
    // not, the path as the platform writes it.
    static QString recordText(bool recorded, const QString& path, const QString& error);

signals:
    // The dialog starts or stops talking to the module.
    void talkingChanged(bool talking);
    // Offsets now in the module (channel 0..7 -> tenths), for the window's boxes.
    void offsetsInModule(const QMap<int, qint16>& offsets);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The table's column captions, in the current language.
    static QStringList columnNames();
    void reject() override;

private:
    // The buttons while the dialog talks or is idle.
    void onTalking(bool on);
    void showMeasured();
    void showWritten();
    // The step a failure names, in the window's language.
    static QString stepText(const QString& what);
    void onFailed(const QString& what, const ModbusResult& result);
    void onReadBackDiffers(const QString& which);
    void onRestored();
    void setCell(int row, int column, const QString& text);

    std::unique_ptr<Ui::CalibrationDialog> ui;
    CalibrationServices services_;
    std::unique_ptr<ModbusClient> client_;
    LentTimer* sampleTimer_;
    std::unique_ptr<Calibration> calibration_;
    // Held while the dialog talks. A scan, or another dialog (模块配置, or
    // 重启模块 following the module), may hold the line or wait for it while
    // this dialog is idle; the line comes once the window's own exchange
    // under way is over.
    std::unique_ptr<LineLease> lease_;
    bool restorable_ = false; // offsets were written that 恢复原值 can take back
};
