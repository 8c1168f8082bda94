#pragma once
// Key presses through the real plain view, checked against a small model of
// what each key does. Shared by tst_keymodel (seeded sequences) and the fuzz
// target key_model (sequences taken from the fuzzer's bytes).
//
// A run: a file is made (UTF-8 with or without its mark, UTF-16 LE or BE
// with surrogate pairs, Windows-1251; every break form the encoding has,
// mixed), loaded as the loader loads it (beginBytes, prepare and
// appendPrepared in parts of random sizes, complete), and shown in a view.
// Then keys are pressed: letters, Cyrillic, characters beyond U+FFFF,
// Enter, Backspace, Delete, Ctrl+Backspace, the arrows, Home and End (with
// Shift, with Ctrl), Ctrl+X, C, V, Z, Y and A. After each key the buffer's
// text, the caret, the anchor and whether undo and redo are possible must
// be the model's, and the buffer's invariants must hold. At the end the
// saved bytes must be the model's text encoded with each line's own break
// (a file's break stays as it was read, a typed one takes the file's
// convention), and once everything is undone they must be the file's bytes
// exactly.
//
// The model is a QString of units, each '\n' knowing which break it was,
// and its own undo stack with the merge rules the editor promises: typed
// characters, Backspaces and Deletes, each one next to the one before, make
// one undo step; a caret move, another kind of edit, an undo or a redo ends
// the run.

#include "document/text/PlainText.h"
#include "document/text/TextBuffer.h"
#include "editing/PlainView.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QRandomGenerator>
#include <QString>
#include <QTest>
#include <QTextLayout>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace KeyModel {

// Where the run's choices come from: a seeded generator, or the fuzzer's
// bytes (0 for every choice once they are used up).
class Choices {
public:
    explicit Choices(quint32 seed) : m_rng(seed) {}
    Choices(const uint8_t *data, size_t size) : m_data(data), m_size(size), m_fromBytes(true) {}

    // A number in [0, n).
    quint32 below(quint32 n)
    {
        if (n <= 1)
            return 0;
        if (!m_fromBytes)
            return m_rng.bounded(n);
        quint32 v = 0;
        const int bytes = n <= 0x100 ? 1 : n <= 0x10000 ? 2 : 4;
        for (int i = 0; i < bytes; ++i) {
            v <<= 8;
            if (m_at < m_size)
                v |= m_data[m_at++];
            else
                m_over = true;
        }
        return v % n;
    }
    bool chance(quint32 oneIn) { return below(oneIn) == 0; }
    bool usedUp() const { return m_fromBytes && m_over; }

private:
    QRandomGenerator m_rng;
    const uint8_t *m_data = nullptr;
    size_t m_size = 0;
    size_t m_at = 0;
    bool m_fromBytes = false;
    bool m_over = false;
};

// --- the file ----------------------------------------------------------------------

struct File {
    QByteArray bytes;
    PlainText::Format format;
};

// The characters files are made of and keys type: each one a grapheme of
// its own, so that a caret step is one code point.
inline QStringList alphabet(PlainText::Encoding encoding)
{
    QStringList out;
    for (const char *s : {"a", "b", "z", "Q", "0", "7", " ", " ", ".", "-", "\t"})
        out << QString::fromLatin1(s);
    for (const char16_t c : {u'ж', u'Я', u'ё', u'щ', u'№', u'€'})
        out << QString(QChar(c));
    if (encoding != PlainText::Encoding::Windows1251) {
        out << QString(QChar(u'中')) << QString(QChar(u'é'));
        for (const char32_t c : {U'\U0001F600', U'\U00010348', U'\U00020BB7'})
            out << QString::fromUcs4(&c, 1);
    }
    return out;
}

