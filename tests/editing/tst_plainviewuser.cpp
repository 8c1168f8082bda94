// The plain view as a user drives it with the mouse, the keyboard, an input
// method and a screen reader: drag and drop inside the text, selection by
// lines and words, a click during a composition, word moves through a very
// long word, screen lines read aloud, and End on a wrapped line. Each text
// is taken in part by part, as the loader takes a file.

#include "../document/EncodedText.h"
#include "document/text/TextBuffer.h"
#include "TestSupport.h"
#include "editing/PlainView.h"
#include "editing/RichEdit.h"

#include <QAccessible>
#include <QApplication>
#include <QDrag>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QStyleHints>
#include <QTest>
#include <QTextLayout>

#include <functional>

namespace {

// The editor over a plain text, as the window holds it. Its text is taken
// in as the loader takes a file: the first part before the editor shows it,
// the rest part by part after.
struct Fixture {
    RichEdit edit;
    TextBuffer *buffer = nullptr;
    PlainView *view = nullptr;

    // `text` with '\n' for its breaks, written with `lineBreak` and taken in
    // parts of `part` bytes.
    explicit Fixture(const QString &text, bool wrap = false, QSize size = QSize(400, 300), qsizetype part = 7,
                     PlainText::LineBreak lineBreak = PlainText::LineBreak::Lf)
    {
        PlainText::Format format;
        format.lineBreak = lineBreak;
        QString written = text;
        if (lineBreak == PlainText::LineBreak::CrLf)
            written.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
        const QByteArray bytes = encodedText(written, format.encoding);
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPointSize(10);
        edit.setEditorFont(f);
        edit.setWordWrap(wrap);
        buffer = new TextBuffer;
        buffer->beginBytes(format);
        buffer->appendPrepared(TextBuffer::prepare(bytes.left(part), format));
        edit.model().adoptBuffer(buffer);
        for (qsizetype at = part; at < bytes.size(); at += part)
            buffer->appendPrepared(TextBuffer::prepare(bytes.mid(at, part), format));
        buffer->complete();
        edit.resize(size);
        edit.show();
        edit.activateWindow();
        view = qobject_cast<PlainView *>(edit.view());
        Q_ASSERT(view && view->buffer() == buffer);
        view->setFocus();
    }

