#include "printing/PrintDialogChoices.h"

#include <QAbstractButton>
#include <QEvent>
#include <QPrintDialog>
#include <QWidget>

namespace {

// Object names of the choices in Qt's print dialog that would print less
// than the whole text.
const char *const PartChoices[] = {
    "printRange",       "from",         "to",           "pagesRadioButton", "pagesLineEdit", "printSelection",
    "printCurrentPage", "pageSetCombo", "pageSetLabel",
};

// Turns each enabling of a choice straight back, and puts "Print all" back
// when the dialog shows.
class KeepDisabled : public QObject {
public:
    explicit KeepDisabled(QPrintDialog &dialog) : QObject(&dialog), m_dialog(dialog)
    {
        dialog.installEventFilter(this);
        for (const char *name : PartChoices)
            if (auto *w = dialog.findChild<QWidget *>(QLatin1String(name))) {
                w->setEnabled(false);
                w->installEventFilter(this);
            }
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::EnabledChange && watched != &m_dialog) {
            auto *w = static_cast<QWidget *>(watched);
            if (w->isEnabled())
                w->setEnabled(false);
        } else if (event->type() == QEvent::Show && watched == &m_dialog) {
            if (auto *all = m_dialog.findChild<QAbstractButton *>(QStringLiteral("printAll")))
                all->setChecked(true);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPrintDialog &m_dialog;
};

} // namespace

namespace PrintDialogChoices {

void wholeTextOnly(QPrintDialog &dialog)
{
    new KeepDisabled(dialog);
}

} // namespace PrintDialogChoices