inline QByteArray encodeRaw(const QString &text, PlainText::Encoding encoding)
{
    QByteArray out;
    switch (encoding) {
    case PlainText::Encoding::Utf8:
        return text.toUtf8();
    case PlainText::Encoding::Utf16LE:
    case PlainText::Encoding::Utf16BE:
        for (const QChar c : text) {
            const char lo = char(c.unicode() & 0xFF), hi = char(c.unicode() >> 8);
            if (encoding == PlainText::Encoding::Utf16LE)
                out.append(lo).append(hi);
            else
                out.append(hi).append(lo);
        }
        return out;
    case PlainText::Encoding::Windows1251:
        for (const QChar c : text)
            out.append(char(PlainText::windows1251Byte(c.unicode())));
        return out;
    }
    return out;
}

inline File makeFile(Choices &c)
{
    static const PlainText::Encoding encodings[] = {PlainText::Encoding::Utf8, PlainText::Encoding::Utf16LE,
                                                    PlainText::Encoding::Utf16BE, PlainText::Encoding::Windows1251};
    const PlainText::Encoding encoding = encodings[c.below(4)];
    const bool utf16 = PlainText::isUtf16(encoding);
    const bool bom = utf16 || (encoding == PlainText::Encoding::Utf8 && c.chance(3));
    const QStringList chars = alphabet(encoding);
    QStringList breaks = {QStringLiteral("\r\n"), QStringLiteral("\n"), QStringLiteral("\r")};
    if (encoding != PlainText::Encoding::Windows1251)
        breaks << QString(QChar(QChar::LineSeparator)) << QString(QChar(QChar::ParagraphSeparator));
    const QString usual = breaks[c.below(quint32(breaks.size()))];
    // Now and then a file of a few chunks, so that pieces end where the
    // loader cut them.
    const bool big = c.chance(40);
    const int lines = big ? 2000 + int(c.below(2000)) : 1 + int(c.below(8));
    QString text;
    for (int i = 0; i < lines; ++i) {
        const int length = big ? 20 + int(c.below(40)) : int(c.below(20));
        for (int j = 0; j < length; ++j)
            text += chars[c.below(quint32(chars.size()))];
        if (i + 1 < lines || c.chance(2))
            text += c.chance(4) ? breaks[c.below(quint32(breaks.size()))] : usual;
    }
    File f;
    if (bom)
        f.bytes = PlainText::byteOrderMark(encoding);
    f.bytes += encodeRaw(text, encoding);
    f.format = PlainText::detect(f.bytes);
    // Windows-1251 bytes that happen to be valid UTF-8 would read as other
    // characters (some written right to left): a start that is not UTF-8
    // keeps them Cyrillic.
    const bool ascii = std::all_of(f.bytes.cbegin(), f.bytes.cend(), [](char b) { return uchar(b) < 0x80; });
    if (encoding == PlainText::Encoding::Windows1251 && f.format.encoding != encoding && !ascii) {
        f.bytes = encodeRaw(QStringLiteral("жa"), encoding) + f.bytes;
        f.format = PlainText::detect(f.bytes);
    }
    return f;
}

// Loads the file as the loader does: parts of random sizes, each prepared
// and taken in, then complete().
inline void load(TextBuffer &buffer, const File &file, Choices &c)
{
    buffer.beginBytes(file.format);
    qsizetype at = 0;
    const qsizetype size = file.bytes.size();
    do {
        qsizetype n;
        switch (c.below(4)) {
        case 0:
            n = 1 + c.below(4);
            break;
        case 1:
            n = 1 + c.below(64);
            break;
        case 2:
            n = 1 + qsizetype(c.below(quint32(qMax<qsizetype>(size, 1))));
            break;
        default:
            n = size;
            break;
        }
        n = qMin(n, size - at);
        buffer.appendPrepared(TextBuffer::prepare(file.bytes.mid(at, n), file.format));
        at += n;
    } while (at < size);
    buffer.complete();
}

// --- the model ---------------------------------------------------------------------

struct Unit {
    char16_t c = 0;
    // For '\n': the break of the file it was read as, or none for a break
    // added since (written as the file's convention).
    std::optional<PlainText::LineBreak> brk;
};
using Units = std::vector<Unit>;