    QWidget *vp() { return view->viewport(); }
    // A point on the left part of the character at `position`.
    QPoint pointOf(qint64 position) const
    {
        const QRect r = view->characterRect(position);
        return QPoint(r.left() + 1, r.center().y());
    }
    // A point on the right half of the character at `position`.
    QPoint rightHalfOf(qint64 position) const
    {
        const QRect r = view->characterRect(position);
        return QPoint(r.left() + std::max(1, r.width() * 3 / 4), r.center().y());
    }
    void move(const QPoint &to, Qt::MouseButtons buttons = Qt::LeftButton)
    {
        QMouseEvent e(QEvent::MouseMove, QPointF(to), vp()->mapToGlobal(QPointF(to)), Qt::NoButton, buttons,
                      Qt::NoModifier);
        QApplication::sendEvent(vp(), &e);
    }
    void tripleClick(const QPoint &at)
    {
        QTest::mouseDClick(vp(), Qt::LeftButton, {}, at);
        QTest::mousePress(vp(), Qt::LeftButton, {}, at);
    }
    void commit(const QString &text)
    {
        QInputMethodEvent e;
        e.setCommitString(text);
        QApplication::sendEvent(view, &e);
    }
};

qreal wrapWidth(const PlainView &view)
{
    return view.viewport()->width() - 2 * view.characterRect(0).x();
}

QString repeated(const QString &piece, int times)
{
    QString out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

} // namespace

class TestPlainViewUser : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A selection dragged to another place of the same text moves there (or
    // is copied with Ctrl); the caret ends after it with nothing selected,
    // and neither the drop nor the button's release that the drag took
    // leaves a selection by the mouse going on.
    void dragAndDropInsideTheText_data()
    {
        QTest::addColumn<qint64>("from");
        QTest::addColumn<qint64>("to");
        QTest::addColumn<qint64>("dropAt");
        QTest::addColumn<bool>("copy");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("caret");
        // alpha beta gamma\ndelta epsilon\nzeta eta theta
        QTest::addRow("forward, before zeta") << qint64(6) << qint64(11) << qint64(31) << false
                                              << QStringLiteral("alpha gamma\ndelta epsilon\nbeta zeta eta theta")
                                              << qint64(31);
        QTest::addRow("backward, before alpha") << qint64(36) << qint64(40) << qint64(0) << false
                                                << QStringLiteral("eta alpha beta gamma\ndelta epsilon\nzeta theta")
                                                << qint64(4);
        QTest::addRow("lines and breaks") << qint64(11) << qint64(31) << qint64(45) << false
                                          << QStringLiteral("alpha beta zeta eta thetagamma\ndelta epsilon\n")
                                          << qint64(45);
        QTest::addRow("copied with Ctrl") << qint64(6) << qint64(11) << qint64(31) << true
                                          << QStringLiteral("alpha beta gamma\ndelta epsilon\nbeta zeta eta theta")
                                          << qint64(36);
    }
    void dragAndDropInsideTheText()
    {
        QFETCH(qint64, from);
        QFETCH(qint64, to);
        QFETCH(qint64, dropAt);
        QFETCH(bool, copy);
        QFETCH(QString, text);
        QFETCH(qint64, caret);
        Fixture f(QStringLiteral("alpha beta gamma\ndelta epsilon\nzeta eta theta"));
        // Selected with the mouse, as a user does.
        QTest::mousePress(f.vp(), Qt::LeftButton, {}, f.pointOf(from));
        f.move(f.pointOf(to));
        QTest::mouseRelease(f.vp(), Qt::LeftButton, {}, f.pointOf(to));
        QCOMPARE(f.view->selectionStart(), std::min(from, to));
        QCOMPARE(f.view->selectionEnd(), std::max(from, to));

        const QPoint target = f.pointOf(dropAt);
        const Qt::KeyboardModifiers mods = copy ? Qt::ControlModifier : Qt::NoModifier;
        bool dragged = false;
        f.view->setDragRunner([&](QDrag &drag) {
            dragged = true;
            // What the platform's drag loop delivers on its way and at the
            // release of the button.
            const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
            QDragEnterEvent enter(target, actions, drag.mimeData(), Qt::LeftButton, mods);
            QApplication::sendEvent(f.vp(), &enter);
            QDragMoveEvent over(target, actions, drag.mimeData(), Qt::LeftButton, mods);
            QApplication::sendEvent(f.vp(), &over);
            QDropEvent drop(QPointF(target), actions, drag.mimeData(), Qt::NoButton, mods);
            drop.setDropAction(copy ? Qt::CopyAction : Qt::MoveAction);
            QApplication::sendEvent(f.vp(), &drop);
            return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
        });
        const QPoint grab = f.pointOf(std::min(from, to) + 1);
        QTest::mousePress(f.vp(), Qt::LeftButton, {}, grab);
        f.move(grab + QPoint(QApplication::startDragDistance() + 5, 0));
        QVERIFY(dragged);
        // The release the drag loop took comes afterwards, after a move
        // still reported with the button down.
        f.move(target);
        QTest::mouseRelease(f.vp(), Qt::LeftButton, {}, target);

        QCOMPARE(f.buffer->text(), text);
        QCOMPARE(f.view->caretPosition(), caret);
        QVERIFY2(!f.view->hasSelection(), qPrintable(f.view->selectedText()));
        // The next key types; it erases nothing.
        f.view->setFocus();
        QTest::keyClicks(f.view, QStringLiteral("X"));
        QCOMPARE(f.buffer->text(), text.left(caret) + QLatin1Char('X') + text.mid(caret));
        // One undo step takes the drop back whole (the X typed, then the
        // drop: Undo as the window's Edit menu runs it).
        f.edit.undo();
        f.edit.undo();
        QCOMPARE(f.buffer->text(), QStringLiteral("alpha beta gamma\ndelta epsilon\nzeta eta theta"));
    }

    // A triple click selects its line with its break; dragging on selects
    // whole lines between it and the line under the mouse, either way.
    void tripleClickAndDragSelectsLines_data()
    {
        QTest::addColumn<bool>("wrap");
        QTest::addColumn<int>("pressLine");
        QTest::addColumn<int>("dragLine");
        QTest::addColumn<int>("dragColumn");
        for (bool wrap : {false, true}) {
            const char *w = wrap ? "wrap" : "no wrap";
            QTest::addRow("%s: line 2 down to line 3", w) << wrap << 1 << 2 << 3;
            QTest::addRow("%s: line 3 up to line 2", w) << wrap << 2 << 1 << 3;
            QTest::addRow("%s: line 3 up to line 1, at its start", w) << wrap << 2 << 0 << 0;
            QTest::addRow("%s: line 2 down to the last line", w) << wrap << 1 << 4 << 2;
            QTest::addRow("%s: within line 2", w) << wrap << 1 << 1 << 6;
            QTest::addRow("%s: line 2 down to the start of line 4", w) << wrap << 1 << 3 << 0;
        }
    }
    void tripleClickAndDragSelectsLines()
    {
        QFETCH(bool, wrap);
        QFETCH(int, pressLine);
        QFETCH(int, dragLine);
        QFETCH(int, dragColumn);
        const QStringList lines{QStringLiteral("first line here"), QStringLiteral("second line here"),
                                QStringLiteral("third line here"), QStringLiteral("fourth line here"),
                                QStringLiteral("last")};
        Fixture f(lines.join(QLatin1Char('\n')), wrap);
        auto start = [&](int line) { return qint64(f.buffer->lineStart(line)); };
        f.tripleClick(f.pointOf(start(pressLine) + 2));
        f.move(f.pointOf(start(dragLine) + dragColumn));
        QTest::mouseRelease(f.vp(), Qt::LeftButton, {}, f.pointOf(start(dragLine) + dragColumn));

        const int first = std::min(pressLine, dragLine), last = std::max(pressLine, dragLine);
        QString expected;
        for (int i = first; i <= last; ++i)
            expected += lines.at(i) + (i + 1 < lines.size() ? QStringLiteral("\n") : QString());
        QCOMPARE(f.view->selectedText(), expected);
        // The caret at the end the mouse went to.
        QCOMPARE(f.view->caretPosition(), dragLine < pressLine ? start(first) : start(first) + expected.size());
    }

    // A click while a composition is open commits it once, where it was
    // typed; the caret goes to the click. An input method that commits the
    // same text again a moment later adds nothing; what it commits next
    // goes in at the caret.
    void clickDuringCompositionCommitsOnce_data()
    {
        QTest::addColumn<qint64>("caret");
        QTest::addColumn<qint64>("click");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("caretAfter");
        // ab\ncd
        QTest::addRow("click before it") << qint64(4) << qint64(1) << QStringLiteral("ab\nckad") << qint64(1);
        QTest::addRow("click on a later line") << qint64(1) << qint64(4) << QStringLiteral("akab\ncd")
                                               << qint64(6);
    }
    void clickDuringCompositionCommitsOnce()
    {
        QFETCH(qint64, caret);
        QFETCH(qint64, click);
        QFETCH(QString, text);
        QFETCH(qint64, caretAfter);
        Fixture f(QStringLiteral("ab\ncd"));
        f.view->setCaret(caret, caret);
        QInputMethodEvent preedit(QStringLiteral("ka"), {{QInputMethodEvent::Cursor, 2, 1, QVariant()}});
        QApplication::sendEvent(f.view, &preedit);
        const QPoint at = f.pointOf(click);
        QTest::mouseClick(f.vp(), Qt::LeftButton, {}, at);
        QCOMPARE(f.buffer->text(), text);
        QCOMPARE(f.view->caretPosition(), caretAfter);
        f.commit(QStringLiteral("ka")); // the input method's late second commit
        QCOMPARE(f.buffer->text(), text);
        f.commit(QStringLiteral("Z"));
        QCOMPARE(f.buffer->text(), text.left(caretAfter) + QLatin1Char('Z') + text.mid(caretAfter));
    }

    // A double click selects the word under the mouse; on anything else
    // (a blank, a punctuation mark, an emoji) the character alone.
    void doubleClickSelects_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("at");
        QTest::addColumn<bool>("rightHalf");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<PlainText::LineBreak>("lineBreak");
        QTest::addColumn<qsizetype>("part");
        const auto lf = PlainText::LineBreak::Lf;
        const QString hello = QStringLiteral("hello, world");
        QTest::addRow("a word") << hello << qint64(8) << false << QStringLiteral("world") << lf << qsizetype(5);
        QTest::addRow("a word, its last letter's right half")
            << hello << qint64(4) << true << QStringLiteral("hello") << lf << qsizetype(5);
        QTest::addRow("a comma") << hello << qint64(5) << false << QStringLiteral(",") << lf << qsizetype(5);
        QTest::addRow("a comma's right half") << hello << qint64(5) << true << QStringLiteral(",") << lf << qsizetype(5);
        QTest::addRow("a blank") << hello << qint64(6) << false << QStringLiteral(" ") << lf << qsizetype(5);
        QTest::addRow("a blank's right half") << hello << qint64(6) << true << QStringLiteral(" ") << lf << qsizetype(5);
        const QString smile = QStringLiteral("see \U0001F600 here");
        QTest::addRow("an emoji") << smile << qint64(4) << false << QStringLiteral("\U0001F600") << lf << qsizetype(3);
        QTest::addRow("an emoji's right half") << smile << qint64(4) << true << QStringLiteral("\U0001F600") << lf
                                               << qsizetype(3);
        QTest::addRow("the blank before an emoji") << smile << qint64(3) << true << QStringLiteral(" ") << lf
                                                   << qsizetype(3);
        QTest::addRow("Cyrillic") << QStringLiteral("привет, мир") << qint64(2) << false << QStringLiteral("привет")
                                  << lf << qsizetype(3);
        QTest::addRow("digits") << QStringLiteral("abc 12345 def") << qint64(6) << false << QStringLiteral("12345")
                                << lf << qsizetype(4);
        QTest::addRow("underscores") << QStringLiteral("x snake_case_name y") << qint64(8) << false
                                     << QStringLiteral("snake_case_name") << lf << qsizetype(4);
        QTest::addRow("CR LF, second line") << QStringLiteral("one\ntwo\nthree") << qint64(5) << false
                                            << QStringLiteral("two") << PlainText::LineBreak::CrLf << qsizetype(4);
        QTest::addRow("CR LF, beyond a line's end") << QStringLiteral("one\ntwo\nthree") << qint64(3) << true
                                                    << QStringLiteral("one") << PlainText::LineBreak::CrLf
                                                    << qsizetype(4);
        QTest::addRow("a word across parts") << QStringLiteral("alpha beta gamma") << qint64(7) << false
                                             << QStringLiteral("beta") << lf << qsizetype(8);
    }
    void doubleClickSelects()
    {
        QFETCH(QString, text);
        QFETCH(qint64, at);
        QFETCH(bool, rightHalf);
        QFETCH(QString, selected);
        QFETCH(PlainText::LineBreak, lineBreak);
        QFETCH(qsizetype, part);
        Fixture f(text, false, QSize(400, 300), part, lineBreak);
        QPoint p = rightHalf ? f.rightHalfOf(at) : f.pointOf(at);
        if (at == f.buffer->lineStart(f.buffer->lineOf(at)) + f.buffer->lineLength(f.buffer->lineOf(at)))
            p.rx() += 30; // beyond the line's end
        QTest::mouseDClick(f.vp(), Qt::LeftButton, {}, p);
        QCOMPARE(f.view->selectedText(), selected);
    }

