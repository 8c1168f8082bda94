#include "printing/PageLoop.h"

#include "document/model/Document.h"

#include <QAbstractTextDocumentLayout>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <memory>

namespace PageLoop {

namespace {

// A document layout that lays out nothing by itself: the page loop lays out
// one paragraph at a time with the paragraph's own QTextLayout. It only tells
// the paragraphs which device their fonts are measured for.
class ParagraphByParagraph : public QAbstractTextDocumentLayout {
public:
    explicit ParagraphByParagraph(QTextDocument *doc) : QAbstractTextDocumentLayout(doc) {}
    void draw(QPainter *, const PaintContext &) override {}
    int hitTest(const QPointF &, Qt::HitTestAccuracy) const override { return -1; }
    int pageCount() const override { return 1; }
    QSizeF documentSize() const override { return {}; }
    QRectF frameBoundingRect(QTextFrame *) const override { return {}; }
    QRectF blockBoundingRect(const QTextBlock &) const override { return {}; }

protected:
    void documentChanged(int, int, int) override {}
};

// Sets the printer to draw from the sheet's corner for the job, and puts its
// previous mode back afterwards, however the job ends.
class FullPageForJob {
public:
    explicit FullPageForJob(QPrinter &printer) : m_printer(printer), m_was(printer.fullPage())
    {
        m_printer.setFullPage(true);
    }
    ~FullPageForJob() { m_printer.setFullPage(m_was); }

private:
    QPrinter &m_printer;
    bool m_was;
};

// Block-format lengths are in screen pixels; the printer has its own.
qreal toDevice(qreal length, const QPrinter &printer)
{
    return length * printer.resolution() / 96.0;
}

} // namespace

QRect printableArea(const QPrinter &printer)
{
    QPageLayout layout = printer.pageLayout();
    layout.setMode(QPageLayout::StandardMode);
    layout.setMargins(layout.minimumMargins());
    return layout.paintRectPixels(printer.resolution());
}

bool print(const Document &document, QPrinter &printer, const QString &title, const Options &options, Result *result)
{
    // The job prints from a copy taken now: the user may go on editing while
    // the pages go out, and nothing of the editor's own layout is touched. A
    // plain document has one format throughout, so its text alone is taken,
    // a line of the text being a paragraph; a rich one is copied whole.
    const bool plain = !document.isRich();
    QString plainText;
    std::unique_ptr<QTextDocument> richCopy; // a rich text only
    if (plain) {
        plainText = document.text(0, document.length());
    } else {
        richCopy.reset(document.textDocument().clone());
        auto *layout = new ParagraphByParagraph(richCopy.get());
        layout->setPaintDevice(&printer);
        richCopy->setDocumentLayout(layout);
    }

    printer.setDocName(title);
    const QRect area = printableArea(printer);
    FullPageForJob fullPage(printer);
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    painter.setClipRect(area);

    const qreal pageWidth = area.width();
    const qreal pageHeight = area.height();
    const QPointF origin = area.topLeft();
    int page = 0;
    qreal y = 0;
    if (result) {
        result->area = area.size();
        result->lines.clear();
    }

    auto newPage = [&] {
        printer.newPage();
        ++page;
        y = 0;
        if (page % PagesPerStep == 0 && options.pause)
            options.pause();
    };

    // Lays out one paragraph line by line and draws each line where it
    // goes: each page is filled before the next begins.
    auto printParagraph = [&](QTextLayout &text, const QTextBlockFormat &format, Qt::LayoutDirection direction,
                              TextPosition position) {
        const qreal indentWidth = richCopy ? richCopy->indentWidth() : 0;
        qreal left = toDevice(format.leftMargin() + format.indent() * indentWidth, printer);
        qreal right = toDevice(format.rightMargin(), printer);
        qreal width = pageWidth - left - right;
        // Paragraph indents that leave (almost) no room are dropped rather
        // than squeezing the text into a sliver.
        if (width < pageWidth / 4) {
            left = right = 0;
            width = pageWidth;
        }
        const qreal firstIndent = qBound<qreal>(0, toDevice(format.textIndent(), printer), width / 2);
        if (y > 0)
            y += toDevice(format.topMargin(), printer);

        QTextOption option = richCopy ? richCopy->defaultTextOption() : QTextOption();
        // Lines break at the page's width whatever the editor's word wrap.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        option.setAlignment(format.alignment());
        option.setTextDirection(direction);
        text.setTextOption(option);
        text.beginLayout();
        for (bool first = true;; first = false) {
            QTextLine line = text.createLine();
            if (!line.isValid())
                break;
            const qreal indent = first ? firstIndent : 0;
            line.setLeadingIncluded(true);
            line.setLineWidth(width - indent);
            const qreal height = line.height();
            // A line that does not fit goes to the next page, unless the page
            // is still empty: then it stays, cut at the bottom.
            if (y > 0 && y + height > pageHeight)
                newPage();
            line.setPosition(QPointF(left + indent, y));
            line.draw(&painter, origin);
            if (result && options.recordLines)
                result->lines.append({page, position + line.textStart(), line.textLength(),
                                      QRectF(line.position(), QSizeF(line.width(), height)), line.naturalTextWidth()});
            y += height;
        }
        text.endLayout();
        text.clearLayout();
        y += toDevice(format.bottomMargin(), printer);
    };

    if (plain) {
        const QFont font = document.defaultFont();
        const QTextBlockFormat format;
        qsizetype start = 0;
        while (true) {
            const qsizetype end = plainText.indexOf(QLatin1Char('\n'), start);
            const qsizetype stop = end < 0 ? plainText.size() : end;
            QTextLayout text(plainText.mid(start, stop - start), font, &printer);
            const Qt::LayoutDirection direction =
                QStringView(plainText).mid(start, stop - start).isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
            printParagraph(text, format, direction, start);
            if (end < 0)
                break;
            start = end + 1;
        }
    } else {
        for (QTextBlock block = richCopy->begin(); block.isValid(); block = block.next())
            printParagraph(*block.layout(), block.blockFormat(), block.textDirection(), block.position());
    }
    painter.end();
    if (result)
        result->pages = page + 1;
    return true;
}

} // namespace PageLoop
