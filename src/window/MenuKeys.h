#pragma once
// The keyboard reaches the menu bar as on the desktop the program was made
// for: Alt pressed and released alone, or F10, puts the menu bar in keyboard
// mode (the first title highlighted; the arrows move, Enter or Down opens,
// Esc leaves), and Alt held with a letter never types that letter.

#include <QObject>
#include <QPointer>

class QMenuBar;
class QWidget;

class MenuKeys : public QObject {
    Q_OBJECT
public:
    // Watches the key presses aimed at `window`'s widgets.
    MenuKeys(QWidget *window, QMenuBar *menuBar);
    ~MenuKeys() override;

    // Puts the menu bar in keyboard mode, or takes it out when it is in it.
    void toggleMenuMode();
    // Whether the menu bar is in keyboard mode or has a menu open.
    bool inMenuMode() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool ours(QObject *watched) const;

    QPointer<QWidget> m_window;
    QPointer<QMenuBar> m_menuBar;
};
