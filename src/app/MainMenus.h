#pragma once
// The main window's menus, built from the command table: the menu bar (with
// the window menu's entry leading "Вид"), the editor's context menu, their
// look, and the shortcut dispatch. Every item calls its handler on the window
// through the window's error channel.
//
// Shortcuts are not Qt shortcuts: an application-wide key filter turns each
// key press into its stored shortcut value and gives it to the first item of
// the main menu, depth first in menu order, that names it. Keys typed in the
// window and in its find and replace dialogs are offered; none while a modal
// window or a menu is open, or while the menu bar has the keyboard. F10 and
// Alt reach the menu bar as on the desktop the program was made for
// (window/MenuKeys.h).

#include <QObject>
#include <QString>
#include <Qt>

class QAction;
class QMenu;
class QWidget;
class TForm1;

namespace Commands {
struct Item;
}

class MainMenus : public QObject {
    Q_OBJECT
public:
    // Builds the menus of `form`; `editor` opens the context menu on request.
    MainMenus(TForm1 &form, QWidget &editor);
    ~MainMenus() override;

    // A menu item by its name (main menu, context menu or window menu).
    QAction *action(const QString &name) const;
    // Offers a key press to the main menu's shortcuts; true when an item took it.
    bool dispatchShortcut(int qtKey, Qt::KeyboardModifiers modifiers, quint32 nativeScanCode = 0);
    // The editor's context menu.
    QMenu *contextMenu() const { return m_contextMenu; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build(QWidget &editor);
    QAction *makeAction(const Commands::Item &item, const QString &caption, QObject *owner);
    // Whether a key press aimed at this widget is offered to the main menu.
    bool offersShortcuts(QObject *receiver) const;

    TForm1 &m_form;
    QMenu *m_contextMenu = nullptr;
};
