/*
 * Keeps a document as one string whose line ends are all '\n', with a sorted list of line start
 * offsets from which line queries are answered by binary search. Text arrives whole through
 * setText, or in parts through beginBytes, appendBytes and complete. Edits pass through replace,
 * which records both the old and the new characters so that undo and redo can play them in either
 * direction. After each change the line starts are brought up to date before a signal goes out,
 * because a listener may query the buffer at once. Being clean is a depth of the undo stack, not a
 * flag.
 */
#include "document/TextBuffer.h"

// A simple implementation over one QString and a vector of line starts, for
// the view to be built and tested against until the piece table is in.

#include <QIODevice>

#include <algorithm>
#include <vector>

namespace {

// Holds both sides of one replacement: undo puts `removed` where `added` stands, redo does the
// reverse. The position counts in the text as it was just before this edit, so the edits of a step
// only fit when replayed in strict order.
struct Edit {
    qint64 position;
    QString removed;
    QString added;
};
using Step = std::vector<Edit>;

QString normalized(const QString &text)
{
    QString t = text;
    // The pair must go first: replacing the lone '\r' before it would turn one "\r\n" into two
    // line ends. "a\r\nb\rc" becomes "a\nb\nc".
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    t.replace(QChar(0x2028), QLatin1Char('\n'));
    t.replace(QChar(0x2029), QLatin1Char('\n'));
    return t;
}

} // namespace

struct TextBuffer::Impl {
    QString text;
    // Sorted and never empty: the 0 stays even when there is no text, so there is at least one
    // line. "ab\ncd" gives {0, 3}.
    std::vector<qint64> starts{0};
    PlainText::Format format;
    bool complete = true;
    QByteArray pendingBytes;
    std::vector<Step> undo;
    std::vector<Step> redo;
    int groupDepth = 0;
    Step group;
    qint64 cleanIndex = 0; // undo.size() at the last markClean; -1: unreachable

    void rebuildStarts()
    {
        starts.assign(1, 0);
        const qsizetype n = text.size();
        const QChar *c = text.constData();
        for (qsizetype i = 0; i < n; ++i)
            if (c[i] == QLatin1Char('\n'))
                starts.push_back(i + 1);
    }

    // The text changed at `pos`: `removed` characters replaced by `added`.
    void updateStarts(qint64 pos, qint64 removed, qint64 added)
    {
        // A start s belongs to the '\n' at s - 1, so removing [pos, pos + removed) drops the
        // starts in (pos, pos + removed]. The start at pos itself survives, and with it the
        // leading 0. Removing 1 character at 2 from "ab\ncd" erases the start 3.
        auto first = std::upper_bound(starts.begin(), starts.end(), pos);
        auto last = std::upper_bound(starts.begin(), starts.end(), pos + removed);
        const qint64 delta = added - removed;
        auto it = starts.erase(first, last);
        for (auto j = it; j != starts.end(); ++j)
            *j += delta;
        // The new line ends are looked up in `text`, so the caller must have changed the string
        // before calling this. They all lie between the kept starts and the shifted ones, so
        // inserting at `it` keeps the order.
        std::vector<qint64> fresh;
        for (qint64 i = pos; i < pos + added; ++i)
            if (text.at(i) == QLatin1Char('\n'))
                fresh.push_back(i + 1);
        starts.insert(it, fresh.begin(), fresh.end());
    }
};

TextBuffer::TextBuffer(QObject *parent) : QObject(parent), d(std::make_unique<Impl>())
{
    d->format = PlainText::systemDefault();
}

TextBuffer::~TextBuffer() = default;

void TextBuffer::setText(const QString &text, const PlainText::Format &format)
{
    d->text = normalized(text);
    d->format = format;
    d->complete = true;
    d->rebuildStarts();
    clearUndo();
    // Has to follow clearUndo(), which leaves the clean mark unreachable; this sets it to 0, the
    // depth of the empty stack.
    markClean();
    emit reset();
}

void TextBuffer::setBytes(QByteArray bytes, const PlainText::Format &format)
{
    setText(PlainText::decode(bytes, format), format);
}

void TextBuffer::beginBytes(const PlainText::Format &format)
{
    d->text.clear();
    d->format = format;
    d->complete = false;
    d->pendingBytes.clear();
    d->rebuildStarts();
    clearUndo();
    markClean();
    emit reset();
}

