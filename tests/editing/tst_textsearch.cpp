// The search step's matching without a window: where the nearest occurrence
// lies in each direction, whole word and match case, the rule for the
// current match, and what Replace All replaces.

#include "document/model/Document.h"
#include "document/text/PlainText.h"
#include "document/text/TextBuffer.h"
#include "editing/TextSearch.h"

#include <QRandomGenerator>
#include <QTest>

#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

#include <algorithm>

using TextSearch::Match;
using TextSearch::Options;

// Test data passes through QVariant, so a type used in addColumn() and QFETCH needs a metatype.
// The optional is a type of its own and needs its own declaration beside the one for Match.
Q_DECLARE_METATYPE(TextSearch::Match)
Q_DECLARE_METATYPE(TextSearch::Options)
Q_DECLARE_METATYPE(std::optional<TextSearch::Match>)

namespace {

// Both flags default to off, so a row names just what it turns on: opts(true, false, true) is a
// whole-word search downwards that ignores case.
Options opts(bool down, bool matchCase = false, bool wholeWord = false)
{
    Options o;
    o.down = down;
    o.matchCase = matchCase;
    o.wholeWord = wholeWord;
    return o;
}

// Returns the optional rather than a bare Match because a value streamed into a test row must have
// exactly the type its column was declared with.
std::optional<Match> at(int start, int length)
{
    return Match{start, length};
}

// The expected value for "no match", typed like the result of at() so that both fit the same
// column.
const std::optional<Match> none;

// A file's text loaded as the loader loads it: parts of random sizes (from
// one byte up, so that chunks and parts end everywhere, inside characters
// and CR LF pairs too), each prepared and then taken in.
TextBuffer *loadedInParts(const QByteArray &bytes, QRandomGenerator &random, qsizetype largestPart)
{
    // The format is detected once from the whole file, before it is cut up: a part of one byte
    // could not show its encoding or its line breaks.
    const PlainText::Format format = PlainText::detect(bytes);
    // Nothing here deletes the buffer. The caller gets a bare pointer and passes it on to
    // Document::adoptBuffer().
    auto *buffer = new TextBuffer;
    buffer->beginBytes(format);
    for (qsizetype at = 0; at < bytes.size();) {
        // The size is from 1 to largestPart, cut to what is left. It is never 0, so the loop moves
        // on at each turn and ends exactly at the last byte.
        const qsizetype n = qMin<qsizetype>(bytes.size() - at, 1 + random.bounded(largestPart));
        // prepare() is static and sees just this part's bytes and the format. A character or CR LF
        // pair cut by the part's end can therefore be joined only once the parts meet in the
        // buffer, which is why they are appended in file order.
        buffer->appendPrepared(TextBuffer::prepare(bytes.mid(at, n), format));
        at += n;
    }
    // Called once, after the last part and before anyone reads the buffer.
    buffer->complete();
    return buffer;
}

} // namespace

