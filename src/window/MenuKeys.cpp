#include "window/MenuKeys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenuBar>

MenuKeys::MenuKeys(QWidget *window, QMenuBar *menuBar) : QObject(window), m_window(window), m_menuBar(menuBar)
{
    qApp->installEventFilter(this);
}

MenuKeys::~MenuKeys()
{
    qApp->removeEventFilter(this);
}

bool MenuKeys::inMenuMode() const
{
    return m_menuBar && m_menuBar->activeAction();
}

void MenuKeys::toggleMenuMode()
{
    if (!m_menuBar || !m_menuBar->isVisible())
        return;
    QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : m_window.data();
    // The menu bar's own keyboard mode is reached through its Alt handling:
    // Alt going down alone, then coming up. A key press sent by the program
    // goes through the shortcut override first, as a typed one does; that is
    // where the menu bar notices Alt.
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
    QCoreApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &up);
}

bool MenuKeys::ours(QObject *watched) const
{
    auto *widget = qobject_cast<QWidget *>(watched);
    return widget && m_window && widget->window() == m_window && !QApplication::activeModalWidget()
        && !QApplication::activePopupWidget();
}

bool MenuKeys::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress || !ours(watched))
        return QObject::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    // F10 again, on the highlighted menu bar, leaves it.
    if (key->key() == Qt::Key_F10 && mods == Qt::NoModifier) {
        if (!key->isAutoRepeat())
            toggleMenuMode();
        return true;
    }
    if (watched == m_menuBar)
        return QObject::eventFilter(watched, event);
    // Alt with a letter or any other printable key: a menu access key or
    // nothing, never text.
    if ((mods & Qt::AltModifier) && !(mods & Qt::ControlModifier) && !key->text().isEmpty()
        && key->text().at(0).isPrint())
        return true;
    return QObject::eventFilter(watched, event);
}
