#include "dialogs/ColorDialog.h"

#include "dialogs/DialogPlacement.h"

#include <QColorDialog>
#include <QCoreApplication>
#include <QBoxLayout>
#include <QLayout>
#include <QPushButton>

namespace ColorDialog {

namespace {

const char *const UnfoldButtonName = "defineCustomColors";

// The widgets of the part that defines custom colours: the colour field,
// the luminance bar, the values, and the buttons that add a custom colour or
// pick one from the screen.
QList<QWidget *> definingPart(const QColorDialog *dialog)
{
    const QString add = QCoreApplication::translate("QColorDialog", "&Add to Custom Colors");
    const QString pick = QCoreApplication::translate("QColorDialog", "&Pick Screen Color");
    QList<QWidget *> part;
    for (QWidget *w : dialog->findChildren<QWidget *>()) {
        const QString cls = QString::fromLatin1(w->metaObject()->className());
        if (cls.endsWith(QLatin1String("ColorPicker")) || cls.endsWith(QLatin1String("ColorLuminancePicker"))
            || cls.endsWith(QLatin1String("ColorShower"))) {
            part << w;
        } else if (auto *button = qobject_cast<QPushButton *>(w)) {
            if (button->text() == add || button->text() == pick)
                part << button;
        }
    }
    return part;
}

// The layout, at any depth under `layout`, that holds `widget` itself.
QLayout *layoutHolding(QLayout *layout, QWidget *widget)
{
    if (!layout)
        return nullptr;
    if (layout->indexOf(widget) >= 0)
        return layout;
    for (int i = 0; i < layout->count(); ++i)
        if (QLayout *found = layoutHolding(layout->itemAt(i)->layout(), widget))
            return found;
    return nullptr;
}

} // namespace

void fold(QColorDialog *dialog)
{
    const QList<QWidget *> part = definingPart(dialog);
    for (QWidget *w : part)
        w->hide();
    auto *unfold = dialog->findChild<QPushButton *>(QLatin1String(UnfoldButtonName));
    if (!unfold) {
        unfold = new QPushButton(QCoreApplication::translate("QColorDialog", "&Define Custom Colors >>"), dialog);
        unfold->setObjectName(QLatin1String(UnfoldButtonName));
        unfold->setAutoDefault(false);
        // Below the custom colours, where the button that adds a custom
        // colour stands while the part is shown.
        const QString add = QCoreApplication::translate("QColorDialog", "&Add to Custom Colors");
        QWidget *addButton = nullptr;
        for (QPushButton *button : dialog->findChildren<QPushButton *>())
            if (button->text() == add)
                addButton = button;
        auto *column = qobject_cast<QBoxLayout *>(layoutHolding(dialog->layout(), addButton));
        if (column)
            column->insertWidget(column->indexOf(addButton), unfold);
        else if (dialog->layout())
            dialog->layout()->addWidget(unfold);
        QObject::connect(unfold, &QPushButton::clicked, dialog, [dialog, unfold] {
            for (QWidget *w : definingPart(dialog))
                w->show();
            unfold->setEnabled(false);
            dialog->adjustSize();
        });
    }
    unfold->setEnabled(true);
    unfold->show();
    dialog->adjustSize();
}

bool isFolded(const QColorDialog *dialog)
{
    const QList<QWidget *> part = definingPart(dialog);
    if (part.isEmpty())
        return false;
    for (QWidget *w : part)
        if (!w->isHidden())
            return false;
    return true;
}

bool run(QWidget *parent, ColorChoice &choice)
{
    // Qt keeps one set of custom colours for the whole program: each dialog
    // loads its own before it opens and takes them back on OK.
    for (int i = 0; i < ColorChoice::CustomCount; ++i)
        QColorDialog::setCustomColor(i, choice.custom.value(i, QColor(Qt::white)));
    QColorDialog dialog(parent);
    dialog.setOption(QColorDialog::DontUseNativeDialog);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setCurrentColor(choice.color);
    fold(&dialog);
    DialogPlacement::place(&dialog, parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    choice.color = dialog.selectedColor();
    for (int i = 0; i < ColorChoice::CustomCount; ++i)
        choice.custom[i] = QColorDialog::customColor(i);
    return true;
}

} // namespace ColorDialog