void TextBuffer::appendBytes(QByteArray part)
{
    PlainText::Format f = d->format;
    // The parts are decoded with a copy of the format that has no byte order mark, while format()
    // keeps reporting the one given to beginBytes().
    f.bom = false;
    const QString t = normalized(PlainText::decode(part, f));
    const qint64 at = d->text.size();
    d->text += t;
    d->updateStarts(at, 0, t.size());
    emit appended(at, t.size());
}

void TextBuffer::complete() { d->complete = true; }
bool TextBuffer::isComplete() const { return d->complete; }
const PlainText::Format &TextBuffer::format() const { return d->format; }
void TextBuffer::setFormat(const PlainText::Format &format) { d->format = format; }
qint64 TextBuffer::length() const { return d->text.size(); }
qint64 TextBuffer::lineCount() const { return qint64(d->starts.size()); }

QString TextBuffer::text(qint64 position, qint64 length) const
{
    position = std::clamp<qint64>(position, 0, d->text.size());
    length = std::clamp<qint64>(length, 0, d->text.size() - position);
    return d->text.mid(position, length);
}

QChar TextBuffer::charAt(qint64 position) const
{
    return position >= 0 && position < d->text.size() ? d->text.at(position) : QChar();
}

qint64 TextBuffer::lineOf(qint64 position) const
{
    position = std::clamp<qint64>(position, 0, d->text.size());
    return qint64(std::upper_bound(d->starts.begin(), d->starts.end(), position) - d->starts.begin()) - 1;
}

qint64 TextBuffer::lineStart(qint64 line) const
{
    line = std::clamp<qint64>(line, 0, lineCount() - 1);
    return d->starts[size_t(line)];
}

qint64 TextBuffer::lineLength(qint64 line) const
{
    line = std::clamp<qint64>(line, 0, lineCount() - 1);
    // The '\n' is not counted, hence the - 1; the last line has none and runs to the end of the
    // text. In "ab\ncd" both lines have length 2.
    const qint64 end = line + 1 < lineCount() ? d->starts[size_t(line + 1)] - 1 : d->text.size();
    return end - d->starts[size_t(line)];
}

QString TextBuffer::lineText(qint64 line) const { return text(lineStart(line), lineLength(line)); }

void TextBuffer::read(qint64 position, qint64 chunk,
                      const std::function<bool(qint64, QStringView)> &reader) const
{
    const qint64 n = d->text.size();
    position = std::clamp<qint64>(position, 0, n);
    // At least 2, so that giving up one unit for a surrogate pair below still leaves something to
    // read and the loop moves on.
    chunk = std::max<qint64>(chunk, 2);
    while (position < n) {
        qint64 len = std::min(chunk, n - position);
        // A pair is not split between two pieces: with chunk 4 and a high surrogate at index 3,
        // the first piece is 0 to 2 and the next begins at 3. The view points into the buffer's
        // own string, so the reader must not edit the buffer while using it.
        if (position + len < n && d->text.at(position + len - 1).isHighSurrogate())
            --len;
        if (!reader(position, QStringView(d->text).sliced(position, len)))
            return;
        position += len;
    }
}

void TextBuffer::readBackwards(qint64 position, qint64 chunk,
                               const std::function<bool(qint64, QStringView)> &reader) const
{
    position = std::clamp<qint64>(position, 0, d->text.size());
    chunk = std::max<qint64>(chunk, 2);
    while (position > 0) {
        qint64 start = std::max<qint64>(0, position - chunk);
        // Here the piece grows instead: from position 10 with chunk 4, a low surrogate at 6 moves
        // the start to 5 and the reader gets 5 units. Pieces come last to first, but the text
        // within each runs forwards.
        if (start > 0 && d->text.at(start).isLowSurrogate())
            --start;
        if (!reader(start, QStringView(d->text).sliced(start, position - start)))
            return;
        position = start;
    }
}

void TextBuffer::insert(qint64 position, const QString &text) { replace(position, 0, text); }
void TextBuffer::remove(qint64 position, qint64 length) { replace(position, length, QString()); }

