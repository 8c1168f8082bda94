// The plain-text buffer: edits, undo and redo checked against a plain QString,
// files read whole and in parts, and saves byte for byte.

#include "document/text/PlainText.h"
#include "document/text/TextBuffer.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

using namespace PlainText;

// One replace() call of the edits() test. Position and length count UTF-16 units of the text as
// the buffer keeps it, so a CR LF in the file counts as one. In a list, each position refers to
// the text that the operations before it have left.
struct Op {
    qint64 position = 0;
    qint64 removed = 0;
    QString text;
};
// Makes the list a meta type, which a QTest data column needs to store it and QFETCH to fetch it
// again.
Q_DECLARE_METATYPE(QList<Op>)

namespace {

// Writes the UTF-16 units one by one with no check of surrogates, so a pair comes out as its two
// units and a half alone can be written too. "A" big-endian with a mark gives FE FF 00 41,
// little-endian FF FE 41 00.
QByteArray utf16(const QString &text, bool bigEndian, bool mark = true)
{
    QByteArray bytes;
    if (mark)
        bytes += bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (QChar c : text) {
        const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
        bytes.append(bigEndian ? hi : lo);
        bytes.append(bigEndian ? lo : hi);
    }
    return bytes;
}

// The text may hold only characters that have a byte in the code page; the assertion stops a debug
// build on any other. Breaks go through as they stand, so a caller decides between CR, LF and CR
// LF.
QByteArray cp1251(const QString &text)
{
    QByteArray bytes;
    for (QChar c : text) {
        const int b = windows1251Byte(c.unicode());
        Q_ASSERT(b >= 0);
        bytes.append(char(b));
    }
    return bytes;
}

// Text as the buffer keeps it: every break one '\n'.
QString normalised(QString text)
{
    // CR LF has to go first: were the lone CRs replaced before it, "a\r\nb" would become "a\n\nb"
    // and every later position would be one too high.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QChar(u'\r'), QChar(u'\n'));
    text.replace(QChar(0x2028), QChar(u'\n'));
    text.replace(QChar(0x2029), QChar(u'\n'));
    return text;
}

// An edit of [pos, pos + remove) widened as the buffer widens it, so that
// it parts no surrogate pair; an insertion inside a pair goes before it.
void wholeCharacters(const QString &text, qint64 &pos, qint64 &remove)
{
    // Tells whether position p lies between the halves of a pair. The start and the end of the
    // text are ruled out first, which keeps both p - 1 and p within the string.
    auto parts = [&](qint64 p) {
        return p > 0 && p < text.size() && text[p - 1].isHighSurrogate() && text[p].isLowSurrogate();
    };
    // A start inside a pair moves back by one, and a removal grows by one so that its end stays
    // where it was. In "a😀b" the pair takes positions 1 and 2, so removing 2 units at 2 becomes 3
    // units at 1. An insertion keeps its length of 0 and only moves.
    if (parts(pos)) {
        --pos;
        if (remove > 0)
            ++remove;
    }
    // The end is looked at after the start has settled. Removing 1 unit at 1 in "a😀b" would end at
    // 2, inside the pair, so it becomes 2 units.
    if (remove > 0 && parts(pos + remove))
        ++remove;
}

// The first thing the buffer tells otherwise than the model; empty when none.
// With `lines` every line is looked at, else a few at random.
QString mismatch(const TextBuffer &buffer, const QString &model, bool lines = true, QRandomGenerator *random = nullptr)
{
    // `where` is a character position or a line number, as the check named by `what` has it. The
    // two texts are filled in by one arg() call, so a percent sign and digit inside the first is
    // not taken for the place of the second.
    auto differ = [](const char *what, qint64 where, const QString &got, const QString &want) {
        return QStringLiteral("%1 at %2: got \"%3\", want \"%4\"")
            .arg(QLatin1String(what))
            .arg(where)
            .arg(got.left(80), want.left(80));
    };
    // Length, then text, then the number of lines: each check relies on those before it. Equal
    // texts let the later ones index the model freely, and equal line counts let them use every
    // entry of `starts`.
    if (buffer.length() != model.size())
        return differ("length", 0, QString::number(buffer.length()), QString::number(model.size()));
    const QString text = buffer.text();
    if (text != model) {
        // Finds the first differing character, so that the message begins at the difference and
        // not with up to 80 characters that agree.
        qsizetype i = 0;
        while (i < text.size() && i < model.size() && text[i] == model[i])
            ++i;
        return differ("text", i, text.mid(i), model.mid(i));
    }
    QList<qint64> starts{0};
    for (qsizetype i = 0; i < model.size(); ++i) {
        if (model[i] == u'\n')
            starts.append(i + 1);
    }
    if (buffer.lineCount() != starts.size())
        return differ("lineCount", 0, QString::number(buffer.lineCount()), QString::number(starts.size()));
    auto checkLine = [&](qint64 line) -> QString {
        const qint64 start = starts[line];
        const qint64 end = line + 1 < starts.size() ? starts[line + 1] - 1 : model.size();
        if (buffer.lineStart(line) != start)
            return differ("lineStart", line, QString::number(buffer.lineStart(line)), QString::number(start));
        if (buffer.lineLength(line) != end - start)
            return differ("lineLength", line, QString::number(buffer.lineLength(line)), QString::number(end - start));
        const QString want = model.mid(start, end - start);
        if (buffer.lineText(line) != want)
            return differ("lineText", line, buffer.lineText(line), want);
        // The position of a break still belongs to the line it ends, and the end of the text to
        // the last line. An empty line has start and end at one place.
        if (buffer.lineOf(start) != line || buffer.lineOf(end) != line)
            return differ("lineOf", line, QString::number(buffer.lineOf(end)), QString::number(line));
        return QString();
    };
    auto checkChar = [&](qint64 p) -> QString {
        if (buffer.charAt(p) != model[p])
            return differ("charAt", p, QString(buffer.charAt(p)), QString(model[p]));
        // Within two characters of the end the model gives a shorter piece, so the buffer must cut
        // its own piece short in the same way. The piece may also begin or end between the halves
        // of a pair.
        const QString piece = buffer.text(p, 3);
        if (piece != model.mid(p, 3))
            return differ("text", p, piece, model.mid(p, 3));
        return QString();
    };
    if (lines) {
        for (qint64 line = 0; line < starts.size(); ++line) {
            const QString error = checkLine(line);
            if (!error.isEmpty())
                return error;
        }
        // Every character of a short text, a sample of a long one.
        const qint64 step = qMax<qint64>(1, model.size() / 3000);
        for (qint64 p = 0; p < model.size(); p += step) {
            const QString error = checkChar(p);
            if (!error.isEmpty())
                return error;
        }
    } else {
        // This branch needs `random`, which may be null only when `lines` is true. There is at
        // least one line to pick from, but an empty model has no character, hence the test before
        // checkChar().
        for (int i = 0; i < 4; ++i) {
            QString error = checkLine(random->bounded(qint64(starts.size())));
            if (error.isEmpty() && !model.isEmpty())
                error = checkChar(random->bounded(qint64(model.size())));
            if (!error.isEmpty())
                return error;
        }
    }
    return QString();
}

// A text of `lines` lines of random length, with words of Latin, Cyrillic,
// accented letters and emoji, the breaks random among those of the encoding.
QString randomText(QRandomGenerator &random, int lines, bool unicode)
{
    // The Latin and Cyrillic words and "№" can all be written in Windows-1251; the words of
    // `other` and the two separators among the breaks cannot, and are used only when `unicode` is
    // set.
    static const QStringList latin{QStringLiteral("alpha"), QStringLiteral("b"), QStringLiteral(" "),
                                   QStringLiteral("xyz"), QStringLiteral("\t")};
    static const QStringList cyrillic{QStringLiteral("дом"), QStringLiteral("Ёж"), QStringLiteral("№")};
    static const QStringList other{QStringLiteral("é"), QString::fromUtf8("\xF0\x9F\x98\x80"),
                                   QString::fromUtf8("\xE4\xB8\xAD")};
    const QStringList breaks = unicode
        ? QStringList{QStringLiteral("\n"), QStringLiteral("\r\n"), QStringLiteral("\r"), QString(QChar(0x2028)),
                      QString(QChar(0x2029))}
        : QStringList{QStringLiteral("\n"), QStringLiteral("\r\n"), QStringLiteral("\r")};
    QString text;
    // The result can have fewer than `lines` lines: when a line without words stands between a
    // chosen "\r" and a chosen "\n", the two read as one CR LF. The last line gets no break of its
    // own.
    for (int l = 0; l < lines; ++l) {
        const int words = random.bounded(12);
        for (int w = 0; w < words; ++w) {
            // Without `unicode` the kind is 0 or 1, so `other` is out of reach.
            const int kind = random.bounded(unicode ? 3 : 2);
            const QStringList &pool = kind == 0 ? latin : kind == 1 ? cyrillic : other;
            text += pool[random.bounded(pool.size())];
        }
        if (l + 1 < lines)
            text += breaks[random.bounded(breaks.size())];
    }
    return text;
}

// Encodes a text as a file would hold it, with its breaks unchanged. Windows-1251 has no mark, so
// `bom` is ignored for it, and the text must then meet the condition of cp1251().
QByteArray encodeRaw(const QString &text, Encoding encoding, bool bom)
{
    switch (encoding) {
    case Encoding::Utf8:
        return (bom ? QByteArray("\xEF\xBB\xBF") : QByteArray()) + text.toUtf8();
    case Encoding::Utf16LE:
        return utf16(text, false, bom);
    case Encoding::Utf16BE:
        return utf16(text, true, bom);
    case Encoding::Windows1251:
        break;
    }
    return cp1251(text);
}

// Reads bytes into a buffer in parts of random sizes.
void loadInParts(TextBuffer &buffer, const QByteArray &bytes, const Format &format, QRandomGenerator &random,
                 qsizetype largest)
{
    // The loading protocol: beginBytes() once, appendBytes() for each part in order, complete() at
    // the end. Empty input goes from the first straight to the last with no part between.
    buffer.beginBytes(format);
    qsizetype at = 0;
    while (at < bytes.size()) {
        // A part has 1 to `largest` bytes, or what is left if that is less. The cuts fall
        // anywhere, also inside a character, a CR LF or a mark, and the buffer has to put these
        // together again.
        const qsizetype n = qMin<qsizetype>(bytes.size() - at, 1 + random.bounded(largest));
        buffer.appendBytes(bytes.mid(at, n));
        at += n;
    }
    buffer.complete();
}

} // namespace

