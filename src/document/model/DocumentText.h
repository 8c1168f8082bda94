#pragma once
// How the document's name and caret position are shown: caption and caret
// panel texts, and the name tests the file commands use.

#include <QString>

namespace DocumentText {

// What follows the last backslash or colon of a document name (and, on this
// platform, the last slash); a name without any of them is taken whole.
QString filePart(const QString &fileName);

// The caption built at start-up: the whole name, " - ", the title.
QString startCaption(const QString &fileName);

// The caption everywhere else: "%s - %s" with the file part and the title.
QString caption(const QString &fileName);

// "%3d, %3d" with line and column (both counted from 1).
QString caretPanel(qint64 line, qint64 column);

// The extension: the text after the last dot of the file part, lower-cased.
QString extension(const QString &fileName);

// True when the document has no file yet (compared character for character).
bool isUntitled(const QString &fileName);

} // namespace DocumentText
