/*
 * Keeps a window that the user drags lined up with the work area of its nearest screen. The event
 * filter hands the window's Move events to windowMoved(), which sorts out moves that are not the
 * user's, asks m_snapper for an adjusted frame and moves the window there. That placement comes
 * back as a Move event too, so m_placed remembers the expected frame between calls. Show clears
 * m_settled and WindowActivate sets it, and until then moves only update m_lastFrame.
 */
#include "window/StickyWindow.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <climits>

namespace {

qint64 monotonicMs()
{
    static QElapsedTimer timer;
    if (!timer.isValid())
        timer.start();
    return timer.elapsed();
}

} // namespace

StickyWindow::StickyWindow(QWidget *window, DragTest userDragging, EdgeSnapper::Clock clock)
    : QObject(window), m_window(window),
      m_userDragging(userDragging ? std::move(userDragging) : DragTest([] { return true; })),
      m_snapper(clock ? std::move(clock) : EdgeSnapper::Clock(&monotonicMs))
{
    window->installEventFilter(this);
    m_lastFrame = window->frameGeometry();
}

QRect StickyWindow::nearestWorkArea(const QRect &frame)
{
    const QPoint centre = frame.center();
    QScreen *nearest = nullptr;
    qint64 best = LLONG_MAX;
    for (QScreen *screen : QGuiApplication::screens()) {
        const QRect area = screen->geometry();
        const qint64 dx = centre.x() < area.left() ? area.left() - centre.x()
            : centre.x() > area.right()            ? centre.x() - area.right()
                                                   : 0;
        const qint64 dy = centre.y() < area.top() ? area.top() - centre.y()
            : centre.y() > area.bottom()          ? centre.y() - area.bottom()
                                                  : 0;
        // Squared distance from the centre to the screen's rectangle, 0 when inside. With a screen
        // from x 0 to 1919 and a centre at x 2000 and a y within the screen, dx is 81 and the
        // distance 6561.
        const qint64 distance = dx * dx + dy * dy;
        if (distance < best) {
            best = distance;
            nearest = screen;
        }
    }
    return nearest ? nearest->availableGeometry() : QRect();
}

bool StickyWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window) {
        if (event->type() == QEvent::Show)
            m_settled = false;
        else if (event->type() == QEvent::WindowActivate)
            m_settled = true;
        else if (event->type() == QEvent::Move)
            windowMoved();
    }
    return QObject::eventFilter(watched, event);
}

void StickyWindow::windowMoved()
{
    const QRect frame = m_window->frameGeometry();
    if (m_placed && frame == *m_placed) {
        // Our own placement has arrived: the drag goes on from where the
        // user asked the window to be.
        m_placed.reset();
        return;
    }
    // Another frame than the expected one came: the expectation is dropped and this counts as a
    // new move.
    m_placed.reset();
    const QRect from = m_lastFrame;
    m_lastFrame = frame;
    // The window system places a window that has just been shown (or shown
    // again after stay on top changed) before the user can reach it: moves
    // before it is first activated are not the user's.
    if (!m_active || !m_settled || from.size() != frame.size() || !m_window->isVisible()
        || (m_window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized))
        || !m_userDragging())
        return;
    const QRect workArea = nearestWorkArea(frame);
    if (workArea.isEmpty())
        return;
    const QRect placed = m_snapper.step(from, frame, workArea);
    if (placed == frame)
        return;
    // Set before move(), as the Move event can arrive inside that call.
    m_placed = placed;
    m_window->move(placed.topLeft());
}
