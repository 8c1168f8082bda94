// Screen lines of wrapped text as the user meets them: where End puts the
// caret in a wrapped line, and the count of screen lines (the scroll bar's,
// the caret panel's) kept right while the user types, keyed in as a user
// would and compared with QTextLayout's own line breaking.

#include "../document/EncodedText.h"
#include "document/text/PlainText.h"
#include "document/text/TextBuffer.h"
#include "editing/PlainView.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QScrollBar>
#include <QTest>
#include <QTextLayout>

namespace {

struct Fixture {
    TextBuffer buffer;
    PlainView view;

    explicit Fixture(const QString &text, QSize size = QSize(400, 300))
    {
        // In parts, as the loader reads a file.
        takeInParts(buffer, text.toUtf8(), PlainText::detect(text.toUtf8()), {1, 7, 300});
        view.setTextFont(QFont(QStringLiteral("DejaVu Sans"), 10));
        view.setWordWrap(true);
        view.setBuffer(&buffer);
        view.resize(size);
        view.show();
        view.setFocus();
    }

    void press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::keyClick(&view, key, mods); }
    void type(const QString &text)
    {
        for (const QChar c : text)
            QTest::sendKeyEvent(QTest::Click, &view, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }

    // The starts of the screen lines of text line `line`, by QTextLayout.
    QList<qint64> rowsOf(qint64 line)
    {
        const qreal width = view.viewport()->width() - 2 * view.characterRect(0).x();
        QTextLayout lay(buffer.lineText(line), view.textFont());
        QTextOption o;
        o.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        lay.setTextOption(o);
        lay.beginLayout();
        for (QTextLine l = lay.createLine(); l.isValid(); l = lay.createLine())
            l.setLineWidth(width);
        lay.endLayout();
        QList<qint64> starts;
        for (int i = 0; i < lay.lineCount(); ++i)
            starts << buffer.lineStart(line) + lay.lineAt(i).textStart();
        return starts.isEmpty() ? QList<qint64>{buffer.lineStart(line)} : starts;
    }
    qint64 layoutRowCount()
    {
        qint64 n = 0;
        for (qint64 line = 0; line < buffer.lineCount(); ++line)
            n += rowsOf(line).size();
        return n;
    }
};

// Lines of a log, Latin and Cyrillic, of about 130 characters: most wrap
// once in a narrow view.
QString logLines(int count)
{
    static const char16_t *const messages[] = {u"retrying after timeout", u"Запрос обработан",
                                               u"Соединение с базой восстановлено после ошибки",
                                               u"cache miss, loading from the primary store"};
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines << QStringLiteral("2026-12-18 00:%1:%2.%3 INFO  [http-%4] %5: GET /api/v1/items/%6 status=200 user=admin")
                     .arg(i / 6000 % 60, 2, 10, QLatin1Char('0'))
                     .arg(i / 100 % 60, 2, 10, QLatin1Char('0'))
                     .arg(i % 1000, 3, 10, QLatin1Char('0'))
                     .arg(i % 17)
                     .arg(QString::fromUtf16(messages[i % 4]))
                     .arg(i * 7919 % 1000000);
    return lines.join(QLatin1Char('\n'));
}

QString repeated(const QString &word, int times)
{
    QString out;
    for (int i = 0; i < times; ++i)
        out += word;
    return out;
}

} // namespace

