#include "accessiblecombobox.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionComboBox>

namespace {

// Keeps a box's choice the one selected item of its popup list. Qt selects it
// there only as the list opens, and leaves the list as it was when it closes:
// with the item last highlighted selected when no choice was made, with the
// old choice selected when the program chose another.
class ChoiceInList : public QObject {
public:
    static void follow(QComboBox* box) {
        if (!box->findChild<QObject*>(kName, Qt::FindDirectChildrenOnly))
            new ChoiceInList(box);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Hide && watched == popup())
            select();
        return false;
    }

private:
    static inline const QString kName = QStringLiteral("velkorChoiceInList");

    explicit ChoiceInList(QComboBox* box) : QObject(box), box_(box) {
        setObjectName(kName);
        connect(box, &QComboBox::currentIndexChanged, this, &ChoiceInList::select);
        popup()->installEventFilter(this);
        select();
    }

    // The frame the list opens in, a window of its own.
    QWidget* popup() const { return box_->view()->window(); }

    void select() {
        QItemSelectionModel* selection = box_->view()->selectionModel();
        if (!selection)
            return;
        const QModelIndex choice =
            box_->model()->index(box_->currentIndex(), box_->modelColumn(), box_->rootModelIndex());
        if (!choice.isValid())
            selection->clearSelection();
        else if (selection->selectedIndexes() != QModelIndexList{choice})
            selection->select(choice, QItemSelectionModel::ClearAndSelect);
    }

    QComboBox* box_;
};

// Qt's own combo box interface, but for the name and the text: the popup list
// and, when editable, the line edit are its parts; pressing it opens or closes
// the list. Its text is what it shows; an editable box's is its line edit's,
// cursor and selection too.
class AccessibleComboBox : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit AccessibleComboBox(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {
        ChoiceInList::follow(box);
    }

    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    int childCount() const override { return box()->isEditable() ? 2 : 1; }

    QAccessibleInterface* child(int index) const override {
        if (index == 0)
            return QAccessible::queryAccessibleInterface(box()->view());
        if (index == 1 && box()->isEditable())
            return QAccessible::queryAccessibleInterface(box()->lineEdit());
        return nullptr;
    }

    // The reverse of child(), so both must keep the same numbering: 0 the list, 1 the line edit.
    // Compares the objects behind the interfaces.
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child->object() == box()->view())
            return 0;
        if (box()->isEditable() && child->object() == box()->lineEdit())
            return 1;
        return -1;
    }

    // Takes screen coordinates, hence mapToGlobal. The edit pointer is null for a box that is not
    // editable, so isEditable() has to be tested before it is used. nullptr means no child was
    // hit.
    QAccessibleInterface* childAt(int x, int y) const override {
        const QLineEdit* edit = box()->lineEdit();
        if (box()->isEditable() &&
            QRect(edit->mapToGlobal(QPoint(0, 0)), edit->size()).contains(x, y))
            return child(1);
        return nullptr;
    }

    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Name:
            if (!box()->accessibleName().isEmpty())
                return box()->accessibleName();
#ifdef Q_OS_UNIX
            // Unnamed, as Qt has it on Linux: the value.
            if (const QString v = value(); !v.isEmpty())
                return v;