enum class Merge { None, Typing, Backspace, Delete };

class Model {
public:
    Model(const File &file) : m_format(file.format)
    {
        const QString text = PlainText::decode(file.bytes, file.format);
        const PlainText::LineBreaks breaks = PlainText::lineBreaks(file.bytes, file.format);
        qsizetype run = 0, inRun = 0;
        for (const QChar ch : text) {
            Unit u{ch.unicode(), std::nullopt};
            if (ch == u'\n') {
                while (run < breaks.runs.size() && inRun >= breaks.runs[run].count) {
                    ++run;
                    inRun = 0;
                }
                if (run < breaks.runs.size()) {
                    u.brk = breaks.runs[run].kind;
                    ++inRun;
                }
            }
            m_text.push_back(u);
        }
    }

    qint64 caret = 0;
    qint64 anchor = 0;
    QString clipboard;

    qint64 length() const { return qint64(m_text.size()); }
    QString text() const { return textOf(0, length()); }
    QString textOf(qint64 from, qint64 count) const
    {
        QString s;
        s.reserve(count);
        for (qint64 i = from; i < from + count; ++i)
            s.append(QChar(m_text[size_t(i)].c));
        return s;
    }
    qint64 selStart() const { return qMin(caret, anchor); }
    qint64 selEnd() const { return qMax(caret, anchor); }
    bool canUndo() const { return m_applied > 0; }
    bool canRedo() const { return m_applied < m_steps.size(); }

    // What a save writes: the mark, each character in the encoding, each
    // break as it was read or as the convention; but an LF right after a
    // lone CR (which would read back as one CR LF break) as CR LF, or as CR
    // when that is the convention.
    std::optional<QByteArray> bytes() const
    {
        using PlainText::LineBreak;
        PlainText::LineBreaks breaks;
        bool afterCr = false;
        for (const Unit &u : m_text) {
            if (u.c != u'\n') {
                afterCr = false;
                continue;
            }
            LineBreak kind = u.brk ? *u.brk : m_format.lineBreak;
            if (kind == LineBreak::Lf && afterCr)
                kind = m_format.lineBreak == LineBreak::Cr ? LineBreak::Cr : LineBreak::CrLf;
            breaks.append(kind);
            afterCr = kind == LineBreak::Cr;
        }
        return PlainText::encode(text(), m_format, true, &breaks);
    }

    qint64 lineStart(qint64 p) const
    {
        while (p > 0 && m_text[size_t(p - 1)].c != u'\n')
            --p;
        return p;
    }
    qint64 lineEnd(qint64 p) const
    {
        while (p < length() && m_text[size_t(p)].c != u'\n')
            ++p;
        return p;
    }
    bool pairAt(qint64 p) const // a surrogate pair starts at p
    {
        return p >= 0 && p + 1 < length() && QChar::isHighSurrogate(m_text[size_t(p)].c)
            && QChar::isLowSurrogate(m_text[size_t(p + 1)].c);
    }
    bool splitsPair(qint64 p) const { return pairAt(p - 1); }
    qint64 nextChar(qint64 p) const
    {
        if (p >= length())
            return length();
        return p + (pairAt(p) ? 2 : 1);
    }
    qint64 prevChar(qint64 p) const
    {
        if (p <= 0)
            return 0;
        return p - (pairAt(p - 2) ? 2 : 1);
    }
    // Where Ctrl+Backspace deletes from: the word start before, as Qt's
    // layout finds words; the break before at a line's start.
    qint64 wordBefore(qint64 p) const
    {
        const qint64 ls = lineStart(p);
        if (p == ls)
            return qMax<qint64>(0, p - 1);
        QTextLayout layout(textOf(ls, lineEnd(p) - ls));
        return ls + layout.previousCursorPosition(int(p - ls), QTextLayout::SkipWords);
    }

