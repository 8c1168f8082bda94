#pragma once
// What the editor puts on the clipboard and how it takes content back.
//
// Copy and cut offer the selection as plain text built from the document's
// own characters (a no-break space, a soft hyphen or a joiner stays what it
// is; only paragraph and line breaks become '\n') and as rich text from our
// own writer, under the names that word processors and office suites on this
// desktop look for. Paste prefers rich text (read by our reader), then what
// other programs offer (HTML, a picture), then plain text.

#include <QStringList>

class QFont;
class QMimeData;
class QTextCursor;
class QTextDocument;

namespace Clipboard {

// The names rich text is offered under and looked for, ours first.
const QStringList &rtfFormats();

// The selection as plain text: every character as the document holds it,
// paragraph and line breaks as '\n', pictures left out.
QString plainText(const QTextCursor &selection);

// Clipboard content for the selection: plain text and rich text, and for a
// rich document HTML as well. The rich forms are made only when asked for.
QMimeData *mimeData(const QTextCursor &selection, bool richDocument);
// The same for a stretch of a plain text, the rich text in `font`. It is
// marked as plain, so that pasting it into a plain text takes the text.
QMimeData *mimeData(const QString &plainText, const QFont &font);

// Whether the content brings more than text (rich text, HTML, a picture)
// that a plain text would have to become formatted to keep. Content that
// came from a plain text does not.
bool hasFormatting(const QMimeData &content);
// The text of the content: its plain text, or the text of its rich forms
// when it has none.
QString textOf(const QMimeData &content);

// Replaces the cursor's selection by the content, as one undo step; the
// cursor ends after it. Formatting and pictures are kept. False when the
// content holds nothing the editor can take.
bool insert(QTextCursor &cursor, const QMimeData &content);

} // namespace Clipboard
