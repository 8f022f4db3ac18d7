// Modal message boxes, behind a seam so that tests can read their texts
// without running a modal loop.
#pragma once

#include <QMessageBox>
#include <QString>

#include <optional>

class QWidget;

class Prompter {
public:
    virtual ~Prompter() = default;
    // A modal message box with an OK button; returns when the operator closes it.
    virtual void message(QWidget* parent, const QString& title, const QString& text,
                         QMessageBox::Icon icon) = 0;
    // A modal yes/no question; true for yes. A prompter that cannot ask
    // answers no, the answer that changes nothing.
    virtual bool question(QWidget* parent, const QString& title, const QString& text) {
        (void)parent;
        (void)title;
        (void)text;
        return false;
    }
    // A modal line of text to edit, starting from initial; nothing when the
    // operator cancels. A prompter that cannot ask cancels.
    virtual std::optional<QString> text(QWidget* parent, const QString& title, const QString& label,
                                        const QString& initial) {
        (void)parent;
        (void)title;
        (void)label;
        (void)initial;
        return std::nullopt;
    }
};

class DialogPrompter final : public Prompter {
public:
    void message(QWidget* parent, const QString& title, const QString& text,
                 QMessageBox::Icon icon) override;
    bool question(QWidget* parent, const QString& title, const QString& text) override;
    std::optional<QString> text(QWidget* parent, const QString& title, const QString& label,
                                const QString& initial) override;
};