// Each slot named with _data fills the table for the slot of the same name without it, which then
// runs once per row. The tests share no members, so a row can be added or run alone.
class TestTextSearch : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // `from` is a caret position between characters, 0 to the text's length. Searching down, a
    // match must start at or after it; searching up, a match must end at or before it.
    void find_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("needle");
        QTest::addColumn<int>("from");
        QTest::addColumn<Options>("options");
        QTest::addColumn<std::optional<Match>>("expected");

        const QString abc = QStringLiteral("abc abc abc");
        // Down from the end of the selection: each step starts where the last match ended.
        QTest::addRow("down from the start") << abc << "abc" << 0 << opts(true) << at(0, 3);
        QTest::addRow("down after the first") << abc << "abc" << 3 << opts(true) << at(4, 3);
        QTest::addRow("down after the second") << abc << "abc" << 7 << opts(true) << at(8, 3);
        QTest::addRow("down after the third: no wrap") << abc << "abc" << 11 << opts(true) << none;
        // From 1 the first "abc" has already begun, so the answer is the one at 4, not the rest of
        // the one at 0.
        QTest::addRow("down from inside a match") << abc << "abc" << 1 << opts(true) << at(4, 3);
        // Up from the start of the selection: the match must end at or before it.
        QTest::addRow("up from the end") << abc << "abc" << 11 << opts(false) << at(8, 3);
        QTest::addRow("up before the third") << abc << "abc" << 8 << opts(false) << at(4, 3);
        QTest::addRow("up before the second") << abc << "abc" << 4 << opts(false) << at(0, 3);
        QTest::addRow("up before the first: no wrap") << abc << "abc" << 0 << opts(false) << none;
        // The third match covers 8 to 11 and would end past 10, so the second one, ending at 7, is
        // the nearest.
        QTest::addRow("up from inside a match") << abc << "abc" << 10 << opts(false) << at(4, 3);

        // "cat" stands at 0, 7 (in concat), 11 (in cat_x), 17 (in cats) and, capitalised, at 22.
        // The rows below pick among these five.
        const QString words = QStringLiteral("cat concat cat_x cats Cat");
        QTest::addRow("part of a word matches") << words << "cat" << 1 << opts(true) << at(7, 3);
        // From 1, the match at 7 has a letter before it, the one at 11 is followed by an
        // underscore, which counts as part of a word, and the one at 17 is followed by a letter.
        // "Cat" at 22 is left, since case is ignored.
        QTest::addRow("whole word skips parts") << words << "cat" << 1 << opts(true, false, true) << at(22, 3);
        // The same candidates are refused going up from 22, so the search runs back to the very
        // first word.
        QTest::addRow("whole word up") << words << "cat" << 22 << opts(false, false, true) << at(0, 3);
        // Position 23 is inside the last word: just "at" remains, and a downward search does not
        // step back to 22.
        QTest::addRow("whole word at the very end") << words << "CAT" << 23 << opts(true, false, true) << none;
        QTest::addRow("match case") << words << "Cat" << 0 << opts(true, true) << at(22, 3);
        QTest::addRow("match case off") << words << "CAT" << 1 << opts(true) << at(7, 3);

        // Here "Ёлка" is at 0, "йод" at 7, "ЙОД" at 12 and "ёлка" at 18; the length is 22. The
        // any-case rows must stop at the nearest of a pair whatever its case, while match case has
        // to pass over 0 and reach 18.
        const QString ru = QStringLiteral("Ёлка и йод, ЙОД и ёлка");
        QTest::addRow("Ё and ё, any case") << ru << QStringLiteral("ёлка") << 0 << opts(true) << at(0, 4);
        QTest::addRow("Й and й, any case, up") << ru << QStringLiteral("йод") << 22 << opts(false) << at(12, 3);
        QTest::addRow("ё with match case") << ru << QStringLiteral("ёлка") << 0 << opts(true, true) << at(18, 4);
        // The same three letters end the first word, at 4, and begin the last, at 12. Only the
        // occurrence at 8 has blanks on both sides, so Cyrillic letters must count as word
        // characters.
        QTest::addRow("Cyrillic whole word")
            << QStringLiteral("подъезд езд езда") << QStringLiteral("езд") << 0 << opts(true, false, true) << at(8, 3);

        QTest::addRow("one character") << QStringLiteral("xyx") << "x" << 1 << opts(true) << at(2, 1);
        QTest::addRow("longer than the text") << QStringLiteral("ab") << "abc" << 0 << opts(true) << none;
        QTest::addRow("empty search text") << abc << "" << 0 << opts(true) << none;
        const QString para = QStringLiteral("one\ntwo");
        QTest::addRow("a line break matches a line break of the text")
            << para << "e\ntw" << 0 << opts(true) << at(2, 4);
        // The search text has four characters, but the match is three long: its length is counted
        // in the document's text, where the break is the single character at 3. Replacing by the
        // search text's own length would take one character too many.
        QTest::addRow("CR LF in the search text is one break") << para << "e\r\nt" << 0 << opts(true) << at(2, 3);
        QTest::addRow("U+2029 in the search text is a break")
            << para << QStringLiteral("e\u2029t") << 0 << opts(true) << at(2, 3);
    }

    void find()
    {
        QFETCH(QString, text);
        QFETCH(QString, needle);
        QFETCH(int, from);
        QFETCH(Options, options);
        QFETCH(std::optional<Match>, expected);
        const std::optional<Match> found = TextSearch::find(text, needle, from, options);
        // Whether there is a match is compared first. A failed QCOMPARE leaves the function, so
        // below this line `found` holds a value whenever `expected` does.
        QCOMPARE(found.has_value(), expected.has_value());
        if (expected) {
            QCOMPARE(found->start, expected->start);
            QCOMPARE(found->length, expected->length);
        }
    }

    // A search text of 255 characters, and matches far away in either
    // direction (read in growing pieces, then the rest at once), including
    // one that straddles the boundary between two pieces.
    void longTextsAndFarMatches_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("needleLength");
        // The sixth position is 66813, three characters before 66816, so the 255-character search
        // text lies across that point while the single character stays before it. The last,
        // 998745, makes the long one end exactly at the text's end, 998745 + 255 = 999000.
        for (int pos : {0, 200, 255, 1000, 65530, 65536 + 256 + 1024 - 3, 300000, 999000 - 255})
            for (int n : {1, 255})
                QTest::addRow("at %d, %d characters", pos, n) << pos << n;
    }

    void longTextsAndFarMatches()
    {
        QFETCH(int, position);
        QFETCH(int, needleLength);
        QString text(999000, QLatin1Char('.'));
        QString needle;
        for (int i = 0; i < needleLength; ++i)
            needle += QChar(u'а' + i % 32);
        // As many dots are taken out as letters are put in, so the text stays 999000 long. These
        // are its only letters, so the search text can occur just once, even though it repeats
        // itself every 32 characters.
        text.replace(position, needleLength, needle);
        // The search text is upper case and the text lower case, so these two searches also fold
        // case over long distances. Both directions have to name the same start.
        QCOMPARE(TextSearch::find(text, needle.toUpper(), 0, opts(true)), at(position, needleLength));
        QCOMPARE(TextSearch::find(text, needle.toUpper(), int(text.size()), opts(false)), at(position, needleLength));
        // One step past the start going down, or one short of the end going up, already rules the
        // match out. The search must then cross the rest of the text and report nothing.
        QCOMPARE(TextSearch::find(text, needle, position + 1, opts(true)), none);
        QCOMPARE(TextSearch::find(text, needle, position + needleLength - 1, opts(false)), none);
    }

    // The documents' own reader agrees with the document's text, tables
    // included (their cell borders are characters too).
    void documentReader_data()
    {
        QTest::addColumn<bool>("withTable");
        QTest::addRow("paragraphs") << false;
        QTest::addRow("with a table") << true;
    }

    void documentReader()
    {
        QFETCH(bool, withTable);
        QTextDocument *text = Document::newTextDocument();
        QTextCursor c(text);
        // The no-break space must come through the reader as the same character that
        // Document::text() gives, since the two are compared whole below.
        c.insertText(QStringLiteral("first line\nsecond\u00a0line "));
        if (withTable) {
            QTextTable *t = c.insertTable(2, 2);
            t->cellAt(1, 1).firstCursorPosition().insertText(QStringLiteral("cell word"));
            // insertTable() leaves the cursor in the table's first cell; without this move the
            // filler would be typed there instead of after the table.
            c.movePosition(QTextCursor::End);
        }
        // 3000 times 7 characters puts 21000 characters between the start of the text and the last
        // "word", so the search has to read far ahead.
        for (int i = 0; i < 3000; ++i)
            c.insertText(QStringLiteral("filler "));
        c.insertText(QStringLiteral("word at the end"));
        Document doc;
        doc.adopt(text);
        const QString raw = doc.text(0, doc.length());
        // QTextDocument counts the separator that closes its last paragraph; the document's text
        // leaves it out, hence the one character less.
        QCOMPARE(raw.size(), text->characterCount() - 1);
        const auto reader = TextSearch::documentReader(doc);
        QCOMPARE(reader->length(), int(raw.size()));
        // The second argument of read() is an end position, not a length: 5 to 300 is 295
        // characters.
        QCOMPARE(reader->read(5, 300).toString(), raw.mid(5, 295));
        QCOMPARE(reader->read(0, int(raw.size())).toString(), raw);
        // Every "word" found through the reader stands where the text has it.
        int from = 0;
        QList<int> found;
        while (const auto m = TextSearch::find(*TextSearch::documentReader(doc), QStringLiteral("word"), from,
                                               opts(true, false, true))) {
            // Going on from the match's end keeps the loop moving, because the search text is not
            // empty; after the last match the search returns nothing and the loop ends.
            found << m->start;
            from = m->start + m->length;
        }
        // A plain indexOf() will do as the measure for a whole-word search, because in this text
        // "word" is never part of a longer word.
        QList<int> expected;
        for (qsizetype i = raw.indexOf(QLatin1String("word")); i >= 0; i = raw.indexOf(QLatin1String("word"), i + 1))
            expected << int(i);
        QCOMPARE(found, expected);
        // Two empty lists would also compare equal, so the count is fixed as well: one at the end
        // and, with the table, one in its last cell.
        QCOMPARE(found.size(), withTable ? 2 : 1);
    }

    // Whole word in a plain text loaded from a file finds what it finds in
    // the same text held as one string: occurrences beside the ends of the
    // file's pieces and of typed text, beside surrogate pairs, combining
    // marks and every form of line break, in each encoding, both ways.
    void wholeWordInLoadedText_data()
    {
        // The encoding travels as an int, which needs no metatype declaration, and is turned back
        // into the enum in the test.
        QTest::addColumn<int>("encoding");
        QTest::addColumn<bool>("crlf");
        QTest::addColumn<bool>("bom");
        using PlainText::Encoding;
        QTest::addRow("UTF-8, LF") << int(Encoding::Utf8) << false << false;
        QTest::addRow("UTF-8, CR LF") << int(Encoding::Utf8) << true << false;
        QTest::addRow("UTF-16 LE, CR LF") << int(Encoding::Utf16LE) << true << true;
        QTest::addRow("UTF-16 BE, LF") << int(Encoding::Utf16BE) << false << true;
        QTest::addRow("Windows-1251, CR LF") << int(Encoding::Windows1251) << true << false;
    }

    void wholeWordInLoadedText()
    {
        QFETCH(int, encoding);
        QFETCH(bool, crlf);
        QFETCH(bool, bom);
        const auto enc = PlainText::Encoding(encoding);
        const bool unicode = enc != PlainText::Encoding::Windows1251;
        // The seed depends on the row alone, so a failing row fails the same way on the next run,
        // and rows that differ in encoding or line break get different texts.
        QRandomGenerator random(2600u + encoding * 2 + crlf);
        // Tokens are joined with nothing between them, so the same "ab" comes out as a whole word
        // beside a comma and as part of one beside "1" or "_". The line break is listed twice to
        // make it twice as likely.
        QStringList tokens{QStringLiteral("ab"), QStringLiteral("AB"), QStringLiteral("жи"), QStringLiteral("ЖИ"),
                           QStringLiteral("a"),  QStringLiteral("b"),  QStringLiteral("_"),  QStringLiteral("1"),
                           QStringLiteral(" "),  QStringLiteral(","),  QStringLiteral("\n"), QStringLiteral("\n"),
                           QStringLiteral("ж"),  QStringLiteral("-")};
        // Windows-1251 has none of these characters, and encode() must succeed below. The first
        // two take a surrogate pair each, a symbol and a letter, so a match's neighbour may be
        // half of a character.
        if (unicode)
            tokens << QStringLiteral("\U0001F600") << QStringLiteral("\U0001D400") << QStringLiteral("e\u0301")
                   << QStringLiteral("\u2028") << QStringLiteral("\u00e9");
        QString text;
        while (text.size() < 4000)
            text += tokens[random.bounded(tokens.size())];
        // The text itself holds only "\n" for a plain break; whether the file gets CR LF is
        // decided by this format. After loading, either kind must compare equal to the same model.
        PlainText::Format format;
        format.encoding = enc;
        format.bom = bom;
        format.lineBreak = crlf ? PlainText::LineBreak::CrLf : PlainText::LineBreak::Lf;
        const std::optional<QByteArray> bytes = PlainText::encode(text, format);
        QVERIFY(bytes);
        // U+2028 reads back as a break.
        QString model = text;
        model.replace(QChar::LineSeparator, QLatin1Char('\n'));

        // At most 7 bytes cuts the file into very many parts, 300 into some dozens, and 70000 is
        // more than the whole file, which then often arrives in one.
        for (const qsizetype largestPart : {qsizetype(7), qsizetype(300), qsizetype(70000)}) {
            Document doc;
            doc.adoptBuffer(loadedInParts(*bytes, random, largestPart));
            QCOMPARE(doc.text(0, doc.length()), model);
            // Typed text beside the file's own bytes: pieces of another kind
            // touch each occurrence somewhere.
            QString typed = model;
            for (int i = 0; i < 40; ++i) {
                // The upper bound is exclusive, so the + 1 lets text be typed at the very end too.
                qsizetype at = random.bounded(typed.size() + 1);
                // Typing between the halves of a surrogate pair would break the character, so the
                // place moves back before it. The bounds come first because at == size() has no
                // character to look at.
                if (at > 0 && at < typed.size() && typed[at].isLowSurrogate())
                    --at;
                const QString token = tokens[random.bounded(tokens.size())];
                // The typed token gets the same change as the model, so that the document and the
                // string receive identical characters.
                const QString plain = QString(token).replace(QChar::LineSeparator, QLatin1Char('\n'));
                doc.replace(at, 0, plain);
                // `typed` repeats each edit of the document and is the reference for everything
                // below; the two must change together.
                typed.insert(at, plain);
            }
            QCOMPARE(doc.text(0, doc.length()), typed);

            const QStringList needles{QStringLiteral("ab"), QStringLiteral("жи"), QStringLiteral("a"),
                                      QStringLiteral("b\na"), QStringLiteral("_")};
            for (const QString &needle : needles) {
                // Every occurrence comes with the characters beside it as
                // the text has them.
                for (const Qt::CaseSensitivity cs : {Qt::CaseInsensitive, Qt::CaseSensitive}) {
                    // Collects each reported position and compares the neighbours the buffer gives
                    // with those in `typed`. A null QChar stands for "nothing there" at either end
                    // of the text.
                    QList<qint64> seen;
                    QString wrong;
                    auto check = [&](const TextOccurrence &o) {
                        seen << o.position;
                        const QChar before = o.position > 0 ? typed.at(o.position - 1) : QChar();
                        const QChar after =
                            o.position + needle.size() < typed.size() ? typed.at(o.position + needle.size()) : QChar();
                        if (o.before != before || o.after != after)
                            wrong = QStringLiteral("\"%1\" at %2: beside it U+%3 and U+%4 instead of U+%5 and U+%6")
                                        .arg(needle)
                                        .arg(o.position)
                                        .arg(o.before.unicode(), 4, 16, QLatin1Char('0'))
                                        .arg(o.after.unicode(), 4, 16, QLatin1Char('0'))
                                        .arg(before.unicode(), 4, 16, QLatin1Char('0'))
                                        .arg(after.unicode(), 4, 16, QLatin1Char('0'));
                        // Refusing each occurrence keeps the search going to the end, so all of
                        // them are seen and the search itself returns -1.
                        return false;
                    };
                    QList<qint64> expected;
                    for (qsizetype i = typed.indexOf(needle, 0, cs); i >= 0; i = typed.indexOf(needle, i + 1, cs))
                        expected << i;
                    QCOMPARE(doc.buffer()->find(0, needle, cs, check), qint64(-1));
                    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
                    QCOMPARE(seen, expected);
                    // The list is used again for the backward pass; without clearing it, each
                    // position would be there twice.
                    seen.clear();
                    QCOMPARE(doc.buffer()->findBackward(typed.size(), needle, cs, check), qint64(-1));
                    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
                    // Going backward, the occurrences come in another order than in `expected`.
                    // Sorting compares which ones were found, not their order.
                    std::sort(seen.begin(), seen.end());
                    QCOMPARE(seen, expected);
                }
                // Steps of 1 to 20 characters keep the run short while starting from many kinds of
                // place, inside matches and surrogate pairs included.
                for (qint64 from = 0; from <= typed.size(); from += 1 + random.bounded(20)) {
                    for (const bool down : {true, false}) {
                        for (const bool matchCase : {false, true}) {
                            const Options o = opts(down, matchCase, true);
                            const auto reader = TextSearch::documentReader(doc);
                            const std::optional<Match> found = TextSearch::find(*reader, needle, from, o);
                            // The same search over a plain string is the measure here, so this
                            // shows that the reader changes nothing. What counts as a whole word
                            // is settled by the rows of find_data().
                            const std::optional<Match> expected = TextSearch::find(typed, needle, from, o);
                            QVERIFY2(found == expected,
                                     qPrintable(QStringLiteral("\"%1\" from %2 %3, parts up to %4: %5 instead of %6")
                                                    .arg(needle)
                                                    .arg(from)
                                                    .arg(down ? "down" : "up")
                                                    .arg(largestPart)
                                                    .arg(found ? found->start : -1)
                                                    .arg(expected ? expected->start : -1)));
                        }
                    }
                }
            }
        }
    }

    // The current match that Replace replaces: the selection equals the
    // search text, ignoring case unless Match case is on, whatever whole word
    // says.
    void currentMatch_data()
    {
        QTest::addColumn<QString>("selection");
        QTest::addColumn<QString>("searchText");
        QTest::addColumn<bool>("wholeWord");
        QTest::addColumn<bool>("matchCase");
        QTest::addColumn<bool>("counts");

        // The same rows with the same expected answers run for both values of whole word, which is
        // how the test shows that the option has no say here.
        for (bool wholeWord : {false, true}) {
            const char *ww = wholeWord ? "whole word" : "any part";
            QTest::addRow("%s, any case: equal", ww) << "hello"
                                                     << "hello" << wholeWord << false << true;
            QTest::addRow("%s, any case: other case", ww) << "HeLLo"
                                                          << "hello" << wholeWord << false << true;
            // Being contained is not enough in either direction: neither a piece of the search
            // text nor a longer text around it counts as the current match.
            QTest::addRow("%s, any case: ELL inside hello", ww) << "ELL"
                                                                << "hello" << wholeWord << false << false;
            QTest::addRow("%s, any case: xhello holds hello", ww) << "xhello"
                                                                  << "hello" << wholeWord << false << false;
            QTest::addRow("%s, any case: nothing selected", ww) << ""
                                                                << "hello" << wholeWord << false << false;
            QTest::addRow("%s, any case: Ё and ё", ww) << "Ёж"
                                                       << "ёж" << wholeWord << false << true;
            QTest::addRow("%s, match case: equal", ww) << "hello"
                                                       << "hello" << wholeWord << true << true;
            QTest::addRow("%s, match case: other case", ww) << "Hello"
                                                            << "hello" << wholeWord << true << false;
            QTest::addRow("%s, match case: xhello", ww) << "xhello"
                                                        << "hello" << wholeWord << true << false;
            QTest::addRow("%s, match case: ell", ww) << "ell"
                                                     << "hello" << wholeWord << true << false;
        }
        QTest::addRow("a selected line break") << "a\nb"
                                               << "a\nb" << false << true << true;
    }

    void currentMatch()
    {
        QFETCH(QString, selection);
        QFETCH(QString, searchText);
        QFETCH(bool, wholeWord);
        QFETCH(bool, matchCase);
        QFETCH(bool, counts);
        // The direction is fixed at down; the rows vary only the two options that the rule is
        // stated in.
        QCOMPARE(TextSearch::isCurrentMatch(selection, searchText, opts(true, matchCase, wholeWord)), counts);
    }

    void replaceAllMatches_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("needle");
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<int>("from");
        QTest::addColumn<Options>("options");
        QTest::addColumn<QString>("result");

        // The result has four letters, not more: the search goes on after the inserted "aa", never
        // inside it.
        QTest::addRow("a to aa is not matched again") << "a a"
                                                      << "a"
                                                      << "aa" << 0 << opts(true) << "aa aa";
        // `from` applies to Replace All too. The "a" at 0 lies before 1 and stays, with no wrap
        // back to it.
        QTest::addRow("from between the words") << "a a"
                                                << "a"
                                                << "aa" << 1 << opts(true) << "a aa";
        QTest::addRow("from the end") << "a a"
                                      << "a"
                                      << "b" << 3 << opts(true) << "a a";
        // "aa" could also start at 1, but the match at 0 uses up that character, so the matches
        // are at 0 and 2.
        QTest::addRow("overlapping candidates") << "aaaa"
                                                << "aa"
                                                << "b" << 0 << opts(true) << "bb";
        QTest::addRow("whole word") << "cat cats cat"
                                    << "cat"
                                    << "dog" << 0 << opts(true, false, true) << "dog cats dog";
        QTest::addRow("match case") << "Cat cat"
                                    << "cat"
                                    << "dog" << 0 << opts(true, true) << "Cat dog";
        // Whole word is judged against the text as replaced so far: the
        // second '-' follows the 'x' put in place of the first.
        QTest::addRow("whole word after a replacement") << "--"
                                                        << "-"
                                                        << "x" << 0 << opts(true, false, true) << "x-";
        // The only "-" has a letter on each side, so it is not a whole word and nothing is
        // removed.
        QTest::addRow("whole word after a removal") << "a-b"
                                                    << "-"
                                                    << "" << 0 << opts(true, false, true) << "a-b";
        // Taking out the first "." leaves "-.-", and the second one, now at 1, still has a "-" on
        // either side, so it goes too.
        QTest::addRow("whole word, removal next to a match") << ".-.-"
                                                             << "."
                                                             << "" << 0 << opts(true, false, true) << "--";
        QTest::addRow("Cyrillic any case") << "Йод йод ЙОД"
                                           << "йод"
                                           << "I" << 0 << opts(true) << "I I I";
    }

    void replaceAllMatches()
    {
        QFETCH(QString, text);
        QFETCH(QString, needle);
        QFETCH(QString, replacement);
        QFETCH(int, from);
        QFETCH(Options, options);
        QFETCH(QString, result);
        const std::vector<Match> matches = TextSearch::replaceAllMatches(text, needle, replacement, from, options);
        // Applied one after another as the repeated search step does.
        QString replaced = text;
        // Match positions refer to the text before any change, so each is shifted by what earlier
        // replacements added or removed. For "a a" with "a" to "aa" the matches are 0 and 2; after
        // the first, delta is 1 and the second is applied at 3. This relies on the matches coming
        // in ascending order.
        int delta = 0;
        for (const Match &m : matches) {
            replaced.replace(m.start + delta, m.length, replacement);
            delta += int(replacement.size()) - m.length;
        }
        QCOMPARE(replaced, result);

        // The same as the search step repeated on the changing text.
        QString stepwise = text;
        int pos = from;
        while (const auto m = TextSearch::find(stepwise, needle, pos, options)) {
            stepwise.replace(m->start, m->length, replacement);
            // Continuing after the inserted text is what ends the loop when the replacement
            // contains the search text. With an empty replacement the position stays put, but the
            // text gets shorter each time.
            pos = m->start + int(replacement.size());
        }
        QCOMPARE(stepwise, result);
    }
};

// Supplies main() with the application object. The .moc include below it is needed because a class
// with Q_OBJECT is defined in this source file rather than in a header.
QTEST_MAIN(TestTextSearch)
#include "tst_textsearch.moc"
