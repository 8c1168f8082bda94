#include "document/LineBreakMarks.h"

#include "document/LinePieces.h"

#include <QTextBlock>
#include <QTextDocument>

namespace LineBreakMarks {

namespace {

// The block that ends the line `block` starts: a very long line is held in
// several blocks (LinePieces), and its break belongs to the last.
QTextBlock lineEnd(QTextBlock block)
{
    for (QTextBlock next = block.next(); next.isValid() && LinePieces::isContinuation(next); next = next.next())
        block = next;
    return block;
}

} // namespace

void mark(const QTextDocument &doc, const PlainText::LineBreaks &breaks)
{
    QTextBlock block = doc.begin();
    for (const PlainText::LineBreaks::Run &run : breaks.runs) {
        for (qsizetype i = 0; i < run.count && block.isValid(); ++i) {
            block = lineEnd(block);
            block.setUserState(int(run.kind));
            block = block.next();
        }
    }
    // A line split in two stays the block that holds its first half, with the
    // state of the break that now ends the second: move the state to the last
    // new block, so the breaks typed in are the new ones. (Joined lines keep
    // the block of the second line, whose break is the one that remains.)
    auto *document = const_cast<QTextDocument *>(&doc);
    QObject::connect(document, &QTextDocument::contentsChange, document, [document](int pos, int, int added) {
        if (added <= 0)
            return;
        QTextBlock first = document->findBlock(pos);
        QTextBlock last = document->findBlock(pos + added);
        if (!first.isValid() || !last.isValid() || first == last || last.userState() != -1)
            return;
        last.setUserState(first.userState());
        first.setUserState(-1);
    });
}

PlainText::ChunkEncoder::BreakSource source(const QTextDocument &doc, PlainText::LineBreak convention)
{
    return [block = doc.begin(), convention]() mutable {
        if (block.isValid())
            block = lineEnd(block);
        const int state = block.isValid() ? block.userState() : -1;
        block = block.next();
        if (state < int(PlainText::LineBreak::CrLf) || state > int(PlainText::LineBreak::ParagraphSeparator))
            return convention;
        return PlainText::LineBreak(state);
    };
}

} // namespace LineBreakMarks
