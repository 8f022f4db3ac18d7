// Modal message boxes, behind a seam so that tests can read their texts
// without running a modal loop.
#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

class Prompter {
public:
    virtual ~Prompter() = default;
    // A modal message box with an OK button; returns when the operator closes it.
    virtual void message(QWidget* parent, const QString& title, const QString& text,
                         QMessageBox::Icon icon) = 0;
};

class DialogPrompter final : public Prompter {
public:
    void message(QWidget* parent, const QString& title, const QString& text,
                 QMessageBox::Icon icon) override;
};