// Qt Test runs the private slots in the order of declaration and feeds each test from the slot of
// the same name ending in _data, where there is one. Tests build their own buffers and random
// generators, so none depends on what another left behind. Random tests are seeded with fixed
// numbers or from their data, and check the buffer against a QString changed in step with it.
class TestTextBuffer : public QObject {
    Q_OBJECT

private slots:
    void edits_data();
    void edits();
    void signalsOfAnEdit();
    void runsOfEdits_data();
    void runsOfEdits();
    void runEndsAtASave();
    void randomEditsWithUndo_data();
    void randomEditsWithUndo();
    void roundTrip_data();
    void roundTrip();
    void randomBytesRoundTrip();
    void largeFilesInParts_data();
    void largeFilesInParts();
    void lateFallbackToWindows1251();
    void unencodable();
    void saveInAnotherFormat();
    void readInPieces();
    void utf8CheckAsQtDecoder();
    void findAsIndexOf_data();
    void findAsIndexOf();
};

// Each row is a file, the edits made one after the other, and the bytes a save must then give. The
// expected bytes show two rules at work: breaks read from the file keep their own form, while
// typed ones take the convention of the file's format, here CR LF in all the rows built on `u8`.
void TestTextBuffer::edits_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QList<Op>>("ops");
    QTest::addColumn<QByteArray>("saved"); // empty: not checked

    const QString u8 = QStringLiteral("Первая\r\nвторая\nтретья\rчетвёртая");
    const QByteArray u8file = u8.toUtf8();
    // Line starts in the text: 0, 7, 14, 21.
    QTest::newRow("utf8 split keeps the old break after the second half")
        << u8file << QList<Op>{{10, 0, QStringLiteral("\n")}}
        << QStringLiteral("Первая\r\nвто\r\nрая\nтретья\rчетвёртая").toUtf8();
    // Position 13 is the "\n" after the second line, which starts at 7 and has 6 letters.
    QTest::newRow("utf8 join two lines") << u8file << QList<Op>{{13, 1, QString()}}
                                         << QStringLiteral("Первая\r\nвтораятретья\rчетвёртая").toUtf8();
    // Removes [3, 17), which takes in two breaks of different kinds and leaves "Пер" and "тья".
    // The typed "\n" is saved as CR LF.
    QTest::newRow("utf8 replace across line ends")
        << u8file << QList<Op>{{3, 14, QStringLiteral("X\nY")}} << QStringLiteral("ПерX\r\nYтья\rчетвёртая").toUtf8();
    // The second position counts the two characters put in by the first: 30 + 2 = 32 is the end of
    // the text.
    QTest::newRow("utf8 insert at start and end")
        << u8file << QList<Op>{{0, 0, QStringLiteral("A\n")}, {32, 0, QStringLiteral("\nZ")}}
        << QStringLiteral("A\r\nПервая\r\nвторая\nтретья\rчетвёртая\r\nZ").toUtf8();
    // With no break of the file left in the text, the typed one still takes the format's CR LF,
    // whichever form it was typed in.
    QTest::newRow("utf8 delete everything, then type")
        << u8file << QList<Op>{{0, 30, QString()}, {0, 0, QStringLiteral("x\ry")}} << QByteArray("x\r\ny");
    // The last character goes first, so that its position, 29, needs no adjusting.
    QTest::newRow("utf8 delete the first and last characters")
        << u8file << QList<Op>{{29, 1, QString()}, {0, 1, QString()}}
        << QStringLiteral("ервая\r\nвторая\nтретья\rчетвёрта").toUtf8();
    // An edit between the halves of a pair takes the whole character (an
    // insertion goes before it).
    QTest::newRow("utf8 edits inside an emoji")
        << QStringLiteral("a😀b\nc").toUtf8() << QList<Op>{{2, 0, QStringLiteral("x")}, {1, 1, QString()}}
        << QStringLiteral("a😀b\nc").toUtf8();
    // The removal starts at the second half of the emoji and covers it and "b". Widened, it runs
    // from 1 for 3 units, so that only "a" stays before the line's end.
    QTest::newRow("utf8 removal from inside an emoji")
        << QStringLiteral("a😀b\nc").toUtf8() << QList<Op>{{2, 2, QStringLiteral("-")}}
        << QStringLiteral("a-\nc").toUtf8();
    // The separators read from the file are kept, but a U+2028 that is typed is a break like any
    // other and is saved as "\n".
    QTest::newRow("utf8 separators are breaks")
        << QStringLiteral("a\u2028b\u2029c").toUtf8() << QList<Op>{{2, 1, QStringLiteral("B\u2028")}}
        << QStringLiteral("a\u2028B\n\u2029c").toUtf8();

    // A lone CR brought before a lone LF would read back as one break.
    QTest::newRow("cr meets lf: join") << QByteArray("a\rb\nc") << QList<Op>{{2, 1, QString()}} << QByteArray("a\r\rc");
    // The typed break is saved as CR and comes to stand before the old LF. Were that LF written as
    // it was, the two would read back as one break and a line would be lost, so it is written as
    // CR too.
    QTest::newRow("cr meets lf: typed before lf")
        << QByteArray("x\ry\nz") << QList<Op>{{3, 0, QStringLiteral("\n")}} << QByteArray("x\ry\r\rz");
    // Where the convention is not a lone CR, the LF that meets a CR is written as CR LF: "\r" and
    // "\r\n" read back as two breaks.
    QTest::newRow("cr meets lf: crlf convention")
        << QByteArray("a\r\nb\rc\nd") << QList<Op>{{4, 1, QString()}} << QByteArray("a\r\nb\r\r\nd");
    // The change passes down the text: once the first LF is written as CR, the second follows a CR
    // and has to change as well.
    QTest::newRow("cr meets lf: two lfs")
        << QByteArray("x\ry\n\nz") << QList<Op>{{3, 0, QStringLiteral("\n")}} << QByteArray("x\ry\r\r\rz");
    // The convention here is LF, which cannot stand after the CR, so this break too is saved as CR
    // LF.
    QTest::newRow("cr meets lf: utf16") << utf16(QStringLiteral("a\nb\rc\nd"), false) << QList<Op>{{4, 1, QString()}}
                                        << utf16(QStringLiteral("a\nb\r\r\nd"), false);

    const QString u16 = QStringLiteral("ab\r\ncd\u2028ef\rgh\nij");
    // Line starts: 0, 3, 6, 9, 12.
    for (bool be : {false, true}) {
        const QByteArray file = utf16(u16, be);
        const char *name = be ? "utf16be" : "utf16le";
        // Both byte orders run the same edits, so that breaks are found and written by whole
        // two-byte units. Position 4 lies between "c" and "d".
        QTest::addRow("%s split a line", name) << file << QList<Op>{{4, 0, QStringLiteral("\n")}}
                                               << utf16(QStringLiteral("ab\r\nc\r\nd\u2028ef\rgh\nij"), be);
        // Removes [5, 10): the separator, "ef", the lone CR and "g".
        QTest::addRow("%s join across a separator and CR", name)
            << file << QList<Op>{{5, 5, QStringLiteral("-")}} << utf16(QStringLiteral("ab\r\ncd-h\nij"), be);
        // The text has 14 characters; after "Ω" is put in front, the final "j" is at 14.
        QTest::addRow("%s insert at start, delete at end", name)
            << file << QList<Op>{{0, 0, QStringLiteral("Ω")}, {14, 1, QString()}}
            << utf16(QStringLiteral("Ωab\r\ncd\u2028ef\rgh\ni"), be);
    }

    const QString w = QStringLiteral("Привет\nмир\r\nи\rвсё");
    const QByteArray wfile = cp1251(w);
    // Line starts: 0, 7, 11, 13.
    QTest::newRow("cp1251 split a line") << wfile << QList<Op>{{9, 0, QStringLiteral("\n")}}
                                         << cp1251(QStringLiteral("Привет\nми\nр\r\nи\rвсё"));
    // Removes [2, 12) and leaves the break at 12, the lone CR before the last line. Both "№" and
    // "€" have a byte in Windows-1251.
    QTest::newRow("cp1251 replace across lines")
        << wfile << QList<Op>{{2, 10, QStringLiteral("№\n€")}} << cp1251(QStringLiteral("Пр№\n€\rвсё"));
    // The breaks are removed from last to first, so that the positions of the earlier ones hold.
    QTest::newRow("cp1251 remove every break")
        << wfile << QList<Op>{{12, 1, QString()}, {10, 1, QString()}, {6, 1, QString()}}
        << cp1251(QStringLiteral("Приветмиривсё"));
}

