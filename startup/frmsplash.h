// The splash window: the product picture, the version and the maker's web
// address. It counts 100 ms ticks from its first activation, has the main
// window shown at tick 15 and closes itself at tick 20; a click on the
// picture closes it at once.
#pragma once

#include <QPixmap>
#include <QWidget>
#include <functional>
#include <memory>

class LentTimer;
class Shell;
class TimeBase;
namespace Ui {
class frmSplash;
}

class frmSplash : public QWidget {
    Q_OBJECT
public:
    // showMainWindow creates and shows the main window; the splash calls it
    // at most once.
    frmSplash(TimeBase& time, Shell& shell, std::function<void()> showMainWindow,
              QWidget* parent = nullptr);
    ~frmSplash() override;

    LentTimer* Timer1() const { return Timer1_; }
    int SplashTicks() const { return SplashTicks_; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void Form_Activate();
    void Form_Click();
    void Timer1_Timer();
    void setUrlColour(const QColor& colour);

    std::unique_ptr<Ui::frmSplash> ui;
    Shell& shell_;
    std::function<void()> showMainWindow_;
    LentTimer* Timer1_;
    QPixmap picture_;

public:
    // The background picture, as decoded for the screen.
    const QPixmap& picture() const { return picture_; }
    int SplashTicks_ = 0;
    bool shownOnce_ = false;
    bool showingMain_ = false;
};

// The text of Label1: the program and its version.
QString SplashVersionText();
