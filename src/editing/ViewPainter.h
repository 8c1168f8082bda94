#pragma once
// Draws the screen lines in view: the text, the selection (a selected line
// break as a blank's width), the caret and the place a drop would go.

#include <QList>
#include <QTextLayout>

class QPainter;
class QRect;
struct PlainViewCore;

class ViewPainter {
public:
    explicit ViewPainter(PlainViewCore &view) : v(view) {}
    void paint(QPainter &p, const QRect &clip);

private:
    QList<QTextLayout::FormatRange> selectionFor(qint64 from, qint64 count);
    bool caretVisible() const;

    PlainViewCore &v;
};
