/*
 * Watches a window's move events and, while the user drags it, puts it where the snapper says.
 * Each new frame is compared with the last one the user asked for, the work area of the nearest
 * screen is looked up, and a differing result is applied with a second move. That second move
 * raises an event of its own, so the expected frame is remembered and its arrival is not taken for
 * a user's step.
 */
#include "view/StickyWindow.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#if defined(QUENDAL_HAVE_XCB)
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#endif

#include <climits>
#include <cstdlib>

namespace {

qint64 monotonicMs()
{
    // Starts on the first call, so early readings are close to 0.
    static QElapsedTimer timer;
    if (!timer.isValid())
        timer.start();
    return timer.elapsed();
}

} // namespace

// An empty callable selects the built-in drag test or clock. The window is the parent and so
// deletes this object.
StickyWindow::StickyWindow(QWidget *window, DragTest userDragging, EdgeSnapper::Clock clock)
    : QObject(window),
      m_window(window),
      m_userDragging(userDragging ? std::move(userDragging) : DragTest(&StickyWindow::pointerButtonDown)),
      m_snapper(clock ? std::move(clock) : EdgeSnapper::Clock(&monotonicMs))
{
    window->installEventFilter(this);
    m_lastFrame = window->frameGeometry();
}

bool StickyWindow::pointerButtonDown()
{
#if defined(QUENDAL_HAVE_XCB)
    // Null when the application does not run on the X11 platform; the answer is then false and
    // nothing snaps by default.
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return false;
    xcb_connection_t *connection = x11->connection();
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen)
        return false;
    xcb_query_pointer_reply_t *reply =
        xcb_query_pointer_reply(connection, xcb_query_pointer(connection, screen->root), nullptr);
    if (!reply)
        return false;
    const bool down = reply->mask & XCB_BUTTON_MASK_1;
    // The reply is allocated by xcb and belongs to the caller.
    std::free(reply);
    return down;
#else
    return false;
#endif
}

QRect StickyWindow::nearestWorkArea(const QRect &frame)
{
    const QPoint centre = frame.center();
    QScreen *nearest = nullptr;
    qint64 best = LLONG_MAX;
    for (QScreen *screen : QGuiApplication::screens()) {
        const QRect area = screen->geometry();
        const qint64 dx = centre.x() < area.left() ? area.left() - centre.x()
            : centre.x() > area.right()           ? centre.x() - area.right()
                                                   : 0;
        const qint64 dy = centre.y() < area.top() ? area.top() - centre.y()
            : centre.y() > area.bottom()          ? centre.y() - area.bottom()
                                                   : 0;
        // Zero when the centre lies on the screen; squares in 64 bits keep large offsets from
        // overflowing.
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
    if (watched == m_window && event->type() == QEvent::Move)
        windowMoved();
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
    m_placed.reset();
    const QRect from = m_lastFrame;
    // Updated before the checks, so that an ignored move still becomes the start of the next step.
    m_lastFrame = frame;
    // A changed size means a resize, not a drag. The drag test comes last because the default one
    // waits for the X server.
    if (!m_active || from.size() != frame.size() || !m_window->isVisible()
        || (m_window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized))
        || !m_userDragging())
        return;
    const QRect workArea = nearestWorkArea(frame);
    if (workArea.isEmpty())
        return;
    const QRect placed = m_snapper.step(from, frame, workArea);
    if (placed == frame)
        return;
    // Set before the move, whose event may arrive during the call.
    m_placed = placed;
    m_window->move(placed.topLeft());
}
