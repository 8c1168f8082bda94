#pragma once
// Each line of a plain document remembers the break it was read with: the
// break after a line is kept in that line's block state. A break the user
// types has no state and takes the document's convention; two lines joined
// keep the break after the second.

#include "document/PlainText.h"

class QTextDocument;

namespace LineBreakMarks {

// Records the file's breaks on the document just read from it: the n-th break
// goes to the n-th block. From then on, lines split by edits keep the old
// break after their second half. Block states are the document's own
// annotations, so a const document may be marked.
void mark(const QTextDocument &doc, const PlainText::LineBreaks &breaks);

// The breaks between the document's lines, one per call, in order; a line
// without a mark gives `convention`. The document must outlive the source and
// stay unchanged while it is used.
PlainText::ChunkEncoder::BreakSource source(const QTextDocument &doc, PlainText::LineBreak convention);

} // namespace LineBreakMarks
