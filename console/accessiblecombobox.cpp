/*
 * Supplies Qt with an accessible interface for combo boxes that puts the name set on the box
 * first. The install function registers a factory; Qt asks it when an interface is needed, and it
 * answers for QComboBox with an AccessibleComboBox wrapped around the widget. The interface keeps
 * no state of its own and reads the box anew at each question, so a change of text, name or
 * editability shows at once.
 */
#include "accessiblecombobox.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QKeySequence>
#include <QLineEdit>

namespace {

// Qt's own combo box interface, but for the name: the popup list and, when
// editable, the line edit are its parts; pressing it opens or closes the list.
class AccessibleComboBox : public QAccessibleWidget {
public:
    explicit AccessibleComboBox(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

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

private:
    // The cast holds because the factory creates this interface only after a qobject_cast to
    // QComboBox succeeded.
    QComboBox* box() const {
        return static_cast<QComboBox*>(object());
    }
    QString value() const {
        return box()->isEditable() ? box()->lineEdit()->text() : box()->currentText();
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