    // Moves the caret as a key does: a move ends the run.
    void move(qint64 to, bool select) { place(to, select ? anchor : to); }
    void place(qint64 to, qint64 a)
    {
        if (to != caret || a != anchor)
            closeRun();
        caret = to;
        anchor = a;
    }

    void replace(qint64 from, qint64 count, const QString &text, Merge merge)
    {
        Units added;
        for (qsizetype i = 0; i < text.size(); ++i) {
            char16_t ch = text[i].unicode();
            if (ch == u'\r') {
                if (i + 1 < text.size() && text[i + 1] == u'\n')
                    ++i;
                ch = u'\n';
            } else if (ch == QChar::LineSeparator || ch == QChar::ParagraphSeparator) {
                ch = u'\n';
            }
            added.push_back(Unit{ch, std::nullopt});
        }
        if (count == 0 && added.empty())
            return;
        Edit e;
        e.position = from;
        e.lengthBefore = length();
        e.removed.assign(m_text.begin() + from, m_text.begin() + from + count);
        e.added = added;
        m_text.erase(m_text.begin() + from, m_text.begin() + from + count);
        m_text.insert(m_text.begin() + from, added.begin(), added.end());
        bool joins = merge != Merge::None && merge == m_runKind && m_applied == m_steps.size() && m_applied > 0;
        if (joins) {
            if (merge == Merge::Typing)
                joins = count == 0 && from == m_runAt;
            else if (merge == Merge::Backspace)
                joins = added.empty() && from + count == m_runAt;
            else
                joins = added.empty() && from == m_runAt;
        }
        if (!joins) {
            m_steps.resize(m_applied);
            m_steps.emplace_back();
            ++m_applied;
        }
        m_steps.back().edits.push_back(std::move(e));
        if (merge == Merge::None) {
            closeRun();
        } else {
            m_runKind = merge;
            m_runAt = merge == Merge::Typing ? from + qint64(added.size()) : from;
        }
        caret = anchor = from + qint64(added.size());
    }

    bool undo()
    {
        if (!canUndo())
            return false;
        closeRun();
        const Step &s = m_steps[--m_applied];
        qint64 tail = std::numeric_limits<qint64>::max();
        for (auto e = s.edits.rbegin(); e != s.edits.rend(); ++e) {
            m_text.erase(m_text.begin() + e->position, m_text.begin() + e->position + qint64(e->added.size()));
            m_text.insert(m_text.begin() + e->position, e->removed.begin(), e->removed.end());
            tail = qMin(tail, e->lengthBefore - e->position - qint64(e->removed.size()));
        }
        caret = anchor = length() - tail;
        return true;
    }

    bool redo()
    {
        if (!canRedo())
            return false;
        closeRun();
        const Step &s = m_steps[m_applied++];
        qint64 tail = std::numeric_limits<qint64>::max();
        for (const Edit &e : s.edits) {
            m_text.erase(m_text.begin() + e.position, m_text.begin() + e.position + qint64(e.removed.size()));
            m_text.insert(m_text.begin() + e.position, e.added.begin(), e.added.end());
            tail = qMin(tail, e.lengthBefore - e.position - qint64(e.removed.size()));
        }
        caret = anchor = length() - tail;
        return true;
    }

private:
    struct Edit {
        qint64 position = 0;
        qint64 lengthBefore = 0;
        Units removed, added;
    };
    struct Step {
        std::vector<Edit> edits;
    };
    void closeRun()
    {
        m_runKind = Merge::None;
        m_runAt = -1;
    }

    PlainText::Format m_format;
    Units m_text;
    std::vector<Step> m_steps;
    size_t m_applied = 0;
    Merge m_runKind = Merge::None;
    qint64 m_runAt = -1;
};

// --- the run -----------------------------------------------------------------------

