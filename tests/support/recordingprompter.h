// Message boxes for tests: recorded instead of shown.
#pragma once

#include "prompter.h"

#include <QList>

class RecordingPrompter final : public Prompter {
public:
    struct Shown {
        QString title;
        QString text;
        QMessageBox::Icon icon;
    };
    QList<Shown> shown;
    // Questions asked, and the answer each gets.
    QStringList questions;
    // Read at each question, so it must be set before the code asks.
    bool answer = false;

    void message(QWidget*, const QString& title, const QString& text,
                 QMessageBox::Icon icon) override {
        shown.append({title, text, icon});
    }
    bool question(QWidget*, const QString&, const QString& text) override {
        questions.append(text);
        return answer;
    }
    // Lines of text asked for, and the answer each gets (nothing: cancelled).
    QStringList textsAsked;
    std::optional<QString> textAnswer;
    std::optional<QString> text(QWidget*, const QString&, const QString& label,
                                const QString&) override {
        textsAsked.append(label);
        return textAnswer;
    }
    QStringList texts() const {
        QStringList t;
        for (const Shown& s : shown)
            t.append(s.text);
        return t;
    }
};
