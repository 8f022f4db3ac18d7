// Whether each text of a window fits its control: measured with the font
// the control actually gets, against the room its style leaves for text.
#pragma once

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>
#include <QTableWidget>

// Formats one fault for the test's output, such as: cmdOpenPort "Open": needs 40 px, has 36 px.
inline QString describe(const QWidget* w, const QString& text, int need, int room) {
    return QStringLiteral("%1 \"%2\": needs %3 px, has %4 px")
        .arg(w->objectName(), text)
        .arg(need)
        .arg(room);
}

// Every text of root and its visible controls that does not fit.
inline QStringList clipped(QWidget* root) {
    // An empty list means that all measured texts fit. One control can add several entries, for
    // example one for width and one for height, or one per combo box item.
    QStringList faults;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    // findChildren returns descendants only, so root is added by hand.
    widgets.prepend(root);
    // Measures text as a single line; a need equal to the room still fits. Leaving height at -1
    // turns the height test off.
    const auto check = [&](const QWidget* w, const QString& text, const QFont& font, int room,
                           int height = -1) {
        if (text.isEmpty())
            return;
        const QFontMetrics fm(font);
        const int need = fm.horizontalAdvance(text);
        if (need > room)
            faults << describe(w, text, need, room);
        // The glyphs' own height: a CJK font's line spacing is taller than its ink.
        if (const int ink = fm.tightBoundingRect(text).height(); height >= 0 && ink > height)
            faults << describe(w, text + QStringLiteral(" (height)"), ink, height);
    };
    for (QWidget* w : widgets) {
        // Visibility is taken relative to root, so the check also works on a window that has not
        // been shown. Names starting with qt_ are those Qt gives its own inner widgets.
        if (!w->isVisibleTo(root) || w->objectName().startsWith(u"qt_"))
            continue;
        QStyle* style = w->style();
        if (auto* b = qobject_cast<QPushButton*>(w)) {
            QStyleOptionButton opt;
            // initFrom copies the control's rectangle, state and font metrics into the option;
            // without it the style would compute the room for an empty rectangle.
            opt.initFrom(b);
            opt.text = b->text();
            const QRect room = style->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
            check(b, b->text(), b->font(), room.width(), b->height());
        } else if (auto* cb = qobject_cast<QCheckBox*>(w)) {
            QStyleOptionButton opt;
            opt.initFrom(cb);
            opt.text = cb->text();
            const QRect room = style->subElementRect(QStyle::SE_CheckBoxContents, &opt, cb);
            check(cb, cb->text(), cb->font(), room.width());
        } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
            QStyleOptionGroupBox opt;
            opt.initFrom(g);
            opt.text = g->title();
            opt.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
            opt.textAlignment = g->alignment();
            // Only the left edge of this rectangle is used, as the style sizes its width from the
            // caption itself. A box 200 px wide with the label starting at 9 leaves 191 px.
            const QRect label =
                style->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, g);
            // The caption starts at the label's left edge and must end inside the frame.
            check(g, g->title(), g->font(), g->width() - label.left());
        } else if (auto* l = qobject_cast<QLabel*>(w)) {
            // Rich text is skipped because its tags would be measured as if they were shown.
            if (l->text().isEmpty() || l->textFormat() == Qt::RichText)
                continue;
            const QRect room = l->contentsRect();
            // Wrapped text breaks to the width it gets, so what can overflow is the height: text
            // needing 48 px at this width in a label 32 px high is a fault.
            if (l->wordWrap()) {
                if (l->heightForWidth(room.width()) > room.height())
                    faults << describe(l, l->text() + QStringLiteral(" (wrapped height)"),
                                       l->heightForWidth(room.width()), room.height());
            } else {
                check(l, l->text(), l->font(), room.width(), room.height());
            }
        } else if (auto* c = qobject_cast<QComboBox*>(w)) {
            QStyleOptionComboBox opt;
            opt.initFrom(c);
            opt.editable = c->isEditable();
            const QRect field =
                style->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c);
            // Goes through all items, not just the current one, since the user may select a longer
            // one later.
            for (int i = 0; i < c->count(); ++i)
                check(c, c->itemText(i), c->font(), field.width(), c->height());
            // With no item selected, the text shown may be one typed into an editable box, which
            // the loop above has not measured.
            if (c->currentIndex() < 0)
                check(c, c->currentText(), c->font(), field.width());
        } else if (auto* s = qobject_cast<QAbstractSpinBox*>(w)) {
            QStyleOptionSpinBox opt;
            opt.initFrom(s);
            opt.frame = s->hasFrame();
            opt.subControls = QStyle::SC_SpinBoxEditField;
            const QRect field =
                style->subControlRect(QStyle::CC_SpinBox, &opt, QStyle::SC_SpinBoxEditField, s);
            // Measures the current value with its prefix and suffix, not the longest the range
            // allows. A field 60 px wide takes text up to 56 px.
            check(s, s->text(), s->font(), field.width() - 4);
        } else if (auto* t = qobject_cast<QTableWidget*>(w)) {
            // Only header captions are measured; the table's cells are not.
            for (QHeaderView* h : {t->horizontalHeader(), t->verticalHeader()}) {
                if (!h->isVisible())
                    continue;
                // The style keeps this margin on both sides of a caption, hence twice.
                const int margin = 2 * style->pixelMetric(QStyle::PM_HeaderMargin, nullptr, h);
                for (int i = 0; i < h->count(); ++i) {
                    const QString text = t->model()->headerData(i, h->orientation()).toString();
                    // A column's section size is its width, but a row's is its height, so row
                    // captions are held against the width of the whole vertical header.
                    const int room =
                        h->orientation() == Qt::Horizontal ? h->sectionSize(i) : h->width();
                    check(h, text, h->font(), room - margin);
                }
            }
        }
    }
    return faults;
}