// One view and buffer for all runs (a load resets them, as a reopen does).
struct Bench {
    TextBuffer buffer;
    PlainView view;
    Bench()
    {
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPointSize(10);
        view.setTextFont(f);
        view.setWordWrap(false);
        view.setBuffer(&buffer);
        // The edit keys (Ctrl+Z, Y, X, C, V, A) reach the edit commands, as
        // the program's command table runs them.
        view.setCommandHook([this](EditCommand command) { view.runCommand(command); });
        view.resize(400, 300);
        view.show();
    }
};

// The first difference between the view and the model, or an empty string.
inline QString compare(const Bench &b, const Model &m)
{
    const QString problem = b.buffer.checkInvariants();
    if (!problem.isEmpty())
        return QStringLiteral("buffer invariant: ") + problem;
    if (b.buffer.length() != m.length())
        return QStringLiteral("length %1, model %2").arg(b.buffer.length()).arg(m.length());
    const QString text = b.buffer.text();
    const QString expected = m.text();
    if (text != expected) {
        qsizetype i = 0;
        while (i < text.size() && text[i] == expected[i])
            ++i;
        return QStringLiteral("text differs at %1: %2 against the model's %3")
            .arg(i)
            .arg(QString::number(i < text.size() ? text[i].unicode() : 0, 16),
                 QString::number(i < expected.size() ? expected[i].unicode() : 0, 16));
    }
    if (b.view.caretPosition() != m.caret || b.view.anchorPosition() != m.anchor)
        return QStringLiteral("caret %1 anchor %2, model %3 %4")
            .arg(b.view.caretPosition())
            .arg(b.view.anchorPosition())
            .arg(m.caret)
            .arg(m.anchor);
    if (b.buffer.canUndo() != m.canUndo() || b.buffer.canRedo() != m.canRedo())
        return QStringLiteral("undo %1 redo %2, model %3 %4")
            .arg(b.buffer.canUndo())
            .arg(b.buffer.canRedo())
            .arg(m.canUndo())
            .arg(m.canRedo());
    return QString();
}

inline void click(PlainView &view, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QTest::keyClick(&view, key, mods);
}

inline void typeInto(PlainView &view, const QString &text)
{
    QTest::sendKeyEvent(QTest::Click, &view, Qt::Key_unknown, text, Qt::NoModifier);
}