void TestTextBuffer::edits()
{
    QFETCH(QByteArray, file);
    QFETCH(QList<Op>, ops);
    QFETCH(QByteArray, saved);

    const Format format = detect(file);
    TextBuffer buffer;
    buffer.setBytes(file, format);
    QString model = decode(file, format);
    QString error = mismatch(buffer, model);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(buffer.isClean());

    // states[i] is the text before edit i, and the last entry the text after all of them, so
    // undoing edit i must bring back states[i].
    QList<QString> states{model};
    for (const Op &op : ops) {
        // The buffer gets the edit exactly as the row gives it, while the model gets it widened
        // and with its breaks normalised. The comparison thus checks that the buffer does both by
        // itself.
        buffer.replace(op.position, op.removed, op.text);
        qint64 position = op.position, removed = op.removed;
        wholeCharacters(model, position, removed);
        model.replace(position, removed, normalised(op.text));
        states.append(model);
        error = mismatch(buffer, model);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    // Clean goes by the saved state and not by comparing texts: the row that types "x" and removes
    // it ends with the text it began with, and must still count as changed.
    QVERIFY(!buffer.isClean());
    if (!saved.isEmpty())
        QCOMPARE(buffer.bytes(format), saved);

    // Undone, the file comes back byte for byte; redone, the edits do.
    for (qsizetype i = ops.size() - 1; i >= 0; --i) {
        // These edits name no kind of merging, so each is an undo step of its own and the number
        // of undos equals the number of edits.
        QVERIFY(buffer.undo());
        error = mismatch(buffer, states[i]);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    QVERIFY(!buffer.canUndo());
    QVERIFY(buffer.isClean());
    QCOMPARE(buffer.bytes(format), file);
    // redo() gives a false value once nothing is left, which ends the loop.
    while (buffer.redo()) {}
    error = mismatch(buffer, model);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    if (!saved.isEmpty())
        QCOMPARE(buffer.bytes(format), saved);
}

void TestTextBuffer::signalsOfAnEdit()
{
    TextBuffer buffer;
    buffer.setText(QStringLiteral("one\ntwo"), Format{Encoding::Utf8, false, LineBreak::Lf});
    QSignalSpy changes(&buffer, &TextBuffer::contentsChange);
    // Takes "e\nt" out of "one\ntwo" and leaves "onXYZWwo". The signal carries position, length
    // removed and length added: 2, 3, 4.
    buffer.replace(2, 3, QStringLiteral("XYZW"));
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.at(0), (QList<QVariant>{qint64(2), qint64(3), qint64(4)}));

    // A group is one step; its undo reports the whole span it touched.
    buffer.beginUndoGroup();
    buffer.insert(0, QStringLiteral(">"));
    // Groups nest: the inner end must not close the step, and the insertion and the removal are
    // undone together below.
    buffer.beginUndoGroup();
    buffer.remove(8, 1);
    buffer.endUndoGroup();
    buffer.endUndoGroup();
    QCOMPARE(buffer.text(), QStringLiteral(">onXYZWw"));
    // Forgets the signals of the edits, so that the count below is that of the undo alone.
    changes.clear();
    const auto change = buffer.undo();
    QVERIFY(change);
    QCOMPARE(buffer.text(), QStringLiteral("onXYZWwo"));
    QCOMPARE(change->position, 0);
    QCOMPARE(change->removed, 8); // the whole of ">onXYZWw"
    QCOMPARE(change->added, 8);   // the whole of "onXYZWwo"
    // Two edits are undone but one signal is sent, with a span that covers both.
    QCOMPARE(changes.size(), 1);
    const auto back = buffer.undo();
    QVERIFY(back);
    QCOMPARE(buffer.text(), QStringLiteral("one\ntwo"));
    // The undo of the first edit is its mirror image: the 4 characters typed go and the 3 removed
    // come back.
    QCOMPARE(back->position, 2);
    QCOMPARE(back->removed, 4);
    QCOMPARE(back->added, 3);
    QVERIFY(!buffer.undo());
}

// An edit as a key makes it: at, removed, text, and how it may join the run
// before it ('t' typing, 'b' Backspace, 'd' Delete, '-' none, '|' ends the
// run without an edit).
struct RunOp {
    qint64 position;
    qint64 removed;
    QString text;
    char merge;
};
// Needed for the data column of runsOfEdits(), as for the list of Op above.
Q_DECLARE_METATYPE(QList<RunOp>)

void TestTextBuffer::runsOfEdits_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QList<RunOp>>("ops");
    QTest::addColumn<QStringList>("undone"); // the text after each undo
    // Each insertion begins where the one before ended, so all are one step. A typed break does
    // not end the run.
    QTest::addRow("typing") << "hello" << QList<RunOp>{{5, 0, "a", 't'}, {6, 0, "b", 't'}, {7, 0, "\n", 't'}}
                            << QStringList{"hello"};
    QTest::addRow("typing elsewhere") << "hello" << QList<RunOp>{{5, 0, "a", 't'}, {0, 0, "b", 't'}}
                                      << QStringList{"helloa", "hello"};
    // Typing over a selection removes "ell" and inserts "a" in one edit, and this edit can open a
    // run: "b", typed right after it at 2, joins.
    QTest::addRow("typing over a selection") << "hello" << QList<RunOp>{{1, 3, "a", 't'}, {2, 0, "b", 't'}}
                                             << QStringList{"hello"};
    // "b" goes exactly where the run would go on; only the closing keeps the two apart. The
    // position and length of a '|' entry are not used.
    QTest::addRow("a closed run") << "hello" << QList<RunOp>{{5, 0, "a", 't'}, {0, 0, "", '|'}, {6, 0, "b", 't'}}
                                  << QStringList{"helloa", "hello"};
    // An edit of no kind neither joins the run before it nor is joined by the typing after it, so
    // there are three steps.
    QTest::addRow("an edit of no kind") << "hello" << QList<RunOp>{{5, 0, "a", 't'}, {6, 0, "b", '-'}, {7, 0, "c", 't'}}
                                        << QStringList{"helloab", "helloa", "hello"};
    // Backspaces join when each removal ends where the last one began: [4, 5), then [3, 4), then
    // [2, 3).
    QTest::addRow("Backspaces") << "hello" << QList<RunOp>{{4, 1, "", 'b'}, {3, 1, "", 'b'}, {2, 1, "", 'b'}}
                                << QStringList{"hello"};
    // Deletes join when they stay at one position, as the following text moves up to it. A removal
    // of more than one character may join too.
    QTest::addRow("Deletes") << "hello" << QList<RunOp>{{1, 1, "", 'd'}, {1, 1, "", 'd'}, {1, 2, "", 'd'}}
                             << QStringList{"hello"};
    // The positions would fit, but the kinds differ, and a run holds one kind only.
    QTest::addRow("Delete after Backspace") << "hello" << QList<RunOp>{{2, 1, "", 'b'}, {2, 1, "", 'd'}}
                                            << QStringList{"helo", "hello"};
    QTest::addRow("Backspace after Delete") << "hello" << QList<RunOp>{{2, 1, "", 'd'}, {1, 1, "", 'b'}}
                                            << QStringList{"helo", "hello"};
    // The second removal covers [1, 2) while the first began at 4, so the kind agrees but the
    // places do not meet.
    QTest::addRow("Backspace not adjacent") << "hello" << QList<RunOp>{{4, 1, "", 'b'}, {1, 1, "", 'b'}}
                                            << QStringList{"hell", "hello"};
    // Typing at the very place where a Backspace left the cursor still begins a step of its own.
    QTest::addRow("typing after Backspace") << "hello" << QList<RunOp>{{4, 1, "", 'b'}, {4, 0, "x", 't'}}
                                            << QStringList{"hell", "hello"};
}

