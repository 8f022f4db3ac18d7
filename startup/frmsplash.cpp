#include "frmsplash.h"

#include "classicframestyle.h"
#include "frmmain.h"
#include "modopenfile.h"
#include "module1.h"
#include "screenplace.h"
#include "startuplog.h"
#include "timebase.h"
#include "ui_frmsplash.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QThread>

Q_LOGGING_CATEGORY(lcStartup, "velkor.startup", QtWarningMsg)

namespace {
constexpr int kTickMs = 100;
constexpr int kShowMainAt = 15;
constexpr int kCloseAt = 20;
} // namespace

QString SplashVersionText() {
    return QCoreApplication::translate("frmSplash", "Velkor 调试软件  版本 %1")
        .arg(QStringLiteral(VELKOR_VERSION));
}

frmSplash::frmSplash(TimeBase& time, Shell& shell, std::function<void()> showMainWindow,
                     QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::frmSplash>()), shell_(shell),
      showMainWindow_(std::move(showMainWindow)) {
    // On a high-density screen the 2x picture, so the splash is as sharp as
    // its text; only such a screen pays for decoding it. The JPEG is decoded
    // on a thread of its own while the fonts are set up and the form is
    // built (a QImage, unlike a QPixmap, may be made off the GUI thread):
    // the two took some 10 ms each before the splash could show.
    const bool dense = devicePixelRatioF() > 1.0;
    QImage image;
    const auto decode = [&image, dense] {
        image.load(dense ? QStringLiteral(":/velkor/splash@2x.jpg")
                         : QStringLiteral(":/velkor/splash.jpg"));
    };
#ifdef Q_OS_WIN
    // On Windows it is decoded here: a second thread loading the JPEG plugin
    // while this one loads the style and fonts hung now and then under Wine.
    decode();
#else
    const std::unique_ptr<QThread> decoder(QThread::create(decode));
    decoder->start();
#endif

    InstallFontSubstitutes();
    ui->setupUi(this);
    // No border, no title bar, no taskbar entry.
    setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint);
    setFixedSize(801, 712);
    ScreenPlace::centre(*this);
    auto* classic = new ClassicFrameStyle;
    classic->setParent(this);
    ui->Frame1->setStyle(classic);
    ui->Label1->setText(SplashVersionText());
    ui->labURL->setText(MakerWebAddress());
    // The label sizes itself to its text from its left edge.
    ui->labURL->adjustSize();

    // Mouse moves without a button pressed reach these two only with tracking.
    ui->labURL->setMouseTracking(true);
    ui->Frame1->setMouseTracking(true);
    ui->labURL->installEventFilter(this);
    ui->Frame1->installEventFilter(this);

    Timer1_ = time.createTimer(this);
    Timer1_->setEnabled(false);
    Timer1_->setInterval(kTickMs);
    connect(Timer1_, &LentTimer::Timer, this, &frmSplash::Timer1_Timer);

#ifndef Q_OS_WIN
    decoder->wait();
#endif
    picture_ = QPixmap::fromImage(std::move(image));
    picture_.setDevicePixelRatio(dense ? 2.0 : 1.0);
}

frmSplash::~frmSplash() {
    ui->labURL->removeEventFilter(this);
    ui->Frame1->removeEventFilter(this);
}

bool frmSplash::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::Show:
        // The first activation comes right after the window is shown; take
        // the show for it too, since a window manager may never activate a
        // splash window, and a splash that never counts would never bring up
        // the main window.
        if (!shownOnce_) {
            shownOnce_ = true;
            qCDebug(lcStartup, "splash shown"); // the count starts now
            Form_Activate();
        }
        break;
    case QEvent::WindowActivate:
        Form_Activate();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void frmSplash::Form_Activate() {
    Timer1_->setEnabled(Module1::SplashTimerOn);
}

void frmSplash::Timer1_Timer() {
    // Window timers do not tick again while their handler runs: ticks that
    // fall while tick 15 creates the main window (and its creation holds a
    // modal message) are not counted.
    if (showingMain_)
        return;
    ++SplashTicks_;
    if (SplashTicks_ == kShowMainAt) {
        Module1::SplashTimerOn = false;
        const QScopedValueRollback busy(showingMain_, true);
        showMainWindow_();
    } else if (SplashTicks_ == kCloseAt) {
        Timer1_->setEnabled(false);
        SplashTicks_ = 0;
        close();
        qCDebug(lcStartup, "splash closed");
    }
}

void frmSplash::Form_Click() {
    Timer1_->setEnabled(false);
    // Before tick 15 the main window has not been shown: show it now rather
    // than end the program with the splash. It is shown before the splash
    // closes, so the program never finds itself without a window.
    if (Module1::SplashTimerOn) {
        Module1::SplashTimerOn = false;
        const QScopedValueRollback busy(showingMain_, true);
        showMainWindow_();
    }
    close();
    qCDebug(lcStartup, "splash closed");
}

void frmSplash::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // At ratios between 1 and 2 the 2x picture is scaled down, smoothly.
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(0, 0, picture_);
}

void frmSplash::mouseReleaseEvent(QMouseEvent* event) {
    // The face is the picture above Frame1; clicks on the frame and on
    // Label1 come here too (they do not take them) and do nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        event->position().y() < ui->Frame1->y()) {
        Form_Click();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void frmSplash::setUrlColour(const QColor& colour) {
    QPalette palette = ui->labURL->palette();
    palette.setColor(QPalette::WindowText, colour);
    ui->labURL->setPalette(palette);
}

bool frmSplash::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->labURL) {
        if (event->type() == QEvent::MouseMove) {
            setUrlColour(QColor(0, 0, 255));
        } else if (event->type() == QEvent::MouseButtonRelease &&
                   static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            ModOpenFile::ShellOpen(shell_, ui->labURL->text(), QString(),
                                   ModOpenFile::SW_SHOWNOACTIVATE);
            return true; // the splash's face does not see this click
        } else if (event->type() == QEvent::MouseButtonPress) {
            return true;
        }
    } else if (watched == ui->Frame1 && event->type() == QEvent::MouseMove) {
        const auto* move = static_cast<QMouseEvent*>(event);
        if (!ui->Frame1->childAt(move->position().toPoint()))
            setUrlColour(QColor(0, 0, 0));
    }
    return QWidget::eventFilter(watched, event);
}
