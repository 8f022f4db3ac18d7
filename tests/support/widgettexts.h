// Every text a window shows its operator, control by control: captions,
// list items, tooltips and the window title, for tests that compare them
// across languages or check that they fit.
#pragma once

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QWidget>

struct WidgetText {
    QString widget;   // object name
    QString property; // "text", "title", "item N", "toolTip", "windowTitle", "plainText"
    QString text;
    bool operator==(const WidgetText&) const = default;
};

inline QList<WidgetText> widgetTexts(QWidget* root) {
    QList<WidgetText> texts;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    const auto add = [&](QWidget* w, const QString& property, const QString& text) {
        if (!text.isEmpty())
            texts.append({w->objectName(), property, text});
    };
    for (QWidget* w : widgets) {
        if (w->objectName().isEmpty() || w->objectName().startsWith(u"qt_"))
            continue; // the parts of Qt's own widgets
        if (w == root)
            add(w, QStringLiteral("windowTitle"), w->windowTitle());
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            add(w, QStringLiteral("text"), b->text());
        if (auto* g = qobject_cast<QGroupBox*>(w))
            add(w, QStringLiteral("title"), g->title());
        if (auto* l = qobject_cast<QLabel*>(w))
            add(w, QStringLiteral("text"), l->text());
        if (auto* c = qobject_cast<QComboBox*>(w)) {
            for (int i = 0; i < c->count(); ++i)
                add(w, QStringLiteral("item %1").arg(i), c->itemText(i));
            if (c->currentIndex() < 0)
                add(w, QStringLiteral("text"), c->currentText());
        }
        if (auto* p = qobject_cast<QPlainTextEdit*>(w))
            add(w, QStringLiteral("plainText"), p->toPlainText());
        add(w, QStringLiteral("toolTip"), w->toolTip());
    }
    return texts;
}

inline bool hasChinese(const QString& text) {
    static const QRegularExpression han(QStringLiteral("[\\x{3000}-\\x{303f}\\x{4e00}-\\x{9fff}"
                                                       "\\x{ff00}-\\x{ffef}]"));
    return text.contains(han);
}
