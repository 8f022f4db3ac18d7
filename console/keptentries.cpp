/*
 * Takes a snapshot of texts when constructed and restores it when destroyed, so the object's scope
 * must enclose the retranslation.
 */
#include "keptentries.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>

KeptEntries::KeptEntries(QWidget* root) {
    for (QLineEdit* edit : root->findChildren<QLineEdit*>()) {
        QWidget* owner = edit->parentWidget();
        if (qobject_cast<QComboBox*>(owner) || qobject_cast<QAbstractSpinBox*>(owner))
            continue;
        kept_.append({edit, edit->text()});
    }
}

KeptEntries::~KeptEntries() {
    for (const auto& [edit, text] : kept_) {
        // An unchanged box is skipped, keeping its cursor and undo history.
        if (edit && edit->text() != text)
            edit->setText(text);
    }
}