    // Ctrl+Right and Ctrl+Left in a line too long to be laid out whole go
    // where they go in the same line laid out whole, however long its words
    // (a base64 blob of thousands of characters among words).
    void wordMovesInAVeryLongLine_data()
    {
        QTest::addColumn<QString>("blob");
        QString letters, base64;
        const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
        for (int i = 0; i < 5000; ++i) {
            letters += alphabet.at((i * 7 + i / 13) % alphabet.size());
            base64 += (i % 97 == 50) ? QChar(u'+') : (i % 131 == 70) ? QChar(u'/') : letters.back();
        }
        QTest::addRow("one word") << letters;
        QTest::addRow("base64 with + and /") << base64 + QStringLiteral("==");
    }
    void wordMovesInAVeryLongLine()
    {
        QFETCH(QString, blob);
        const QString line = repeated(QStringLiteral("some words, here "), 200) + blob + QStringLiteral("  tail. ")
            + repeated(QStringLiteral("more words "), 300);
        QVERIFY(line.size() > 9000);
        Fixture f(line + QStringLiteral("\nnext"), false, QSize(400, 300), 4093);
        QTextLayout whole(line);
        whole.beginLayout();
        whole.createLine();
        whole.endLayout();
        const int blobStart = 200 * 17;
        const int blobEnd = blobStart + int(blob.size());
        for (int p : {blobStart, blobStart + 1, blobStart + 700, blobStart + 2600, blobEnd - 1, blobEnd, blobEnd + 1,
                      blobStart - 1, blobStart - 7, 5, int(line.size()) - 3}) {
            f.view->setCaret(p, p);
            QTest::keyClick(f.view, Qt::Key_Right, Qt::ControlModifier);
            QCOMPARE(f.view->caretPosition(), qint64(whole.nextCursorPosition(p, QTextLayout::SkipWords)));
            f.view->setCaret(p, p);
            QTest::keyClick(f.view, Qt::Key_Left, Qt::ControlModifier);
            QCOMPARE(f.view->caretPosition(), qint64(whole.previousCursorPosition(p, QTextLayout::SkipWords)));
        }
        // Through the blob in one key each way, and Ctrl+Shift selects it.
        f.view->setCaret(blobStart + 1, blobStart + 1);
        QTest::keyClick(f.view, Qt::Key_Left, Qt::ControlModifier);
        QCOMPARE(f.view->caretPosition(), qint64(whole.previousCursorPosition(blobStart + 1, QTextLayout::SkipWords)));
        f.view->setCaret(blobStart, blobStart);
        QTest::keyClick(f.view, Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(f.view->anchorPosition(), qint64(blobStart));
        QCOMPARE(f.view->caretPosition(), qint64(whole.nextCursorPosition(blobStart, QTextLayout::SkipWords)));
        // Ctrl+Backspace at the blob's end takes what Ctrl+Left passes.
        f.view->setCaret(blobEnd, blobEnd);
        QTest::keyClick(f.view, Qt::Key_Backspace, Qt::ControlModifier);
        const int back = whole.previousCursorPosition(blobEnd, QTextLayout::SkipWords);
        QCOMPARE(f.buffer->text(0, line.size() - (blobEnd - back)), line.left(back) + line.mid(blobEnd));
    }

    // With word wrap a screen reader's line is the screen line (the one Up
    // and Down move to), the last one of a text line with its break; a
    // paragraph is the text line. Without wrap a line is the text line.
    void accessibleLinesAreScreenLines_data()
    {
        QTest::addColumn<bool>("wrap");
        QTest::addRow("wrap") << true;
        QTest::addRow("no wrap") << false;
    }
    void accessibleLinesAreScreenLines()
    {
        QFETCH(bool, wrap);
        const QString first = repeated(QStringLiteral("word "), 40) + QStringLiteral("end");
        const QString text = first + QStringLiteral("\nsecond line");
        Fixture f(text, wrap, QSize(250, 300));
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(f.view);
        QVERIFY(iface);
        QAccessibleTextInterface *a = iface->textInterface();
        QVERIFY(a);

        // The screen lines a plain layout gives, as [start, end) of the text.
        QList<QPair<int, int>> rows;
        const QList<int> starts = wrap ? referenceRows(first, f.view->textFont(), wrapWidth(*f.view)) : QList<int>{0};
        QVERIFY(!wrap || starts.size() > 3);
        for (int i = 0; i < starts.size(); ++i)
            rows << qMakePair(starts.at(i), i + 1 < starts.size() ? starts.at(i + 1) : int(first.size()) + 1);
        rows << qMakePair(int(first.size()) + 1, int(text.size()));

        for (int i = 0; i < rows.size(); ++i) {
            const auto [s, e] = rows.at(i);
            for (int offset : {s, (s + e) / 2, e - 1}) {
                int gs = -1, ge = -1;
                QCOMPARE(a->textAtOffset(offset, QAccessible::LineBoundary, &gs, &ge), text.mid(s, e - s));
                QCOMPARE(gs, s);
                QCOMPARE(ge, e);
                const QString before = a->textBeforeOffset(offset, QAccessible::LineBoundary, &gs, &ge);
                QCOMPARE(before, i > 0 ? text.mid(rows.at(i - 1).first, rows.at(i - 1).second - rows.at(i - 1).first)
                                       : QString());
                const QString after = a->textAfterOffset(offset, QAccessible::LineBoundary, &gs, &ge);
                QCOMPARE(after, i + 1 < rows.size()
                                    ? text.mid(rows.at(i + 1).first, rows.at(i + 1).second - rows.at(i + 1).first)
                                    : QString());
            }
        }
        int ps = -1, pe = -1;
        QCOMPARE(a->textAtOffset(3, QAccessible::ParagraphBoundary, &ps, &pe), first + QLatin1Char('\n'));
        // Down moves to the next line the reader reads.
        f.view->setCaret(1, 1);
        QTest::keyClick(f.view, Qt::Key_Down);
        int cs = -1, ce = -1;
        a->textAtOffset(int(f.view->caretPosition()), QAccessible::LineBoundary, &cs, &ce);
        QCOMPARE(cs, rows.at(1).first);
    }

    // End on a wrapped line stays on the screen line: it stops before the
    // blank the line breaks after, not at the next screen line's start.
    void endStaysOnTheScreenLine_data()
    {
        QTest::addColumn<int>("row");
        QTest::addRow("first screen line") << 0;
        QTest::addRow("fourth screen line") << 3;
    }
    void endStaysOnTheScreenLine()
    {
        QFETCH(int, row);
        const QString line = repeated(QStringLiteral("word "), 200);
        Fixture f(line, true, QSize(220, 300));
        const QList<int> starts = referenceRows(line, f.view->textFont(), wrapWidth(*f.view));
        QVERIFY(starts.size() > row + 2);
        const qint64 from = starts.at(row) + (row ? 2 : 0);
        f.view->setCaret(from, from);
        QTest::keyClick(f.view, Qt::Key_End);
        const qint64 end = starts.at(row + 1) - 1;
        QCOMPARE(f.view->caretPosition(), end);
        QCOMPARE(f.buffer->charAt(end), QChar(u' '));
        QCOMPARE(f.view->screenPlace(end)->screenLine, row);
        // Shift+End selects to the same place; Home goes back to the start.
        f.view->setCaret(from, from);
        QTest::keyClick(f.view, Qt::Key_End, Qt::ShiftModifier);
        QCOMPARE(f.view->selectedText(), line.mid(from, end - from));
        QTest::keyClick(f.view, Qt::Key_Home);
        QCOMPARE(f.view->caretPosition(), qint64(starts.at(row)));
    }
};

QTEST_MAIN(TestPlainViewUser)
#include "tst_plainviewuser.moc"
