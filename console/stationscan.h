// 查找站点 in the 模块配置 dialog: which stations answer on the bus at the
// port's line settings, listed as they are found; a double-click on a row
// hands its station to the window's station box. The scan talks over the
// dialog's client, on the dialog's lease of the window's line, so that the
// dialog's reads and writes and the scan never run at once.
#pragma once

#include <QGroupBox>

#include <functional>
#include <memory>
#include <optional>

class BusScan;
class LineLease;
class cComm;
struct FoundStation;
namespace Ui {
class StationScan;
}

class StationScan : public QGroupBox {
    Q_OBJECT
public:
    struct Services {
        BusScan& scan;     // over the dialog's client
        LineLease& lease;  // the dialog's
        const cComm& comm; // the scan runs at its line settings
        // Nobody else has the line and the port is open; false when not,
        // and the operator told why.
        std::function<bool()> ready;
    };

    // As the dialog's form makes it; attach before the first scan.
    explicit StationScan(QWidget* parent = nullptr);
    ~StationScan() override;
    void attach(const Services& services);

    void scan();
    void cancel();

signals:
    void progress(int done, int total);
    // What the scan is doing, for the dialog's status line; empty: nothing.
    void status(const QString& text);
    // A row was double-clicked: its station.
    void stationChosen(const QString& station);

protected:
    void changeEvent(QEvent* event) override;

private:
    // The texts the code sets, in the window's language.
    void retranslate();
    void updateButtons();
    void onFound(const FoundStation& station);
    void onFinished(bool cancelled);

    std::unique_ptr<Ui::StationScan> ui;
    std::optional<Services> services_;
};
