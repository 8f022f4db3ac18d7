// The start routine: the splash first, the main window from the splash.
#pragma once

#include "frmmain.h"
#include "frmsplash.h"

#include <QPointer>
#include <memory>

class Shell;

namespace Module1 {

// True from the start until the splash shows the main window; the splash's
// timer follows it each time the splash becomes the active window.
extern bool SplashTimerOn;

class Program {
public:
    Program(const ConsoleServices& services, Shell& shell);
    ~Program();

    // Shows the splash (not modal) and returns; the program then runs as
    // long as one of its windows is open.
    void Main();

private:
    // Creates and shows the main window, once however often it is asked.
    void ShowMainWindow();

    ConsoleServices services_;
    Shell& shell_;
    std::unique_ptr<frmMain> main_;
    QPointer<frmSplash> splash_; // null once it has closed and freed its picture
    bool mainRequested_ = false;
};

} // namespace Module1
