#include "dialogs/DialogPlacement.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace DialogPlacement {

QPoint topLeft(const QSize &frame, const QRect &screen)
{
    return QPoint(screen.x() + (screen.width() - frame.width()) / 2,
                  screen.y() + (screen.height() - frame.height()) / 3);
}

void place(QWidget *dialog, QWidget *fallback)
{
    QWidget *active = QApplication::activeWindow();
    if (!active || active == dialog)
        active = fallback;
    QScreen *screen = active ? active->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    dialog->ensurePolished();
    dialog->adjustSize();
    // The frame is the window system's; before the dialog is shown take the
    // frame of the window it belongs to as the best guess.
    QSize frame = dialog->frameGeometry().size();
    if (frame == dialog->size() && active && active->windowHandle()) {
        const QMargins m = active->windowHandle()->frameMargins();
        frame += QSize(m.left() + m.right(), m.top() + m.bottom());
    }
    dialog->move(topLeft(frame, screen->geometry()));
}

} // namespace DialogPlacement