#endif
            break;
        case QAccessible::Value:
            return value();
        case QAccessible::Accelerator:
            return QKeySequence(Qt::Key_Down).toString(QKeySequence::NativeText);
        default:
            break;
        }
        return QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override {
        return {showMenuAction(), pressAction()};
    }

    // Both actions do the same: they toggle the popup, so pressing twice opens and closes it.
    void doAction(const QString& action) override {
        if (action != showMenuAction() && action != pressAction())
            return;
        if (box()->view()->isVisible())
            box()->hidePopup();
        else
            box()->showPopup();
    }

    QStringList keyBindingsForAction(const QString&) const override {
        return {};
    }

    // The text: what the box shows, read only unless the box is editable.
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override {
        if (QAccessibleTextInterface* edit = editText())
            return edit->selection(selectionIndex, startOffset, endOffset);
        *startOffset = *endOffset = 0;
    }
    int selectionCount() const override {
        QAccessibleTextInterface* edit = editText();
        return edit ? edit->selectionCount() : 0;
    }
    void addSelection(int startOffset, int endOffset) override {
        if (QAccessibleTextInterface* edit = editText())
            edit->addSelection(startOffset, endOffset);
    }
    void removeSelection(int selectionIndex) override {
        if (QAccessibleTextInterface* edit = editText())
            edit->removeSelection(selectionIndex);
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override {
        if (QAccessibleTextInterface* edit = editText())
            edit->setSelection(selectionIndex, startOffset, endOffset);
    }
    int cursorPosition() const override {
        QAccessibleTextInterface* edit = editText();
        return edit ? edit->cursorPosition() : 0;
    }
    void setCursorPosition(int position) override {
        if (QAccessibleTextInterface* edit = editText())
            edit->setCursorPosition(position);
    }
    QString text(int startOffset, int endOffset) const override {
        return value().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override {
        return int(value().size());
    }
    QRect characterRect(int offset) const override {
        if (QAccessibleTextInterface* edit = editText())
            return edit->characterRect(offset);
        const QString shown = value();
        if (offset < 0 || offset >= shown.size())
            return {};
        const QFontMetrics metrics(box()->font());
        const QRect field = textField();
        const QPoint at(field.left() + metrics.horizontalAdvance(shown.left(offset)),
                        field.top() + (field.height() - metrics.height()) / 2);
        return {box()->mapToGlobal(at),
                QSize(metrics.horizontalAdvance(shown.at(offset)), metrics.height())};
    }
    int offsetAtPoint(const QPoint& point) const override {
        if (QAccessibleTextInterface* edit = editText())
            return edit->offsetAtPoint(point);
        const QPoint at = box()->mapFromGlobal(point);
        const QRect field = textField();
        if (!field.contains(at))
            return -1;
        const QString shown = value();
        const QFontMetrics metrics(box()->font());
        for (int i = 0; i < shown.size(); ++i) {
            if (at.x() < field.left() + metrics.horizontalAdvance(shown.left(i + 1)))
                return i;
        }
        return -1;
    }
    void scrollToSubstring(int startIndex, int endIndex) override {
        if (QAccessibleTextInterface* edit = editText())
            edit->scrollToSubstring(startIndex, endIndex);
    }
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        if (QAccessibleTextInterface* edit = editText())
            return edit->attributes(offset, startOffset, endOffset);
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }

private:
    QComboBox* box() const {
        return static_cast<QComboBox*>(object());
    }
    QString value() const {
        return box()->isEditable() ? box()->lineEdit()->text() : box()->currentText();
    }
    QAccessibleTextInterface* editText() const {
        if (!box()->isEditable())
            return nullptr;
        QAccessibleInterface* edit = QAccessible::queryAccessibleInterface(box()->lineEdit());
        return edit ? edit->textInterface() : nullptr;
    }
    // Where a box that is not editable draws its text, in its own coordinates:
    // the style's field, less the pixel each side the style leaves. The lists
    // have no icons.
    QRect textField() const {
        QStyleOptionComboBox option;
        option.initFrom(box());
        option.editable = false;
        option.frame = box()->hasFrame();
        option.currentText = box()->currentText();
        return box()
            ->style()
            ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box())
            .adjusted(1, 0, -1, 0);
    }
};

// Qt tries an object's class name first and then those of its base classes, so a derived combo box
// is caught when QComboBox comes up. Returning nullptr lets Qt go on to its other factories.
QAccessibleInterface* comboBoxInterface(const QString& className, QObject* object) {
    if (className == QLatin1String("QComboBox")) {
        if (auto* box = qobject_cast<QComboBox*>(object))
            return new AccessibleComboBox(box);
    }
    return nullptr;
}

} // namespace

void InstallAccessibleComboBoxes() {
    QAccessible::installFactory(&comboBoxInterface); // Qt installs a factory once only
}
