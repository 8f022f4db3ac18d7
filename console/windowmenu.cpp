#include "windowmenu.h"

#include "helpwindow.h"
#include "language.h"

#include <QAction>
#include <QActionGroup>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QMenu>
#include <QToolTip>
#include <QWidget>

WindowMenu::WindowMenu(QWidget* window, const QString& settingsName)
    : QObject(window), window_(window), settingsName_(settingsName) {
    actHelp_ = new QAction(window);
    actHelp_->setObjectName(QStringLiteral("actHelp"));
    actHelp_->setShortcut(QKeySequence(Qt::Key_F1));
    actHelp_->setShortcutContext(Qt::WindowShortcut);
    actHelp_->setShortcutVisibleInContextMenu(false); // the caption names it already
    window->addAction(actHelp_);
    connect(actHelp_, &QAction::triggered, this, &WindowMenu::openHelp);

    menu_ = new QMenu(window);
    menu_->setObjectName(QStringLiteral("windowMenu"));
    menu_->setToolTipsVisible(true); // a disabled item says why

    // The same words in both languages, so that it is found in either.
    languageMenu_ = new QMenu(QStringLiteral("Language / 语言"), window);
    languageMenu_->setObjectName(QStringLiteral("languageMenu"));
    languages_ = new QActionGroup(this);
    for (const Language::Id id : {Language::Id::Chinese, Language::Id::English}) {
        // Each language by its own name.
        QAction* a = languageMenu_->addAction(
            id == Language::Id::English ? QStringLiteral("English") : QStringLiteral("中文"));
        a->setObjectName(QStringLiteral("actLanguage_") + Language::code(id));
        a->setCheckable(true);
        languages_->addAction(a);
        connect(a, &QAction::triggered, this, [this, id] {
            Language::store(settingsName_, id);
            Language::apply(id); // every window follows through LanguageChange
        });
    }
    syncLanguageChecks();

    window->installEventFilter(this);
    retranslate();
}

// Qt drops the event filters of a deleted object by itself; the window and
// its frames may be half gone by the time this ends.
WindowMenu::~WindowMenu() = default;

void WindowMenu::hintFrameMenu(QWidget* frame, QAction* action) {
    hinted_.append({frame, action});
    frame->installEventFilter(this);
}

QString WindowMenu::frameToolTip(QWidget* frame) const {
    for (const auto& [f, action] : hinted_) {
        if (f != frame)
            continue;
        QString tip = frame->toolTip();
        if (!tip.isEmpty())
            tip += u'\n';
        return tip + tr("右键：%1").arg(action->text());
    }
    return frame->toolTip();
}

QMenu* WindowMenu::menu() {
    // Built at each right-click: the window's function-key actions as they
    // are now (an addition wired later is listed too), help, language.
    menu_->clear();
    for (QAction* a : window_->actions()) {
        if (a != actHelp_ && !a->shortcut().isEmpty())
            menu_->addAction(a);
    }
    menu_->addSeparator();
    menu_->addAction(actHelp_);
    menu_->addMenu(languageMenu_);
    syncLanguageChecks();
    return menu_;
}

HelpWindow* WindowMenu::helpWindow() const {
    return help_;
}

void WindowMenu::openHelp() {
    if (!help_) {
        help_ = new HelpWindow(settingsName_, window_, window_);
        help_->setWindowIcon(window_->windowIcon());
    }
    help_->show();
    help_->raise();
    help_->activateWindow();
}

void WindowMenu::retranslate() {
    actHelp_->setText(tr("帮助 (F1)"));
}

void WindowMenu::syncLanguageChecks() {
    const QString checked = QStringLiteral("actLanguage_") + Language::code(Language::current());
    for (QAction* a : languages_->actions())
        a->setChecked(a->objectName() == checked);
}

bool WindowMenu::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_) {
        if (event->type() == QEvent::ContextMenu) {
            // Only right-clicks that no control took reach the window itself.
            menu()->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
            return true;
        }
        if (event->type() == QEvent::LanguageChange) {
            retranslate();
            syncLanguageChecks();
        }
        return false;
    }
    if (event->type() == QEvent::ToolTip) {
        auto* frame = qobject_cast<QWidget*>(watched);
        // A control inside the frame shows its own tooltip; the frame's
        // shows over its edges and gaps.
        const auto* help = static_cast<QHelpEvent*>(event);
        QToolTip::showText(help->globalPos(), frameToolTip(frame), frame);
        return true;
    }
    return false;
}
