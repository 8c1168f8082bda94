#pragma once
// Moving a document between memory and the disk: the load rule and the
// save rule. Failures are thrown as Failure with the messages the user sees.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <functional>

class Prompts;
class Document;

namespace DocumentFile {

// Reads the file into the document: names ending in ".txt" as plain text,
// every other name as rich text first; when the first form cannot be read
// the other is tried. The caret ends at the start of the text. Only a regular
// file (or a link to one) is read; anything else is refused before it is
// opened for reading, so a FIFO or a device never blocks. Returns a note for
// the status bar when part of the file was left out (pictures too large to
// keep), else an empty text.
// `progress`, when given, is told after each piece of a plain text how many
// of the file's bytes are in; when it returns false the load stops and
// throws Abort, leaving the document with what was taken in so far.
using Progress = std::function<bool(qint64 done, qint64 total)>;
QString load(Document &doc, const QString &fileName, const Progress &progress = {});

// The start of a file read in parts, without a character its end cuts
// off: what the format of a longer file is told from.
QByteArrayView probeOf(const QByteArray &first);

// The memory the program can still take, in bytes: the least of what the
// system has available, what the limit of the process's address space
// leaves and what its control group allows; -1 when nothing tells. A load
// reads no file that would not fit in it (the file's bytes are held in
// memory, with an eighth more for what is built over them).
qint64 memoryFree();

// Writes the document: ".txt" as plain text, ".rtf" as rich text,
// other names in the form the document was read in. The old file stays whole
// when anything goes wrong (see SafeSave; copies for in-place writes go to
// copyFolder, or the default one when it is empty). Only a regular file (or a
// link to one, whose target is written) is replaced. Asks (through prompts)
// before changing the encoding of a plain-text file; declining writes nothing
// and throws Abort.
void save(Document &doc, const QString &fileName, Prompts &prompts, const QString &copyFolder = QString());

} // namespace DocumentFile
