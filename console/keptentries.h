// What the operator read or typed survives a language switch. A form's
// retranslateUi sets again every text the form gives, empty ones included,
// so it would blank the temperature boxes and reset the station box.
#pragma once

#include <QList>
#include <QPointer>
#include <QString>

class QLineEdit;
class QWidget;

class KeptEntries {
public:
    // Remembers the text of every line edit below root, but those inside a
    // combo or spin box, which keep their own.
    explicit KeptEntries(QWidget* root);
    // Puts them back.
    ~KeptEntries();
    KeptEntries(const KeptEntries&) = delete;
    KeptEntries& operator=(const KeptEntries&) = delete;

private:
    QList<QPair<QPointer<QLineEdit>, QString>> kept_;
};