// Presses one key chosen by `c` in the view and does the same in the model;
// returns its name.
inline QString pressKey(Bench &b, Model &m, Choices &c, const QStringList &chars)
{
    PlainView &v = b.view;
    const quint32 k = c.below(100);
    const bool shift = c.chance(3);
    const Qt::KeyboardModifiers sm = shift ? Qt::ShiftModifier : Qt::NoModifier;
    if (k < 30) {
        const QString ch = chars[c.below(quint32(chars.size()))];
        if (ch == QLatin1String("\t"))
            click(v, Qt::Key_Tab);
        else
            typeInto(v, ch);
        m.replace(m.selStart(), m.selEnd() - m.selStart(), ch, Merge::Typing);
        return QStringLiteral("type U+%1").arg(QString::number(QString(ch).toUcs4().value(0), 16));
    }
    if (k < 34) {
        click(v, Qt::Key_Return);
        m.replace(m.selStart(), m.selEnd() - m.selStart(), QStringLiteral("\n"), Merge::None);
        return QStringLiteral("Enter");
    }
    if (k < 45) {
        click(v, Qt::Key_Backspace);
        if (m.caret != m.anchor)
            m.replace(m.selStart(), m.selEnd() - m.selStart(), QString(), Merge::None);
        else if (m.caret > 0)
            m.replace(m.prevChar(m.caret), m.caret - m.prevChar(m.caret), QString(), Merge::Backspace);
        return QStringLiteral("Backspace");
    }
    if (k < 48) {
        click(v, Qt::Key_Backspace, Qt::ControlModifier);
        if (m.caret != m.anchor)
            m.replace(m.selStart(), m.selEnd() - m.selStart(), QString(), Merge::None);
        else if (const qint64 from = m.wordBefore(m.caret); from < m.caret)
            m.replace(from, m.caret - from, QString(), Merge::None);
        return QStringLiteral("Ctrl+Backspace");
    }
    if (k < 57) {
        click(v, Qt::Key_Delete);
        if (m.caret != m.anchor)
            m.replace(m.selStart(), m.selEnd() - m.selStart(), QString(), Merge::None);
        else if (m.caret < m.length())
            m.replace(m.caret, m.nextChar(m.caret) - m.caret, QString(), Merge::Delete);
        return QStringLiteral("Delete");
    }
    if (k < 68) {
        const bool right = c.chance(2);
        click(v, right ? Qt::Key_Right : Qt::Key_Left, sm);
        qint64 to;
        if (!shift && m.caret != m.anchor)
            to = right ? m.selEnd() : m.selStart();
        else
            to = right ? m.nextChar(m.caret) : m.prevChar(m.caret);
        m.move(to, shift);
        return QStringLiteral("%1%2").arg(shift ? QStringLiteral("Shift+") : QString(),
                                          right ? QStringLiteral("Right") : QStringLiteral("Left"));
    }
    if (k < 72) {
        // Up and Down go to a place the layout chooses on the line above or
        // below: the model takes it when it is on that line and not inside
        // a character.
        const bool down = c.chance(2);
        const qint64 ls = m.lineStart(m.caret), le = m.lineEnd(m.caret);
        click(v, down ? Qt::Key_Down : Qt::Key_Up, sm);
        qint64 to;
        if (down && le == m.length()) {
            to = m.length();
        } else if (!down && ls == 0) {
            to = 0;
        } else {
            const qint64 target = down ? le + 1 : m.lineStart(ls - 1);
            to = v.caretPosition();
            if (to < target || to > m.lineEnd(target) || m.splitsPair(to))
                to = -1; // reported by the comparison
        }
        m.move(to, shift);
        return QStringLiteral("%1%2").arg(shift ? QStringLiteral("Shift+") : QString(),
                                          down ? QStringLiteral("Down") : QStringLiteral("Up"));
    }
    if (k < 78) {
        const bool end = c.chance(2);
        const bool ctrl = c.chance(4);
        click(v, end ? Qt::Key_End : Qt::Key_Home, sm | (ctrl ? Qt::ControlModifier : Qt::NoModifier));
        qint64 to;
        if (ctrl)
            to = end ? m.length() : 0;
        else
            to = end ? m.lineEnd(m.caret) : m.lineStart(m.caret);
        m.move(to, shift);
        return QStringLiteral("%1%2%3").arg(shift ? QStringLiteral("Shift+") : QString(),
                                            ctrl ? QStringLiteral("Ctrl+") : QString(),
                                            end ? QStringLiteral("End") : QStringLiteral("Home"));
    }
    if (k < 81) {
        click(v, Qt::Key_X, Qt::ControlModifier);
        if (m.caret != m.anchor) {
            m.clipboard = m.textOf(m.selStart(), m.selEnd() - m.selStart());
            m.replace(m.selStart(), m.selEnd() - m.selStart(), QString(), Merge::None);
        }
        return QStringLiteral("Ctrl+X");
    }
    if (k < 84) {
        click(v, Qt::Key_C, Qt::ControlModifier);
        if (m.caret != m.anchor)
            m.clipboard = m.textOf(m.selStart(), m.selEnd() - m.selStart());
        return QStringLiteral("Ctrl+C");
    }
    if (k < 88) {
        click(v, Qt::Key_V, Qt::ControlModifier);
        if (!m.clipboard.isEmpty())
            m.replace(m.selStart(), m.selEnd() - m.selStart(), m.clipboard, Merge::None);
        return QStringLiteral("Ctrl+V");
    }
    if (k < 95) {
        click(v, Qt::Key_Z, Qt::ControlModifier);
        m.undo();
        return QStringLiteral("Ctrl+Z");
    }
    if (k < 98) {
        click(v, Qt::Key_Y, Qt::ControlModifier);
        m.redo();
        return QStringLiteral("Ctrl+Y");
    }
    click(v, Qt::Key_A, Qt::ControlModifier);
    m.place(m.length(), 0);
    return QStringLiteral("Ctrl+A");
}

