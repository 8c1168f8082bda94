#pragma once
// Sticky windows for a top-level window: while active, each step of a move
// that the user makes by dragging the window is adjusted by EdgeSnapper
// against the work area of the screen nearest to the window.
//
// The window system reports moves after it has made them, so the window is
// put where the rules say right after each step. Some window managers report
// every step of a drag, others (openbox) only where the window was dropped;
// either way the window ends where the rules put it. Moves the user does not
// make (the program's own placements, the window manager placing a window
// that has just been shown and not yet activated), resizing, maximising and restoring are left
// alone. Tests inject whether a move counts as the user's.

#include "window/EdgeSnapper.h"

#include <QObject>
#include <QPointer>
#include <QRect>

#include <functional>
#include <optional>

class QWidget;

class StickyWindow : public QObject {
    Q_OBJECT
public:
    using DragTest = std::function<bool()>;

    explicit StickyWindow(QWidget *window, DragTest userDragging = {}, EdgeSnapper::Clock clock = {});

    bool isActive() const { return m_active; }
    // Takes effect from the next step of a move.
    void setActive(bool active) { m_active = active; }

    // The work area of the screen nearest to `frame`.
    static QRect nearestWorkArea(const QRect &frame);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void windowMoved();

    QPointer<QWidget> m_window;
    DragTest m_userDragging;
    EdgeSnapper m_snapper;
    bool m_settled = false; // activated since it was last shown
    bool m_active = false;
    QRect m_lastFrame;             // where the user last asked the window to be
    std::optional<QRect> m_placed; // a placement of ours not yet reported back
};