void TestTextBuffer::runsOfEdits()
{
    QFETCH(QString, start);
    QFETCH(QList<RunOp>, ops);
    QFETCH(QStringList, undone);
    // The text as a file read in parts, so that the runs take pieces of the
    // file's bytes too.
    const QByteArray file = start.toUtf8();
    // The starting texts have no break to take a convention from, so CR LF is set here; the "\n"
    // typed in the first row is saved that way.
    const Format format{Encoding::Utf8, false, LineBreak::CrLf};
    TextBuffer buffer;
    buffer.beginBytes(format);
    for (const char c : file)
        buffer.appendBytes(QByteArray(1, c));
    buffer.complete();
    QString model = start;
    for (const RunOp &op : ops) {
        if (op.merge == '|') {
            buffer.closeUndoStep();
            continue;
        }
        // Any letter other than 't', 'b' and 'd' gives None; '|' has been dealt with before this
        // point.
        const TextBuffer::Merge merge = op.merge == 't' ? TextBuffer::Merge::Typing
            : op.merge == 'b'                           ? TextBuffer::Merge::Backspace
            : op.merge == 'd'                           ? TextBuffer::Merge::Delete
                                                        : TextBuffer::Merge::None;
        buffer.replace(op.position, op.removed, op.text, merge);
        // The operations use only "\n" and no surrogate pairs, so the model takes them without
        // widening or normalising.
        model.replace(op.position, op.removed, op.text);
        QCOMPARE(buffer.text(), model);
    }
    // Kept so that the redo below can be checked for the bytes as well as for the text.
    const QByteArray edited = buffer.bytes(format);
    for (const QString &text : undone) {
        QVERIFY(buffer.undo());
        QCOMPARE(buffer.text(), text);
    }
    // The rows list every undo step. If the buffer split a run further than the row says, a step
    // would be left over here.
    QVERIFY(!buffer.canUndo());
    QCOMPARE(buffer.bytes(format), file);
    while (buffer.canRedo())
        QVERIFY(buffer.redo());
    QCOMPARE(buffer.text(), model);
    QCOMPARE(buffer.bytes(format), edited);
}

// A saved state stays what was saved: typing on after a save is a step of
// its own, and undoing it makes the text clean again.
void TestTextBuffer::runEndsAtASave()
{
    TextBuffer buffer;
    buffer.setText(QStringLiteral("hello"), Format{Encoding::Utf8, false, LineBreak::Lf});
    buffer.insert(5, QStringLiteral("a"), TextBuffer::Merge::Typing);
    buffer.markClean();
    // By place and kind this "b" would join the "a" before it. Had it done so, one undo would go
    // past the saved text to "hello".
    buffer.insert(6, QStringLiteral("b"), TextBuffer::Merge::Typing);
    QVERIFY(!buffer.isClean());
    QVERIFY(buffer.undo());
    QCOMPARE(buffer.text(), QStringLiteral("helloa"));
    QVERIFY(buffer.isClean());
    // An undo group ends a run too.
    buffer.insert(6, QStringLiteral("c"), TextBuffer::Merge::Typing);
    buffer.beginUndoGroup();
    buffer.endUndoGroup();
    buffer.insert(7, QStringLiteral("d"), TextBuffer::Merge::Typing);
    // The empty group makes no step but closes the run, so only "d" is undone and "c" stays.
    QVERIFY(buffer.undo());
    QCOMPARE(buffer.text(), QStringLiteral("helloac"));
}

void TestTextBuffer::randomEditsWithUndo_data()
{
    // The encoding travels as an int and is cast back in the test. The UTF-16 rows carry a mark,
    // and the test requires detect() to find the same encoding again.
    QTest::addColumn<int>("encoding");
    QTest::addColumn<bool>("bom");
    QTest::newRow("utf8") << int(Encoding::Utf8) << false;
    QTest::newRow("utf16le") << int(Encoding::Utf16LE) << true;
    QTest::newRow("utf16be") << int(Encoding::Utf16BE) << true;
    QTest::newRow("cp1251") << int(Encoding::Windows1251) << false;
}

