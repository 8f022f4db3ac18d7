/*
 * Shows prompts as Qt's modal dialogs, each call waiting in its own event loop until the operator
 * answers.
 */
#include "prompter.h"

#include <QInputDialog>
#include <QLineEdit>

void DialogPrompter::message(QWidget* parent, const QString& title, const QString& text,
                             QMessageBox::Icon icon) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.exec();
}

std::optional<QString> DialogPrompter::text(QWidget* parent, const QString& title,
                                            const QString& label, const QString& initial) {
    bool ok = false;
    const QString text =
        QInputDialog::getText(parent, title, label, QLineEdit::Normal, initial, &ok);
    // Cancelling differs from accepting an empty line, which returns an empty string.
    if (!ok)
        return std::nullopt;
    return text;
}

bool DialogPrompter::question(QWidget* parent, const QString& title, const QString& text) {
    // Enter picks Yes, the default button; any result but Yes counts as no.
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::Yes) == QMessageBox::Yes;
}