// Describes a byte string briefly, for a failure's message.
inline QString hexOf(const QByteArray &bytes, qsizetype from = 0)
{
    return (from > 0 ? QStringLiteral("... ") : QString()) + QString::fromLatin1(bytes.mid(from, 48).toHex(' '))
        + (bytes.size() > from + 48 ? QStringLiteral(" ...") : QString());
}

// Where two byte strings first differ, and how.
inline QString differenceOf(const QByteArray &actual, const QByteArray &expected)
{
    qsizetype i = 0;
    while (i < actual.size() && i < expected.size() && actual[i] == expected[i])
        ++i;
    const qsizetype from = qMax<qsizetype>(0, i - 8);
    return QStringLiteral("%1 bytes, first different at %2: %3 against %4 of %5")
        .arg(actual.size())
        .arg(i)
        .arg(hexOf(actual, from), hexOf(expected, from))
        .arg(expected.size());
}

// One whole run; an empty string when everything held, else what went
// wrong and the keys that led there.
inline QString run(Bench &b, Choices &c, int keys)
{
    const File file = makeFile(c);
    load(b.buffer, file, c);
    Model m(file);
    QString log = QStringLiteral("file %1 (%2 bytes):").arg(hexOf(file.bytes)).arg(file.bytes.size());
    auto fail = [&](const QString &what) { return what + QStringLiteral("\n  after ") + log; };
    if (!b.buffer.bytesValid())
        return fail(QStringLiteral("valid file read as invalid"));
    // The clipboard starts with text of every break form.
    const QStringList chars = alphabet(file.format.encoding);
    QString clip;
    for (int i = 0, n = int(c.below(6)); i < n; ++i)
        clip += c.chance(4) ? QStringLiteral("\r\n") : chars[c.below(quint32(chars.size()))];
    QGuiApplication::clipboard()->setText(clip);
    m.clipboard = clip;
    b.view.setCaret(0, 0);
    m.caret = m.anchor = 0;
    QString problem = compare(b, m);
    if (!problem.isEmpty())
        return fail(QStringLiteral("after loading: ") + problem);
    // What a save would write: after every key in a small file, at the
    // end in a big one.
    auto saveProblem = [&]() -> QString {
        const std::optional<QByteArray> expected = m.bytes();
        if (!expected)
            return b.buffer.firstUnencodable(b.buffer.format()) < 0
                ? QStringLiteral("the model cannot encode the text, the buffer says it can")
                : QString();
        const QByteArray saved = b.buffer.bytes(b.buffer.format());
        return saved == *expected ? QString() : QStringLiteral("saved ") + differenceOf(saved, *expected);
    };
    for (int i = 0; i < keys && !c.usedUp(); ++i) {
        log += QLatin1Char(' ') + pressKey(b, m, c, chars);
        problem = compare(b, m);
        if (problem.isEmpty() && m.length() < 4096)
            problem = saveProblem();
        if (!problem.isEmpty())
            return fail(problem);
    }
    problem = saveProblem();
    if (!problem.isEmpty())
        return fail(problem);
    // Everything undone, the file's bytes come back exactly.
    while (m.canUndo()) {
        click(b.view, Qt::Key_Z, Qt::ControlModifier);
        m.undo();
        log += QStringLiteral(" Ctrl+Z");
        problem = compare(b, m);
        if (!problem.isEmpty())
            return fail(problem);
    }
    const QByteArray back = b.buffer.bytes(b.buffer.format());
    if (back != file.bytes)
        return fail(QStringLiteral("all undone, saved ") + differenceOf(back, file.bytes));
    return QString();
}

} // namespace KeyModel
