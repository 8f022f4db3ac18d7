// 模块配置: a module's whole configuration in the window. It reads it,
// saves it in velkor-cli's dump format, compares it with a file or with
// another module, writes only what differs, and lists every station on the
// bus (单个模块); or it commissions modules one after another from a plan
// (批量配置, CommissionPage). It talks over the window's open connection, borrowing the line from
// the window's engine (after the reply the window or the trend waits for),
// while the window's own commands are held, and logs its frames in the
// window's monitor log.
#pragma once

#include "commissionpage.h"
#include "moduleconfig.h"

#include <QDialog>

#include <functional>
#include <memory>

class FileChooser;
class BusScan;
class ConfigTransfer;
class cComm;
class LentTimer;
class LineLease;
class ModbusClient;
class RequestEngine;
class TimeBase;
struct ModbusResult;
namespace Ui {
class ConfigDialog;
}

struct ConfigServices {
    cComm& comm;
    LentTimer& poll; // the window's poll timer, lent to comm already
    TimeBase& time;
    RequestEngine& engine; // lends the line; the station box; the window's refusals
    std::function<void(const QString&)> setStationText;
    std::function<void(const QString&)> monitor; // an entry for the monitor log
    // A file to save to (save true) or open; empty when the operator cancels.
    // By default the dialog asks files, or plain file dialogs without it.
    std::function<QString(bool save)> chooseFile;
    FileChooser* files = nullptr;
};

class ConfigDialog : public QDialog {
    Q_OBJECT
public:
    // How the dialog is named while it has the line (the trend window's status).
    static QString lineName() { return QStringLiteral("模块配置"); }

    ConfigDialog(const ConfigServices& services, QWidget* parent = nullptr);
    ~ConfigDialog() override;

    bool talking() const;
    // Whether the 批量配置 page is commissioning modules.
    bool batchRunning() const;
    // Replaces the file dialogs (tests).
    void setFileChooser(std::function<QString(bool save)> choose) {
        services_.chooseFile = std::move(choose);
    }

    void readModule();
    void save();
    void openFile();
    // Loads a configuration file beside the module; false (told) if it is none.
    bool loadFile(const QString& path);
    void writeDifferences();
    void compareModules();

signals:
    void talkingChanged(bool talking);
    // 重启模块 pressed after line settings were written: the window restarts
    // the module and follows it.
    void restartRequested();

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    // The texts the code sets, in the window's language.
    void retranslate();
    // A file for the 批量配置 page (a CommissionPage::File).
    QString commissionFile(int kind);
    // The settings key that keeps the 批量配置 page's file of that kind.
    static QString commissionKey(CommissionPage::File kind);
    enum class Mode { File, Compare };
    enum Column { Item, ModuleValue, OtherValue, Mark, ColumnCount };

    bool ready(); // nobody else has the line, and the port is open (told when not)
    void onRead(const RegisterMap& registers);
    void onWritten(const RegisterMap& readBack);
    void onFailed(const QString& what, const ModbusResult& result);
    void showProgress(int done, int total);
    void showTable();
    void updateButtons();

    std::unique_ptr<Ui::ConfigDialog> ui;
    ConfigServices services_;
    std::unique_ptr<ModbusClient> client_;
    std::unique_ptr<ConfigTransfer> transfer_;
    std::unique_ptr<BusScan> scan_;
    // Held while the dialog talks: reading, writing or scanning.
    std::unique_ptr<LineLease> lease_;
    quint8 station_ = 1; // where the module was read
    Mode mode_ = Mode::File;
    RegisterMap module_;
    RegisterMap other_;   // the file, or module A
    RegisterMap written_; // what the last write wanted, for the read-back marks
    QList<quint16> writtenChanges_;
    bool closeWhenStopped_ = false; // closed during a batch
};
