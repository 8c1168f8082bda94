/*
 * Builds a find or replace dialog that stays open beside the text and does no searching itself.
 * The search texts and options live in members apart from the widgets: the setters change only the
 * members, fillFields copies them into the widgets on opening, and readFields copies them back
 * when a search button is pressed, just before buttonPressed is emitted. present and moveOff place
 * the window, and remember keeps that place for the next opening. Widgets that one kind lacks are
 * tested for null wherever they are used.
 */
#include "editing/SearchDialog.h"

#include "resources/Texts.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHideEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

SearchDialog::SearchDialog(Kind kind, QWidget *parent) : QDialog(parent), m_kind(kind)
{
    const bool replace = kind == Kind::Replace;
    setObjectName(replace ? QStringLiteral("ReplaceDialog") : QStringLiteral("FindDialog"));
    setWindowTitle(replace ? Texts::ReplaceTitle : Texts::FindTitle);
    setModal(false);
    setSizeGripEnabled(false);

    auto *fields = new QGridLayout;
    m_findEdit = new QLineEdit(this);
    m_findEdit->setObjectName(QStringLiteral("findText"));
    m_findEdit->setMaxLength(MaxTextLength);
    m_findEdit->setMinimumWidth(220);
    auto *findLabel = new QLabel(Texts::FindWhatLabel, this);
    // The buddy lets the label's shortcut key put the cursor in the field.
    findLabel->setBuddy(m_findEdit);
    fields->addWidget(findLabel, 0, 0);
    fields->addWidget(m_findEdit, 0, 1);
    if (replace) {
        m_replaceEdit = new QLineEdit(this);
        m_replaceEdit->setObjectName(QStringLiteral("replaceText"));
        m_replaceEdit->setMaxLength(MaxTextLength);
        auto *replaceLabel = new QLabel(Texts::ReplaceWithLabel, this);
        replaceLabel->setBuddy(m_replaceEdit);
        fields->addWidget(replaceLabel, 1, 0);
        fields->addWidget(m_replaceEdit, 1, 1);
    }

    m_wholeWord = new QCheckBox(Texts::WholeWordOnly, this);
    m_wholeWord->setObjectName(QStringLiteral("wholeWord"));
    m_matchCase = new QCheckBox(Texts::MatchCase, this);
    m_matchCase->setObjectName(QStringLiteral("matchCase"));
    auto *checks = new QVBoxLayout;
    checks->addWidget(m_wholeWord);
    checks->addWidget(m_matchCase);
    auto *below = new QHBoxLayout;
    below->addLayout(checks);
    // Only the find kind offers a direction; setOptions holds the other to searching down.
    if (!replace) {
        auto *direction = new QGroupBox(Texts::DirectionGroup, this);
        // Sharing the group box as parent makes the two radio buttons exclude each other.
        m_up = new QRadioButton(Texts::DirectionUp, direction);
        m_up->setObjectName(QStringLiteral("up"));
        m_down = new QRadioButton(Texts::DirectionDown, direction);
        m_down->setObjectName(QStringLiteral("down"));
        m_down->setChecked(true);
        auto *dirLayout = new QHBoxLayout(direction);
        dirLayout->addWidget(m_up);
        dirLayout->addWidget(m_down);
        below->addWidget(direction);
    }

    auto *left = new QVBoxLayout;
    left->addLayout(fields);
    left->addLayout(below);
    left->addStretch();

    auto *buttons = new QVBoxLayout;
    auto addButton = [&](const QString &caption, const char *name) {
        auto *b = new QPushButton(caption, this);
        b->setObjectName(QString::fromLatin1(name));
        buttons->addWidget(b);
        return b;
    };
    QPushButton *findNext = addButton(Texts::FindNextButton, "findNextButton");
    findNext->setDefault(true);
    m_findNext = findNext;
    connect(findNext, &QPushButton::clicked, this, [this] { press(Button::FindNext); });
    // Buttons in this list are disabled while the search field is empty. Cancel is left out of it
    // so that the dialog can still be closed.
    m_searchButtons << findNext;
    if (replace) {
        QPushButton *one = addButton(Texts::ReplaceButton, "replaceButton");
        connect(one, &QPushButton::clicked, this, [this] { press(Button::Replace); });
        QPushButton *all = addButton(Texts::ReplaceAllButton, "replaceAllButton");
        connect(all, &QPushButton::clicked, this, [this] { press(Button::ReplaceAll); });
        m_searchButtons << one << all;
    }
    QPushButton *cancel = addButton(Texts::CancelCaption, "cancelButton");
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addStretch();

    auto *layout = new QHBoxLayout(this);
    layout->addLayout(left);
    layout->addLayout(buttons);
    // The layout alone sets the dialog's size, so the user can't resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(m_findEdit, &QLineEdit::textChanged, this, &SearchDialog::updateButtons);
    // Needs every widget above to exist, and gives the buttons their first state.
    fillFields();
}

SearchDialog::~SearchDialog() = default;