void TestTextBuffer::randomEditsWithUndo()
{
    QFETCH(int, encoding);
    QFETCH(bool, bom);
    const Encoding enc = Encoding(encoding);
    const bool unicode = enc != Encoding::Windows1251;
    QRandomGenerator random(20261216u + encoding);

    // Several chunks of the file's bytes, so that edits meet chunk ends.
    const QByteArray file = encodeRaw(randomText(random, 6000, unicode), enc, bom);
    const Format format = detect(file);
    QCOMPARE(format.encoding, enc);
    TextBuffer buffer;
    buffer.setBytes(file, format);
    QString model = decode(file, format);

    // Holds what is needed to go both ways: undo puts `removed` in place of `added`, redo the
    // reverse. The position is the one at the time of the edit, so the edits of a step must be
    // undone last to first and redone first to last.
    struct ModelEdit {
        qint64 position;
        QString removed;
        QString added;
    };
    // The model's own history: the first `applied` steps are in the text, and those after them can
    // be redone. `clean` is the number of steps applied at the last save, or -1 when no undo or
    // redo can lead back to it.
    std::vector<std::vector<ModelEdit>> steps;
    qsizetype applied = 0, clean = 0;

    const QStringList pool = unicode
        ? QStringList{QStringLiteral("a"),    QStringLiteral("\n"),   QStringLiteral("\r\n"),
                      QStringLiteral("\r"),   QStringLiteral("ж"),    QString::fromUtf8("\xF0\x9F\x98\x80"),
                      QString(QChar(0x2029)), QStringLiteral("word ")}
        : QStringList{QStringLiteral("a"),  QStringLiteral("\n"), QStringLiteral("\r\n"),
                      QStringLiteral("\r"), QStringLiteral("ж"),  QStringLiteral("word ")};
    // Makes one random edit in both the buffer and the model and returns it for the history. The
    // caller adds it as a step, alone or with others of a group.
    auto randomEdit = [&]() {
        const qint64 pos = random.bounded(model.size() + 1);
        // One edit in four removes up to 299 characters, enough to span many lines; the others
        // remove 0 to 2. The next line keeps the removal within the text.
        qint64 remove = random.bounded(4) == 0 ? random.bounded(300) : random.bounded(3);
        remove = qMin(remove, model.size() - pos);
        QString text;
        const int n = random.bounded(3) == 0 ? 0 : random.bounded(6);
        for (int i = 0; i < n; ++i)
            text += pool[random.bounded(pool.size())];
        // An edit that removes and inserts nothing would be entered as a step of the model though
        // it changes nothing, so it gets a letter to insert.
        if (remove == 0 && text.isEmpty())
            text = QStringLiteral("q");
        buffer.replace(pos, remove, text);
        qint64 at = pos;
        wholeCharacters(model, at, remove);
        // The removed text is read from the model before the model changes, and after the range
        // has been widened, so that undo puts back whole characters.
        ModelEdit e{at, model.mid(at, remove), normalised(text)};
        model.replace(at, remove, e.added);
        return e;
    };
    auto newStep = [&](std::vector<ModelEdit> edits) {
        // A saved state that lies among the steps to redo is lost when a new edit drops them.
        // Saved at 5, undone to 3, then edited: step 5 may come again, but with another text.
        if (clean > applied)
            clean = -1;
        steps.resize(applied);
        steps.push_back(std::move(edits));
        ++applied;
    };

    for (int action = 0; action < 4000; ++action) {
        // Of 100 actions about 55 are single edits, 4 replace many places, 3 are groups, 18 undo,
        // 12 redo, 4 mark the text clean and 4 save it. With more undos than redos, new edits
        // often come after an undo and drop steps.
        const int kind = random.bounded(100);
        const QString before = model;
        if (kind < 55) {
            newStep({randomEdit()});
        } else if (kind < 59) {
            // Several places replaced in one pass (a Replace All), each its
            // own step, as if replaced one after the other.
            const int n = 1 + random.bounded(6);
            std::vector<qint64> cuts;
            for (int i = 0; i < 2 * n; ++i)
                cuts.push_back(random.bounded(model.size() + 1));
            // Sorted, the cuts pair up into ranges that are in order and do not overlap, though
            // they may touch or be empty. Each is then limited to 40 characters.
            std::sort(cuts.begin(), cuts.end());
            std::vector<std::pair<qint64, qint64>> ranges, whole;
            for (int i = 0; i < n; ++i)
                ranges.emplace_back(cuts[2 * i], qMin<qint64>(cuts[2 * i + 1] - cuts[2 * i], 40));
            // Widened to whole characters; ranges that then meet are joined.
            for (auto [start, length] : ranges) {
                wholeCharacters(model, start, length);
                // Two ranges can overlap only through widening: one ends and the next starts
                // inside the same pair, so the first grows past it and the second moves before it.
                // Ranges that merely touch stay apart.
                if (!whole.empty() && start < whole.back().first + whole.back().second) {
                    whole.back().second =
                        qMax(whole.back().first + whole.back().second, start + length) - whole.back().first;
                    continue;
                }
                whole.emplace_back(start, length);
            }
            QString text;
            for (int i = random.bounded(3); i > 0; --i)
                text += pool[random.bounded(pool.size())];
            const QString added = normalised(text);
            // The ranges are positions in the text before the pass, while the model is changed as
            // it goes. `delta` is the shift so far: 2 characters replaced by 5 move all that
            // follows by 3.
            qint64 delta = 0;
            for (const auto &[start, length] : whole) {
                // An empty range with nothing to insert changes nothing and must not count as a
                // step.
                if (length == 0 && added.isEmpty())
                    continue;
                ModelEdit e{start + delta, model.mid(start + delta, length), added};
                model.replace(start + delta, length, added);
                newStep({e});
                delta += added.size() - length;
            }
            // The buffer gets the ranges as they were cut, neither widened nor joined, and the
            // text with its breaks as typed; it has to arrive at the same steps by itself.
            buffer.replaceEach(ranges, text);
        } else if (kind < 62) {
            buffer.beginUndoGroup();
            std::vector<ModelEdit> edits;
            const int n = 2 + random.bounded(3);
            for (int i = 0; i < n; ++i)
                edits.push_back(randomEdit());
            // The group is closed before the step is entered: however many edits it holds, one
            // undo takes them all back.
            buffer.endUndoGroup();
            newStep(std::move(edits));
        } else if (kind < 80) {
            const auto change = buffer.undo();
            QCOMPARE(bool(change), applied > 0);
            if (applied > 0) {
                const auto &edits = steps[--applied];
                // From last to first, because each position holds only for the text that the later
                // edits of the step have not yet changed.
                for (auto e = edits.rbegin(); e != edits.rend(); ++e)
                    model.replace(e->position, e->added.size(), e->removed);
            }
            if (change) {
                // The change covers everything that differs.
                QCOMPARE(before.left(change->position), model.left(change->position));
                // The text before the span and after it must be the same on both sides, and the
                // lengths outside it must agree. A span that is too small fails here; one that is
                // too large is allowed.
                QCOMPARE(before.size() - change->removed, model.size() - change->added);
                QCOMPARE(before.mid(change->position + change->removed), model.mid(change->position + change->added));
            }
        } else if (kind < 92) {
            const auto change = buffer.redo();
            QCOMPARE(bool(change), applied < qsizetype(steps.size()));
            if (applied < qsizetype(steps.size())) {
                // Forward, in the order the edits were made, the counterpart of the undo above.
                for (const ModelEdit &e : steps[applied++])
                    model.replace(e.position, e.removed.size(), e.added);
            }
            if (change) {
                QCOMPARE(before.left(change->position), model.left(change->position));
                QCOMPARE(before.mid(change->position + change->removed), model.mid(change->position + change->added));
            }
        } else if (kind < 96) {
            buffer.markClean();
            clean = applied;
        } else {
            // What is saved reads back as the text, unless a character
            // cannot be written (halves of a pair parted).
            const qint64 bad = buffer.firstUnencodable(format);
            const QByteArray saved = buffer.bytes(format);
            if (bad < 0) {
                // Text is compared, not bytes: the buffer may write a break in another form to
                // keep a CR and an LF apart, as long as the same lines are read back.
                const QString back = decode(saved, format);
                qsizetype i = 0;
                while (i < back.size() && i < model.size() && back[i] == model[i])
                    ++i;
                QVERIFY2(back == model,
                         qPrintable(QStringLiteral("at %1: \"%2\" for \"%3\"")
                                        .arg(i)
                                        .arg(back.mid(i - 5, 10), model.mid(i - 5, 10))));
            } else {
                // A save that meets a character it cannot write gives no bytes at all, not a part
                // of the file.
                QVERIFY(saved.isEmpty());
                QVERIFY(model[bad].isSurrogate());
            }
        }
        // With `clean` at -1 this is false for every number of steps, so the buffer must not take
        // a changed text for the saved one.
        QCOMPARE(buffer.isClean(), clean == applied);
        QCOMPARE(buffer.canUndo(), applied > 0);
        // The full comparison is slow on a text of this size, so it is made at every 500th action,
        // 8 times in all. The others compare the length, the whole text and the line count, and
        // then a few lines and characters at random.
        const QString error = mismatch(buffer, model, action % 500 == 499, &random);
        QVERIFY2(error.isEmpty(), qPrintable(QStringLiteral("action %1: %2").arg(action).arg(error)));
        const QString inside = buffer.checkInvariants();
        QVERIFY2(inside.isEmpty(), qPrintable(QStringLiteral("action %1: %2").arg(action).arg(inside)));
    }

    // Everything undone gives the file back byte for byte.
    while (buffer.undo()) {}
    QCOMPARE(buffer.bytes(format), file);
    QCOMPARE(buffer.text(), decode(file, format));
}

void TestTextBuffer::roundTrip_data()
{
    QTest::addColumn<QByteArray>("bytes");

    // Every noncharacter of the Basic Multilingual Plane, in every Unicode form.
    QList<char16_t> nonCharacters;
    // The 32 characters U+FDD0 to U+FDEF, then the last two of the plane. The latter are added by
    // hand, as a char16_t counter that runs up to 0xFFFF would wrap to 0 and the loop would not
    // end.
    for (char16_t c = 0xFDD0; c <= 0xFDEF; ++c)
        nonCharacters.append(c);
    nonCharacters << 0xFFFE << 0xFFFF;
    for (char16_t c : nonCharacters) {
        // The character stands once before a break and once at the very end. The "a" keeps U+FFFE,
        // whose UTF-16 bytes are those of a mark in the other byte order, away from the start of
        // the text.
        const QString text = QStringLiteral("a") + QChar(c) + QStringLiteral("\r\n") + QChar(c);
        QTest::addRow("U+%04X utf8", c) << text.toUtf8();
        QTest::addRow("U+%04X utf8 marked", c) << QByteArray("\xEF\xBB\xBF") + text.toUtf8();
        QTest::addRow("U+%04X utf16le", c) << utf16(text, false);
        QTest::addRow("U+%04X utf16be", c) << utf16(text, true);
    }

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("only a mark") << QByteArray("\xEF\xBB\xBF");
    QTest::newRow("two marks") << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBFx");
    // The end of this text, "\r\r\n\n\r", is four breaks: CR, CR LF, LF, CR.
    QTest::newRow("mixed breaks utf8") << QStringLiteral("a\r\nb\nc\rd\u2028e\u2029f\r\r\n\n\r").toUtf8();
    QTest::newRow("mixed breaks utf16le") << utf16(QStringLiteral("\r\r\na\u2029\n\r"), false);
    QTest::newRow("mixed breaks cp1251") << cp1251(QStringLiteral("я\r\rб\n\r\nв"));
    // 0x98 is the one byte to which Windows-1251 assigns no character; it must come back as it was
    // all the same.
    QTest::newRow("0x98 in cp1251") << QByteArray("\x98\xC0\r\n\x98");
    QTest::newRow("invalid utf8") << QByteArray("abc\xC3\x28 \xFF\xFE\r\n");
    // The literal is in two parts because a hex escape takes all the hex digits that follow, and
    // "abc" would be read as part of the last byte. The text ends in a sequence of three bytes cut
    // after two.
    QTest::newRow("marked, then invalid utf8") << QByteArray("\xEF\xBB\xBF"
                                                             "abc\xE2\x82");
    // The length is given since the bytes hold a zero: FF FE, "a" with its 00, and a "b" without
    // its second byte, 5 in all.
    QTest::newRow("odd-length utf16") << QByteArray("\xFF\xFE"
                                                    "a\0b",
                                                    5);
    QTest::newRow("unpaired surrogate utf16") << utf16(QString(QChar(0xD800)) + QStringLiteral("x"), false);

    // Breaks, characters and pairs where the chunks of 64 KiB are cut.
    for (int shift = -3; shift <= 3; ++shift) {
        // The run is 65533 to 65539 bytes long, so that what follows starts before, at and after
        // 65536. With a shift of -1 the CR is the last byte before that limit and the LF the first
        // after it.
        const QByteArray run(65536 + shift, 'a');
        QTest::addRow("lone CR at a chunk end %d", shift) << run + "\rb\nc";
        QTest::addRow("CR LF at a chunk end %d", shift) << run + "\r\nb";
        QTest::addRow("emoji at a chunk end %d", shift) << run
                + "\xF0\x9F\x98\x80"
                  "b";
        QTest::addRow("separator at a chunk end %d", shift) << run
                + "\xE2\x80\xA8"
                  "b";
        QTest::addRow("cp1251 at a chunk end %d", shift) << run + "\xC0\r\n\xFF";
        // Here a unit takes two bytes, so 32768 of them make 64 KiB. The shifts put the limit
        // inside the pair whether or not the two bytes of the mark are counted: at -2 with them,
        // at -1 without.
        const QString units(32768 + shift, QChar(u'b'));
        QTest::addRow("utf16 pair at a chunk end %d", shift)
            << utf16(units + QString::fromUtf8("\xF0\x9F\x98\x80") + QStringLiteral("\r\n"), false);
        QTest::addRow("utf16 CR LF at a chunk end %d", shift) << utf16(units + QStringLiteral("\r\nx\r"), true);
    }
}