void TextBuffer::replace(qint64 position, qint64 length, const QString &text)
{
    position = std::clamp<qint64>(position, 0, d->text.size());
    length = std::clamp<qint64>(length, 0, d->text.size() - position);
    // Normalized before anything is measured, so the recorded edit, the line starts and the signal
    // all use the length really inserted, which may be shorter than `text`.
    const QString added = normalized(text);
    if (length == 0 && added.isEmpty())
        return;
    Edit e{position, d->text.mid(position, length), added};
    d->text.replace(position, length, added);
    d->updateStarts(position, length, added.size());
    d->redo.clear();
    // The clean state lay among the redo steps just dropped. Marked clean at depth 3 and undone to
    // 2, a new edit would bring the depth back to 3 with other text; -1 keeps that from passing as
    // clean.
    if (d->cleanIndex > qint64(d->undo.size()))
        d->cleanIndex = -1;
    if (d->groupDepth > 0) {
        d->group.push_back(std::move(e));
    } else {
        d->undo.push_back(Step{std::move(e)});
    }
    emit contentsChange(position, length, added.size());
}

void TextBuffer::beginUndoGroup() { ++d->groupDepth; }

void TextBuffer::endUndoGroup()
{
    // Groups nest: only the outermost end stores the step, and an end without a begin is ignored.
    // A group with no edits leaves no step behind.
    if (d->groupDepth == 0 || --d->groupDepth > 0)
        return;
    if (!d->group.empty())
        d->undo.push_back(std::move(d->group));
    d->group.clear();
}

bool TextBuffer::canUndo() const { return !d->undo.empty(); }
bool TextBuffer::canRedo() const { return !d->redo.empty(); }

std::optional<TextBuffer::Change> TextBuffer::undo()
{
    if (d->undo.empty())
        return std::nullopt;
    Step step = std::move(d->undo.back());
    d->undo.pop_back();
    Change c;
    // Last edit first, since each position assumes that the edits before it are in place.
    // Listeners hear of each edit separately; the returned change is the last one played back,
    // which is the first edit of the step.
    for (auto it = step.rbegin(); it != step.rend(); ++it) {
        d->text.replace(it->position, it->added.size(), it->removed);
        d->updateStarts(it->position, it->added.size(), it->removed.size());
        emit contentsChange(it->position, it->added.size(), it->removed.size());
        c = Change{it->position, it->added.size(), it->removed.size()};
    }
    d->redo.push_back(std::move(step));
    return c;
}

std::optional<TextBuffer::Change> TextBuffer::redo()
{
    if (d->redo.empty())
        return std::nullopt;
    Step step = std::move(d->redo.back());
    d->redo.pop_back();
    Change c;
    for (const Edit &e : step) {
        d->text.replace(e.position, e.removed.size(), e.added);
        d->updateStarts(e.position, e.removed.size(), e.added.size());
        emit contentsChange(e.position, e.removed.size(), e.added.size());
        c = Change{e.position, e.removed.size(), e.added.size()};
    }
    d->undo.push_back(std::move(step));
    return c;
}

void TextBuffer::clearUndo()
{
    d->undo.clear();
    d->redo.clear();
    d->group.clear();
    // Nothing matches -1, so the buffer counts as changed until markClean() is called.
    d->cleanIndex = -1;
}

bool TextBuffer::isClean() const { return d->cleanIndex == qint64(d->undo.size()); }
void TextBuffer::markClean() { d->cleanIndex = qint64(d->undo.size()); }

qint64 TextBuffer::firstUnencodable(const PlainText::Format &format) const
{
    return PlainText::firstUnencodable(d->text, format.encoding);
}

bool TextBuffer::write(QIODevice &device, const PlainText::Format &format) const
{
    const std::optional<QByteArray> b = PlainText::encode(d->text, format);
    // False both when the text has no encoding in this format and when the device takes fewer
    // bytes than offered.
    return b && device.write(*b) == b->size();
}

QByteArray TextBuffer::bytes(const PlainText::Format &format) const
{
    return PlainText::encode(d->text, format).value_or(QByteArray());
}

qint64 TextBuffer::memoryUse() const
{
    // Counts reserved space, not used space, at 2 bytes for each UTF-16 unit; the undo and redo
    // steps are not included.
    return d->text.capacity() * 2 + qint64(d->starts.capacity() * sizeof(qint64));
}
