#pragma once
// The page loop of a print job: lays a document out line by line onto the
// printable area of each sheet, fills every page to its bottom before it
// starts the next, and lets the caller's window events through every few
// pages.

#include "document/text/TextPosition.h"

#include <QList>
#include <QRectF>
#include <QString>
#include <functional>

class QPrinter;
class Document;

namespace PageLoop {

// Pages laid out and drawn between two calls of the pause.
constexpr int PagesPerStep = 4;

// One printed line: where its text is in the document and where it went.
struct Line {
    int page = 0;              // from 0
    TextPosition position = 0; // document position of its first character
    int length = 0;            // characters on it
    QRectF rect;      // in device pixels, relative to the printable area
    qreal naturalWidth = 0;
};

struct Result {
    int pages = 0;
    QSizeF area;       // the printable area in device pixels
    QList<Line> lines; // filled only when asked for
};

struct Options {
    // Called after every PagesPerStep pages while the job goes on.
    std::function<void()> pause;
    // Keep the list of printed lines (for inspection).
    bool recordLines = false;
};

// The printable area of the printer's sheet in device pixels, relative to
// the sheet's top-left corner: the sheet less the printer's own unprintable
// border, whatever margins are set.
QRect printableArea(const QPrinter &printer);

// Prints a copy of the document's text (the document itself is only read) as one
// job named `title` on the printer as it is set up. Lines break at the
// printable area's width. A line taller than a whole page goes on a page of
// its own, cut at the page's bottom, so every page takes at least one line
// and the job always comes to its end. Returns false when the printer could
// not start the job.
bool print(const Document &document, QPrinter &printer, const QString &title, const Options &options = {},
           Result *result = nullptr);

} // namespace PageLoop