void TestTextBuffer::roundTrip()
{
    QFETCH(QByteArray, bytes);
    // The encoding is whatever detect() settles on; the rows do not name it. The test asks only
    // that the buffer agrees with decode() and gives the bytes back.
    const Format format = detect(bytes);
    const QString text = decode(bytes, format);

    TextBuffer whole;
    whole.setBytes(bytes, format);
    QCOMPARE(whole.bytes(format), bytes);
    QCOMPARE(whole.text(), text);
    QCOMPARE(whole.lineCount(), text.count(u'\n') + 1);
    QCOMPARE(whole.bytesValid(), true);
    QCOMPARE(whole.firstUnencodable(format), -1);

    QRandomGenerator random(qHash(bytes));
    // From single bytes, where every sequence and CR LF is cut, to parts that can be longer than a
    // chunk of 64 KiB.
    for (qsizetype largest : {1, 3, 7, 1000, 70000}) {
        TextBuffer parts;
        loadInParts(parts, bytes, format, random, largest);
        QCOMPARE(parts.bytes(format), bytes);
        QCOMPARE(parts.text(), text);
        QCOMPARE(parts.lineCount(), whole.lineCount());
        // The check line by line is made for one part size only, as the text and the line count
        // have been compared for all of them.
        if (largest == 70000 && bytes.size() < 70000) {
            const QString error = mismatch(parts, text);
            QVERIFY2(error.isEmpty(), qPrintable(error));
        }
    }
}

void TestTextBuffer::randomBytesRoundTrip()
{
    // Short strings of bytes likely to meet the edge cases: breaks, marks,
    // sequences whole and cut, stray bytes.
    static const QList<QByteArray> tokens{"a",
                                          "\r",
                                          "\n",
                                          "\r\n",
                                          "\xE2\x80\xA8",
                                          "\xE2\x80\xA9",
                                          "\xD0\xB6",
                                          "\xF0\x9F\x98\x80",
                                          QByteArray("\0", 1),
                                          "\xFF",
                                          "\xFE",
                                          "\xEF\xBB\xBF",
                                          "\xEF\xB7\x90",
                                          "\x98",
                                          "\xC0",
                                          "\xE2",
                                          "\x80",
                                          "\xD8",
                                          "\xDC",
                                          "\x0D\x00",
                                          "\x0A\x00"};
    QRandomGenerator random(42);
    for (int i = 0; i < 4000; ++i) {
        QByteArray bytes;
        // Up to 13 tokens in a row, and at times none, so that empty input is met too.
        const int n = random.bounded(14);
        for (int t = 0; t < n; ++t)
            bytes += tokens[random.bounded(tokens.size())];
        const Format format = detect(bytes);
        const QString text = decode(bytes, format);
        TextBuffer buffer;
        buffer.setBytes(bytes, format);
        // On failure the bytes are printed in hex, since many of them have no readable form.
        QVERIFY2(buffer.bytes(format) == bytes, bytes.toHex(' ').constData());
        QVERIFY2(buffer.text() == text, bytes.toHex(' ').constData());
        // Loads into the buffer that already holds the same bytes, so beginBytes() must drop the
        // old content; if it did not, all would be there twice.
        loadInParts(buffer, bytes, format, random, 1 + random.bounded(5));
        QVERIFY2(buffer.bytes(format) == bytes, bytes.toHex(' ').constData());
        QVERIFY2(buffer.text() == text, bytes.toHex(' ').constData());
        QVERIFY2(buffer.lineCount() == text.count(u'\n') + 1, bytes.toHex(' ').constData());
    }
}

void TestTextBuffer::largeFilesInParts_data()
{
    QTest::addColumn<int>("encoding");
    QTest::newRow("utf8") << int(Encoding::Utf8);
    QTest::newRow("utf16le") << int(Encoding::Utf16LE);
    QTest::newRow("utf16be") << int(Encoding::Utf16BE);
    QTest::newRow("cp1251") << int(Encoding::Windows1251);
}

void TestTextBuffer::largeFilesInParts()
{
    QFETCH(int, encoding);
    const Encoding enc = Encoding(encoding);
    QRandomGenerator random(7u + encoding);
    for (int round = 0; round < 3; ++round) {
        // Only UTF-16 gets a mark here; the other two have to be recognised from the bytes alone.
        const QByteArray bytes = encodeRaw(randomText(random, 20000, enc != Encoding::Windows1251), enc,
                                           enc != Encoding::Utf8 && enc != Encoding::Windows1251);
        const Format format = detect(bytes);
        QCOMPARE(format.encoding, enc);
        TextBuffer whole;
        whole.setBytes(bytes, format);
        TextBuffer parts;
        // The largest part grows from round to round: 1024, 8192 and 65536 bytes.
        loadInParts(parts, bytes, format, random, 1 << (10 + 3 * round));
        const QString text = decode(bytes, format);
        QString error = mismatch(whole, text, false, &random);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Every line is checked in the first round only, where the parts are smallest and the cuts
        // most frequent.
        error = mismatch(parts, text, round == 0, &random);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(parts.bytes(format), bytes);
        QCOMPARE(whole.bytes(format), bytes);
    }
}

void TestTextBuffer::lateFallbackToWindows1251()
{
    // Valid UTF-8 for a long while, then a byte that is not: the text read so
    // far is read again as Windows-1251.
    QByteArray bytes = QStringLiteral("строка\r\n").toUtf8().repeated(30000);
    // The bytes C0 and C1 occur nowhere in valid UTF-8. They stand at 420000, after 30000 lines of
    // 14 bytes, far beyond the 1000 bytes from which the first format is taken.
    bytes += "\xC0\xC1\r\n";
    bytes += QByteArray("tail\n").repeated(1000);
    const Format utf8 = detect(bytes.first(1000));
    QCOMPARE(utf8.encoding, Encoding::Utf8);
    const Format format = detect(bytes);
    QCOMPARE(format.encoding, Encoding::Windows1251);

    TextBuffer buffer;
    QSignalSpy resets(&buffer, &TextBuffer::reset);
    buffer.beginBytes(utf8);
    QByteArray rest = bytes;
    bool fellBack = false;
    while (!rest.isEmpty()) {
        // Parts of 100000 bytes put the invalid ones in the fifth, when four have already been
        // read as UTF-8 and can be shown.
        buffer.appendBytes(rest.first(qMin<qsizetype>(rest.size(), 100000)));
        rest = rest.mid(100000);
        QCOMPARE(buffer.text(0, 6), decode(bytes.first(12), fellBack ? format : utf8).left(6));
        // The buffer only reports bytes that do not fit; the caller decides to read them anew.
        // This has to happen while no edit has been made, as the end of the test shows.
        if (!buffer.bytesValid()) {
            QVERIFY(buffer.reinterpret(format));
            fellBack = true;
        }
    }
    buffer.complete();
    QVERIFY(fellBack);
    QVERIFY(buffer.bytesValid());
    QCOMPARE(buffer.text(), decode(bytes, format));
    // 30000 lines of the first kind, one with the two odd bytes, 1000 of "tail", and the empty one
    // after the last break.
    QCOMPARE(buffer.lineCount(), 31002);
    QCOMPARE(buffer.bytes(format), bytes);
    // Five parts were appended, but only two resets are sent for the whole load with its change of
    // encoding.
    QCOMPARE(resets.size(), 2);

    // Not once an edit was made.
    buffer.insert(0, QStringLiteral("x"));
    // Edits are positions in the text as it was decoded, so another decoding would put them in the
    // wrong places. The refusal must leave the text as it is, which the next line checks.
    QVERIFY(!buffer.reinterpret(utf8));
    QCOMPARE(buffer.text(0, 3), QStringLiteral("x") + decode(bytes.first(2), format));
}