// Cut to the same length as the field allows, so the stored text and the shown one can't differ. A
// dialog already open doesn't show the new text until fillFields runs again.
void SearchDialog::setFindText(const QString &text)
{
    m_findText = text.left(MaxTextLength);
}

void SearchDialog::setReplaceText(const QString &text)
{
    m_replaceText = text.left(MaxTextLength);
}

void SearchDialog::setOptions(const TextSearch::Options &options)
{
    m_options = options;
    // Without direction buttons the user could not see or undo an upward search.
    if (m_kind == Kind::Replace)
        m_options.down = true;
}

void SearchDialog::fillFields()
{
    m_findEdit->setText(m_findText);
    m_findEdit->selectAll();
    if (m_replaceEdit)
        m_replaceEdit->setText(m_replaceText);
    m_wholeWord->setChecked(m_options.wholeWord);
    m_matchCase->setChecked(m_options.matchCase);
    if (m_down)
        (m_options.down ? m_down : m_up)->setChecked(true);
    // Called directly because setText sends textChanged only when the text differs.
    updateButtons();
}

void SearchDialog::readFields()
{
    setFindText(m_findEdit->text());
    if (m_replaceEdit)
        setReplaceText(m_replaceEdit->text());
    TextSearch::Options o;
    o.wholeWord = m_wholeWord->isChecked();
    o.matchCase = m_matchCase->isChecked();
    // Down is also the answer when there are no direction buttons.
    o.down = !m_up || !m_up->isChecked();
    setOptions(o);
}

void SearchDialog::updateButtons()
{
    // As with the system's dialogs, there is nothing to search for while the
    // field is empty.
    for (QPushButton *b : std::as_const(m_searchButtons))
        b->setEnabled(!m_findEdit->text().isEmpty());
}

void SearchDialog::press(Button button)
{
    // Read first, so that whoever handles the signal finds what the user has just typed.
    readFields();
    Q_EMIT buttonPressed(button);
}

void SearchDialog::present()
{
    // An open dialog is only brought forward: filling the fields would throw away what has been
    // typed since the last press.
    if (isVisible()) {
        raise();
        activateWindow();
        return;
    }
    fillFields();
    // The field takes the focus before the dialog shows, so that no button
    // that had it when the dialog was closed ("Отмена") takes it again and
    // with it the default frame: Enter is "Найти далее" at every opening.
    m_findEdit->setFocus();
    m_findNext->setDefault(true);
    // Asked before the dialog shows, as afterwards the active window could be the dialog itself.
    QWidget *active = QApplication::activeWindow();
    QScreen *screen = active ? active->screen() : (parentWidget() ? parentWidget()->screen() : this->screen());
    // Back where it was, by the place of its own area: the window manager's
    // frame is not always known while the dialog is hidden, and a place
    // reckoned with a frame of nothing would put it a frame's width off.
    if (m_area)
        setGeometry(QRect(*m_area, size()));
    else if (m_position)
        move(*m_position);
    show();
    if (!m_position) {
        // The size is final once shown.
        const QRect monitor = screen->geometry();
        const QSize size = frameGeometry().size();
        // Centred across, with a third of the spare height above: a 400 by 180 frame on a 1920 by
        // 1080 screen goes to x = 1520 / 2 = 760 and y = 900 / 3 = 300.
        m_position = QPoint(monitor.x() + (monitor.width() - size.width()) / 2,
                            monitor.y() + (monitor.height() - size.height()) / 3);
        move(*m_position);
    }
    raise();
    activateWindow();
    m_findEdit->setFocus();
}

// Both arguments must be in screen coordinates, since they are compared with the window's frame.
// The dialog moves only up or down, and only when it covers one of the two points.
void SearchDialog::moveOff(const QRect &firstCharacter, const QPoint &belowNext)
{
    if (!isVisible())
        return;
    const QRect frame = frameGeometry();
    if (!frame.contains(firstCharacter.topLeft()) && !frame.contains(belowNext))
        return;
    const QRect room = screen()->availableGeometry();
    const int top = firstCharacter.top();
    // With the character at y = 300 and a frame 200 high, the dialog goes to 80 and ends 20 pixels
    // above the text. At y = 150 that would be -70, so on a screen starting at 0 it goes
    // underneath, to 190.
    const int above = top - 20 - frame.height();
    const int underneath = top + 40;
    if (above >= room.top())
        move(frame.x(), above);
    else if (underneath + frame.height() <= room.bottom() + 1)
        move(frame.x(), underneath);
    else
        return;
    remember();
}

void SearchDialog::remember()
{
    // The first includes the window frame and the second does not; present prefers the second and
    // falls back on the first.
    m_position = pos();
    m_area = geometry().topLeft();
}

void SearchDialog::hideEvent(QHideEvent *event)
{
    // A spontaneous hide comes from the window system, for instance on minimizing, and must not
    // replace the place the user left the dialog in.
    if (!event->spontaneous())
        remember();
    QDialog::hideEvent(event);
}