class TestScreenLines : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // End takes the caret to the end of its screen line: in a wrapped line
    // before the blank the line breaks after, still on that screen line;
    // Home back to its start. From the first rows and a middle one, with and
    // without Shift.
    void endStaysOnTheScreenLine_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("shift");
        QTest::addRow("first row") << 0 << false;
        QTest::addRow("first row, selecting") << 0 << true;
        QTest::addRow("second row") << 1 << false;
        QTest::addRow("a middle row") << 7 << false;
    }
    void endStaysOnTheScreenLine()
    {
        QFETCH(int, row);
        QFETCH(bool, shift);
        Fixture f(repeated(QStringLiteral("word "), 200));
        const QList<qint64> rows = f.rowsOf(0);
        QVERIFY(rows.size() > row + 1);
        f.view.setCaret(rows[row], rows[row]);
        const Qt::KeyboardModifiers mods = shift ? Qt::ShiftModifier : Qt::NoModifier;
        f.press(Qt::Key_End, mods);
        const qint64 end = rows[row + 1] - 1;
        QCOMPARE(f.view.caretPosition(), end);
        QCOMPARE(f.buffer.text(end, 1), QStringLiteral(" "));
        QCOMPARE(f.view.anchorPosition(), shift ? rows[row] : end);
        QTRY_VERIFY(f.view.screenPlace(end).has_value());
        QCOMPARE(f.view.screenPlace(end)->screenLine, row);
        QCOMPARE(f.view.characterRect(end).y(), f.view.characterRect(rows[row]).y());
        f.press(Qt::Key_Home, mods);
        QCOMPARE(f.view.caretPosition(), rows[row]);
    }

    // A wrapped line counted once, then typed into until it takes one
    // screen line more after another: the scroll bar and the count follow
    // each step, and after Enter the caret's screen line is the new line's.
    void countFollowsTyping()
    {
        Fixture f(repeated(QStringLiteral("word "), 600));
        QTRY_COMPARE_WITH_TIMEOUT(f.view.screenLineCount(), f.layoutRowCount(), 20000);
        f.press(Qt::Key_End, Qt::ControlModifier);
        const qint64 start = f.layoutRowCount();
        const qint64 target = std::max<qint64>(61, start + 3);
        while (f.layoutRowCount() < target) {
            f.type(QStringLiteral("word "));
            const qint64 rows = f.layoutRowCount();
            QTRY_COMPARE(f.view.screenLineCount(), rows);
            QScrollBar *bar = f.view.verticalScrollBar();
            QCOMPARE(bar->maximum() + bar->pageStep(), rows);
        }
        f.press(Qt::Key_Return);
        QTRY_VERIFY(f.view.screenPlace(f.view.caretPosition()).has_value());
        QCOMPARE(f.view.screenPlace(f.view.caretPosition())->screenLine, target);
        QTRY_COMPARE(f.view.screenLineCount(), target + 1);
        // And back: Backspace joins the lines again.
        f.press(Qt::Key_Backspace);
        QTRY_COMPARE(f.view.screenLineCount(), f.layoutRowCount());
    }

    // Edits in the middle of many wrapped lines, by keys: after each, the
    // count and each line's first screen line are the layout's.
    void countFollowsEditsInTheMiddle_data()
    {
        QTest::addColumn<QString>("keys");
        // t: type a word, n: Enter, b: Backspace, d: Delete, u: Ctrl+Z.
        QTest::addRow("typing") << QStringLiteral("tttttttttttt");
        QTest::addRow("breaking lines") << QStringLiteral("tnttnnbtt");
        QTest::addRow("joining lines") << QStringLiteral("bbbbdddd");
        QTest::addRow("undone") << QStringLiteral("ttnnuu");
    }
    void countFollowsEditsInTheMiddle()
    {
        QFETCH(QString, keys);
        QStringList lines;
        for (int i = 0; i < 150; ++i)
            lines << repeated(QStringLiteral("ab cdef "), i % 13);
        Fixture f(lines.join(QLatin1Char('\n')), QSize(300, 200));
        f.view.setCommandHook([&](EditCommand c) { f.view.runCommand(c); });
        QTRY_COMPARE_WITH_TIMEOUT(f.view.screenLineCount(), f.layoutRowCount(), 20000);
        const qint64 middle = f.buffer.lineStart(75);
        f.view.setCaret(middle, middle);
        for (const QChar k : keys) {
            switch (k.unicode()) {
            case 't': f.type(QStringLiteral("word word ")); break;
            case 'n': f.press(Qt::Key_Return); break;
            case 'b': f.press(Qt::Key_Backspace); break;
            case 'd': f.press(Qt::Key_Delete); break;
            case 'u': f.press(Qt::Key_Z, Qt::ControlModifier); break;
            }
            QTRY_COMPARE(f.view.screenLineCount(), f.layoutRowCount());
            qint64 row = 0;
            for (qint64 line = 0; line < f.buffer.lineCount(); ++line) {
                const auto place = f.view.screenPlace(f.buffer.lineStart(line));
                QVERIFY(place);
                QCOMPARE(place->screenLine, row);
                row += f.rowsOf(line).size();
            }
        }
    }

    // The count of a large text goes on in idle time after Ctrl+End; an
    // edit before the lines counted so far, among them or beyond them, made
    // while it runs, leaves the finished count and every place the layout's.
    void countFollowsEditsWhileCounting_data()
    {
        QTest::addColumn<int>("editLine");
        QTest::addRow("before the counted lines") << 3;
        QTest::addRow("in the middle") << 12000;
        QTest::addRow("beyond the counted lines") << 23990;
    }
    void countFollowsEditsWhileCounting()
    {
        QFETCH(int, editLine);
        // Above the size counted unasked: the count runs only for a place
        // asked for, here the caret panel's after Ctrl+End.
        Fixture f(logLines(24000), QSize(500, 300));
        f.press(Qt::Key_End, Qt::ControlModifier);
        QVERIFY(!f.view.screenPlace(f.view.caretPosition()).has_value());
        // One slice of idle work after another until the count has moved.
        const qint64 partly = f.view.screenLineCount();
        QDeadlineTimer deadline(20000);
        while (f.view.screenLineCount() == partly && !deadline.hasExpired())
            QApplication::processEvents();
        QVERIFY(f.view.screenLineCount() < f.layoutRowCount());
        const qint64 at = f.buffer.lineStart(editLine) + 30;
        f.view.setCaret(at, at);
        f.type(QStringLiteral("word word "));
        f.press(Qt::Key_Return);
        f.type(QStringLiteral("Ещё "));
        const qint64 end = f.buffer.length();
        QTRY_VERIFY_WITH_TIMEOUT(f.view.screenPlace(end).has_value(), 60000);
        const qint64 expected = f.layoutRowCount();
        QCOMPARE(f.view.screenLineCount(), expected);
        QCOMPARE(f.view.screenPlace(end)->screenLine, expected - 1);
        qint64 row = 0;
        for (qint64 line = 0; line < f.buffer.lineCount(); ++line) {
            if (line <= 2 || std::abs(line - editLine) <= 2 || line >= f.buffer.lineCount() - 2) {
                const auto place = f.view.screenPlace(f.buffer.lineStart(line));
                QVERIFY(place);
                QCOMPARE(place->screenLine, row);
            }
            row += f.rowsOf(line).size();
        }
    }

    // Typing into a counted line that wraps many times, or into a long one
    // found a screen line at a time, changes the count by what that line
    // gained or lost, at once and at every step of the idle work after: the
    // scroll bar never reads a wrong total in between.
    void countHoldsWhileAWrappedLineIsEdited_data()
    {
        QTest::addColumn<int>("words");
        QTest::addRow("a line of many screen lines") << 500;
        QTest::addRow("a long line") << 2500;
    }
    void countHoldsWhileAWrappedLineIsEdited()
    {
        QFETCH(int, words);
        const QString text = logLines(40) + QLatin1Char('\n') + repeated(QStringLiteral("word "), words)
                             + QLatin1Char('\n') + logLines(40);
        Fixture f(text, QSize(400, 300));
        QTRY_COMPARE_WITH_TIMEOUT(f.view.screenLineCount(), f.layoutRowCount(), 20000);
        const qint64 middle = f.buffer.lineStart(40) + 5 * words / 2;
        f.view.setCaret(middle, middle);
        QScrollBar *bar = f.view.verticalScrollBar();
        for (const QString &key : {QStringLiteral("x"), QStringLiteral("abc "), QStringLiteral(" ")}) {
            f.type(key);
            const qint64 rows = f.layoutRowCount();
            QCOMPARE(f.view.screenLineCount(), rows);
            QCOMPARE(bar->maximum() + bar->pageStep(), rows);
            // And through the idle work that follows, slice by slice.
            for (int i = 0; i < 200; ++i) {
                QApplication::processEvents();
                QCOMPARE(f.view.screenLineCount(), rows);
            }
        }
        f.press(Qt::Key_Backspace);
        QCOMPARE(f.view.screenLineCount(), f.layoutRowCount());
    }
};

QTEST_MAIN(TestScreenLines)
#include "tst_screenlines.moc"