void TestTextBuffer::unencodable()
{
    const QByteArray file = cp1251(QStringLiteral("abc\r\nдом"));
    const Format format = detect(file);
    QCOMPARE(format.encoding, Encoding::Windows1251);
    TextBuffer buffer;
    buffer.setBytes(file, format);
    const Format utf8 = Format{Encoding::Utf8, false, LineBreak::CrLf};
    QCOMPARE(buffer.firstUnencodable(format), -1);

    // "€" has a byte in Windows-1251, so the text can still be written.
    buffer.insert(5, QStringLiteral("€"));
    QCOMPARE(buffer.firstUnencodable(format), -1);
    buffer.insert(7, QStringLiteral("中"));
    buffer.insert(1, QString::fromUtf8("\xF0\x9F\x98\x80"));
    // The lowest position counts, not the order of typing: the emoji at 1 comes before "中", now at
    // 9. Once the emoji is undone, "中" is reported, at 7.
    QCOMPARE(buffer.firstUnencodable(format), 1);
    QCOMPARE(buffer.firstUnencodable(utf8), -1);
    QBuffer device;
    device.open(QIODevice::WriteOnly);
    // write() fails as a whole, and bytes() tells the same by an empty result.
    QVERIFY(!buffer.write(device, format));
    QVERIFY(buffer.bytes(format).isEmpty());
    QCOMPARE(buffer.bytes(utf8), QStringLiteral("a😀bc\r\nд€о中м").toUtf8());
    buffer.undo();
    QCOMPARE(buffer.firstUnencodable(format), 7);

    // A pair typed in halves is one character; a half alone is not.
    TextBuffer halves;
    halves.setText(QStringLiteral("xy"), utf8);
    halves.insert(1, QString(QChar(0xD83D)));
    // The first half stands alone at 1 and has no UTF-8 form until the second is typed after it.
    QCOMPARE(halves.firstUnencodable(utf8), 1);
    halves.insert(2, QString(QChar(0xDE00)));
    QCOMPARE(halves.firstUnencodable(utf8), -1);
    // The halves came in two edits but must be written as one sequence of four bytes.
    QCOMPARE(halves.bytes(utf8), QByteArray("x\xF0\x9F\x98\x80y"));
    halves.insert(3, QStringLiteral("z"));
    QCOMPARE(halves.firstUnencodable(utf8), -1);
    // Text typed between the halves goes before the character.
    halves.insert(2, QStringLiteral("z"));
    QCOMPARE(halves.text(), QStringLiteral("xz") + QString::fromUtf8("\xF0\x9F\x98\x80") + QStringLiteral("zy"));
    QCOMPARE(halves.firstUnencodable(utf8), -1);
    QCOMPARE(halves.bytes(utf8), QByteArray("xz\xF0\x9F\x98\x80zy"));

    // The same for a character read from a UTF-8 file: it is never parted.
    TextBuffer parted;
    // The literal is split before "b", which would otherwise be read as one more hex digit of the
    // last byte.
    const QByteArray emoji("a\xF0\x9F\x98\x80"
                           "b");
    parted.setBytes(emoji, detect(emoji));
    parted.insert(2, QStringLiteral("-"));
    QCOMPARE(parted.text(), QStringLiteral("a-") + QString::fromUtf8("\xF0\x9F\x98\x80") + QStringLiteral("b"));
    QCOMPARE(parted.firstUnencodable(detect(emoji)), -1);
    // The insertion is gone, and the character is again written with the four bytes it was read
    // from.
    parted.undo();
    QCOMPARE(parted.firstUnencodable(detect(emoji)), -1);
    QCOMPARE(parted.bytes(detect(emoji)), emoji);
}

void TestTextBuffer::saveInAnotherFormat()
{
    const QByteArray file = QStringLiteral("Дом\r\nсад\nлес\rполе\u2028луг").toUtf8();
    const Format format = detect(file);
    TextBuffer buffer;
    buffer.setBytes(file, format);
    buffer.insert(3, QStringLiteral("\nx"));

    // Every character decoded and encoded again; the lines read keep their
    // breaks, the typed one takes the convention of the new format.
    const Format cp = Format{Encoding::Windows1251, false, LineBreak::Lf};
    // U+2028 has no byte in Windows-1251, so this break is written as the "\n" of the format,
    // while the CR LF and the lone CR are kept.
    QCOMPARE(buffer.bytes(cp), cp1251(QStringLiteral("Дом\nx\r\nсад\nлес\rполе\nлуг")));
    const Format le = Format{Encoding::Utf16LE, true, LineBreak::CrLf};
    // UTF-16 can hold the separator, so it stays; only the typed break becomes CR LF.
    QCOMPARE(buffer.bytes(le), utf16(QStringLiteral("Дом\r\nx\r\nсад\nлес\rполе\u2028луг"), false));
    QBuffer device;
    device.open(QIODevice::WriteOnly);
    QVERIFY(buffer.write(device, le));
    // write() and bytes() must give the same file for the same format.
    QCOMPARE(device.data(), buffer.bytes(le));
    // setFormat changes what is written, not what was read.
    buffer.setFormat(le);
    QCOMPARE(buffer.format(), le);
    buffer.undo();
    QCOMPARE(buffer.bytes(format), file);
}

void TestTextBuffer::readInPieces()
{
    QRandomGenerator random(99);
    const QByteArray file = randomText(random, 5000, true).toUtf8();
    TextBuffer buffer;
    buffer.setBytes(file, detect(file));
    buffer.insert(1000, QString::fromUtf8("\xF0\x9F\x98\x80"));
    // 1001 is the place after the first half of the emoji just put in at 1000, so the two
    // characters go before it.
    buffer.insert(1001, QStringLiteral("<>"));
    const QString text = buffer.text();
    for (qint64 chunk : {1, 2, 5, 4096, 1 << 20}) {
        for (qint64 from : {qint64(0), qint64(999), qint64(1001), text.size() / 2}) {
            QString forward;
            qint64 expected = from;
            buffer.read(from, chunk, [&](qint64 at, QStringView piece) {
                // Pieces must follow each other without a gap, and none may be empty. With a chunk
                // of 1 a piece may still have 2 units, since a pair is handed over whole.
                // Returning false ends the reading, so the text comes out short and the comparison
                // below fails.
                if (at != expected || piece.isEmpty() || piece.size() > qMax<qint64>(chunk, 2))
                    return false;
                // A piece may end in the first half of a pair only where no second half follows
                // it.
                if (piece.back().isHighSurrogate() && at + piece.size() < text.size()
                    && text[at + piece.size()].isLowSurrogate())
                    return false;
                forward += piece;
                expected += piece.size();
                return true;
            });
            QCOMPARE(forward, text.mid(from));
            QString backward;
            qint64 end = text.size() - from;
            // Pieces come from the end towards the start, but each is in reading order and `at` is
            // its first character. So each must end where the last one began, and is put in front.
            buffer.readBackwards(end, chunk, [&](qint64 at, QStringView piece) {
                if (at + piece.size() != end || piece.isEmpty())
                    return false;
                backward.prepend(piece.toString());
                end = at;
                return true;
            });
            QCOMPARE(backward, text.left(text.size() - from));
        }
    }
    // A reader that stops is not called again.
    int calls = 0;
    // The third call returns false, so there must be no fourth, though much text is left.
    buffer.read(0, 10, [&](qint64, QStringView) { return ++calls < 3; });
    QCOMPARE(calls, 3);
}

