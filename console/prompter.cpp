#include "prompter.h"

void DialogPrompter::message(QWidget* parent, const QString& title, const QString& text,
                             QMessageBox::Icon icon) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.exec();
}
