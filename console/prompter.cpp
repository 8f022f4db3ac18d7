/*
 * Shows messages and questions as modal Qt boxes; each call blocks until its box closes.
 */
#include "prompter.h"

void DialogPrompter::message(QWidget* parent, const QString& title, const QString& text,
                             QMessageBox::Icon icon) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.exec();
}

bool DialogPrompter::question(QWidget* parent, const QString& title, const QString& text) {
    // Closing the box without choosing counts as no.
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::Yes) == QMessageBox::Yes;
}
