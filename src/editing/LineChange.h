#pragma once
// One edit of a TextBuffer as the view's parts see it: which lines it
// touched, how many it removed and added, and where in its first line it
// began. Every part that keeps something per line updates itself from it.

#include "document/text/TextBuffer.h"

struct LineChange {
    qint64 position = 0; // where the edit began, in text positions
    qint64 removed = 0;  // characters removed there...
    qint64 added = 0;    // ...and added
    qint64 first = 0;    // the line the edit began in
    qint64 removedLines = 0;
    qint64 addedLines = 0;
    qint64 editOffset = 0; // where in `first` the edit began

    // Lines after the edited ones move by this much.
    qint64 shift() const { return addedLines - removedLines; }
    // Only characters inside one line changed; no break came or went.
    bool withinLine() const { return removedLines == 0 && addedLines == 0; }

    // Read from the buffer after the change, which had `oldLines` lines
    // before it.
    static LineChange of(const TextBuffer &buffer, qint64 oldLines, qint64 position, qint64 removed, qint64 added)
    {
        LineChange c;
        c.position = position;
        c.removed = removed;
        c.added = added;
        c.first = buffer.lineOf(position);
        // The buffer counts the breaks before a place from its tree.
        c.addedLines = added > 0 ? buffer.lineOf(position + added) - c.first : 0;
        c.removedLines = c.addedLines - (buffer.lineCount() - oldLines);
        c.editOffset = position - buffer.lineStart(c.first);
        return c;
    }
};
