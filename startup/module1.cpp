#include "module1.h"

#include "frmsplash.h"
#include "plugins.h"
#include "startuplog.h"

namespace Module1 {

bool SplashTimerOn = false;

Program::Program(const ConsoleServices& services, Shell& shell)
    : services_(services), shell_(shell) {}

Program::~Program() {
    // The splash may still be up (the program was told to end early).
    delete splash_.data();
    main_.reset();
}

void Program::Main() {
    SplashTimerOn = true;
    splash_ = new frmSplash(services_.time, shell_, [this] { ShowMainWindow(); });
    splash_->setAttribute(Qt::WA_DeleteOnClose); // its picture is not needed after
    splash_->show();
}

void Program::ShowMainWindow() {
    // Creation can hold a modal message ("未发现串口!"), during which events
    // run: a second request must not make a second window.
    if (mainRequested_)
        return;
    mainRequested_ = true;
    // The window lists the ports that open, opening each: what it may load
    // later comes in now, while the splash is up (plugins.h).
    Plugins::preload({QStringLiteral("velkor_trendchart"), QStringLiteral("velkor_netport")});
    main_ = std::make_unique<frmMain>(services_);
    main_->show();
    main_->raise(); // in front of the splash
    main_->activateWindow();
    qCDebug(lcStartup, "main window shown");
}

} // namespace Module1