// Bytes count as UTF-8 exactly when Qt's decoder reads them without a
// replacement: valid text with one fault put anywhere (a stray continuation
// byte, a cut sequence, an overlong form, a surrogate, a byte over F4), of
// lengths that put the fault at every kind of place in a chunk.
void TestTextBuffer::utf8CheckAsQtDecoder()
{
    QRandomGenerator random(1251u);
    // Two kinds of text: of all lengths of sequence, and of ASCII and
    // two-byte ones only (Cyrillic), which is checked in a quicker way.
    const QList<QByteArray> all{"a", "\n", "\xD0\x96", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xEF\xBF\xBD"};
    // Characters of one and two bytes only, among them the last two-byte one, DF BF.
    const QList<QByteArray> twoByte{"a", " ", "\xD0\x96", "\xD1\x8F", "\xC2\xA0", "\xDF\xBF"};
    const QList<QByteArray> faults{"\x80",
                                   "\xBF",
                                   "\xD0",
                                   "\xE2\x82",
                                   "\xF0\x9F\x98",
                                   "\xC0\xAF",
                                   "\xC1\xBF",
                                   "\xE0\x80\xAF",
                                   "\xED\xA0\x80",
                                   "\xF4\x90\x80\x80",
                                   "\xF8",
                                   "\xFF",
                                   "\x98\x98\x98\x98"};
    for (int round = 0; round < 400; ++round) {
        QByteArray bytes;
        // Every third round is shorter than 200 bytes; the others reach up to 150000, more than
        // two chunks of 64 KiB.
        const int length = round % 3 == 0 ? random.bounded(200) : random.bounded(150000);
        const QList<QByteArray> &characters = round % 2 ? twoByte : all;
        while (bytes.size() < length)
            bytes += characters[random.bounded(characters.size())];
        // One round in four stays as it is and has to be found valid.
        if (round % 4 != 0)
            bytes.insert(random.bounded(bytes.size() + 1), faults[random.bounded(faults.size())]);
        // Qt puts U+FFFD for what it cannot read, which is then encoded as other bytes than those
        // given. Looking for U+FFFD in the text would not do, as it is itself among the characters
        // of `all`. The result is taken from Qt even when a fault was put in.
        const bool expected = QString::fromUtf8(bytes).toUtf8() == bytes;
        TextBuffer buffer;
        // The format is set and not detected, as detect() could choose another encoding for the
        // bytes with a fault.
        buffer.setBytes(bytes, Format{Encoding::Utf8, false, LineBreak::Lf});
        QVERIFY2(buffer.bytesValid() == expected,
                 qPrintable(QStringLiteral("round %1, %2 bytes").arg(round).arg(bytes.size())));
    }
}

void TestTextBuffer::findAsIndexOf_data()
{
    QTest::addColumn<int>("encoding");
    QTest::addColumn<bool>("inParts");
    QTest::newRow("utf8") << int(Encoding::Utf8) << false;
    QTest::newRow("utf8 in parts") << int(Encoding::Utf8) << true;
    QTest::newRow("utf16le") << int(Encoding::Utf16LE) << false;
    QTest::newRow("utf16be in parts") << int(Encoding::Utf16BE) << true;
    QTest::newRow("cp1251") << int(Encoding::Windows1251) << false;
    QTest::newRow("cp1251 in parts") << int(Encoding::Windows1251) << true;
}

// find() and findBackward() give what QString::indexOf and lastIndexOf give
// over the decoded text, in either case sensitivity, before and after edits,
// for needles taken from the text with their case changed and for
// characters whose case folds meet others (KELVIN SIGN and k, LONG S and s,
// final sigma).
void TestTextBuffer::findAsIndexOf()
{
    QFETCH(int, encoding);
    QFETCH(bool, inParts);
    const Encoding enc = Encoding(encoding);
    const bool unicode = enc != Encoding::Windows1251;
    // Each row gets a seed of its own: twice the encoding leaves room for the 0 or 1 of `inParts`.
    QRandomGenerator random(4242u + encoding * 2 + inParts);

    QString text = randomText(random, 3000, unicode);
    // The Kelvin sign, the long s and the Greek letters have no byte in Windows-1251, so that row
    // gets other letters.
    const QStringList special = unicode
        ? QStringList{QString(QChar(0x212A)), QStringLiteral("K"), QString(QChar(0x017F)), QStringLiteral("S"),
                      QStringLiteral("ς"),    QStringLiteral("Σ"), QStringLiteral("σ"),    QStringLiteral("ёЁ")}
        : QStringList{QStringLiteral("ёЁ"), QStringLiteral("K"), QStringLiteral("S"), QStringLiteral("№")};
    for (int i = 0; i < 400; ++i) {
        qsizetype at = random.bounded(text.size() + 1);
        // Steps back to before the pair: parted halves could not be encoded, and the file would
        // not hold the text.
        if (at > 0 && at < text.size() && text[at].isLowSurrogate())
            --at;
        text.insert(at, special[random.bounded(special.size())]);
    }
    const QByteArray file = encodeRaw(text, enc, enc != Encoding::Utf8 && enc != Encoding::Windows1251);
    const Format format = detect(file);
    QCOMPARE(format.encoding, enc);
    TextBuffer buffer;
    if (inParts)
        loadInParts(buffer, file, format, random, 1 << 16);
    else
        buffer.setBytes(file, format);

    // Compares one search each way with QString and returns a message, or an empty string when
    // both agree. `every` makes a filter: with 3 only matches at positions divisible by 3 are
    // accepted, so find() has to pass over the others and go on.
    auto check = [&](const QString &model, const QString &needle, qint64 from, Qt::CaseSensitivity cs, int every) {
        auto accept = [every](qint64 at) { return every == 1 || at % every == 0; };
        qsizetype expected = model.indexOf(needle, from, cs);
        // The search goes on one character after a refused match and not after its end, so matches
        // that overlap it are found as well.
        while (expected >= 0 && !accept(expected))
            expected = model.indexOf(needle, expected + 1, cs);
        const qint64 got = buffer.find(from, needle, cs, accept);
        // Backward: the last that ends at or before `from`.
        qsizetype before = from >= needle.size() ? model.lastIndexOf(needle, from - needle.size(), cs) : -1;
        // A match must end by `from`: with `from` 10 and a needle of 3 it starts at 7 or before.
        // lastIndexOf() counts a negative start from the end of the text, so a needle longer than
        // `from`, and a refused match at 0, give -1 without asking it.
        while (before >= 0 && !accept(before))
            before = before > 0 ? model.lastIndexOf(needle, before - 1, cs) : -1;
        const qint64 gotBefore = buffer.findBackward(from, needle, cs, accept);
        if (got != expected || gotBefore != before)
            return QStringLiteral("needle \"%1\" from %2, %3, every %4: %5 instead of %6, backward %7 instead of %8")
                .arg(needle)
                .arg(from)
                .arg(cs == Qt::CaseSensitive ? "match case" : "any case")
                .arg(every)
                .arg(got)
                .arg(expected)
                .arg(gotBefore)
                .arg(before);
        return QString();
    };
    auto round = [&](const QString &model) {
        QStringList needles = special;
        // Adds needles that match in one case only, that hold a break or run across one, and one
        // meant not to be found.
        needles << QStringLiteral("k") << QStringLiteral("s") << QStringLiteral("ДОМ") << QStringLiteral("\n")
                << QStringLiteral("b\nx") << QStringLiteral("absent");
        if (unicode)
            needles << QString::fromUtf8("\xF0\x9F\x98\x80") << QStringLiteral("É");
        for (int i = 0; i < 60; ++i) {
            // A piece of 1 to 12 characters, shorter at the end of the text, with the case of
            // about half its characters turned. It may start or end inside a pair; QString,
            // searched in the same way, says what is right.
            QString n = model.mid(random.bounded(model.size()), 1 + random.bounded(12));
            for (QChar &c : n)
                if (random.bounded(2))
                    c = c.isUpper() ? c.toLower() : c.toUpper();
            needles << n;
        }
        for (const QString &needle : needles) {
            for (Qt::CaseSensitivity cs : {Qt::CaseSensitive, Qt::CaseInsensitive}) {
                for (int every : {1, 3}) {
                    // One search in three starts at 0; the others start anywhere, the end of the
                    // text included.
                    const qint64 from = random.bounded(3) == 0 ? 0 : random.bounded(model.size() + 1);
                    const QString error = check(model, needle, from, cs, every);
                    if (!error.isEmpty())
                        return error;
                }
            }
        }
        return QString();
    };

    QString model = decode(file, format);
    // First over the text as loaded, where all of it is still the file's bytes; the same round
    // follows after the edits.
    QString error = round(model);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Edits cut the file's runs and add text between them.
    const QStringList pool{QStringLiteral("Kk"), QStringLiteral("дом"), QStringLiteral("\n"), QStringLiteral("s")};
    for (int i = 0; i < 300; ++i) {
        qint64 pos = random.bounded(model.size() + 1);
        // The edit is widened here, before either side sees it, so that model and buffer get the
        // same numbers.
        if (pos > 0 && pos < model.size() && model[pos].isLowSurrogate())
            --pos;
        qint64 remove = qMin<qint64>(random.bounded(4), model.size() - pos);
        if (pos + remove < model.size() && model[pos + remove].isLowSurrogate())
            ++remove;
        const QString added = pool[random.bounded(pool.size())];
        model.replace(pos, remove, added);
        buffer.replace(pos, remove, added);
    }
    // Makes sure of the text first: if it differed, the searches below would fail without telling
    // why.
    QCOMPARE(buffer.text(), model);
    error = round(model);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

// Runs the tests with a QCoreApplication, so no display is needed. As the Q_OBJECT class is
// declared in this source file, the code that moc makes for it is included after it.
QTEST_GUILESS_MAIN(TestTextBuffer)
#include "tst_textbuffer.moc"
