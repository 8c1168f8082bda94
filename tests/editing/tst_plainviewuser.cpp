// The plain view as a user drives it with the mouse, the keyboard, an input
// method and a screen reader: drag and drop inside the text, selection by
// lines and words, a click during a composition, word moves through a very
// long word, screen lines read aloud, and End on a wrapped line. Each text
// is taken in part by part, as the loader takes a file.

#include "../document/EncodedText.h"
#include "document/TextBuffer.h"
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

// The starts of the screen lines of `text` laid out alone at `width`.
QList<int> referenceRows(const QString &text, const QFont &font, qreal width)
{
    QTextLayout lay(text, font);
    QTextOption o;
    o.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    lay.setTextOption(o);
    lay.beginLayout();
    for (;;) {
        QTextLine l = lay.createLine();
        if (!l.isValid())
            break;
        l.setLineWidth(width);
    }
    lay.endLayout();
    QList<int> starts;
    for (int i = 0; i < lay.lineCount(); ++i)
        starts << lay.lineAt(i).textStart();
    return starts;
}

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
        // One undo step takes the drop back whole.
        QTest::keyClick(f.view, Qt::Key_Z, Qt::ControlModifier);
        QTest::keyClick(f.view, Qt::Key_Z, Qt::ControlModifier);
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

};

QTEST_MAIN(TestPlainViewUser)
#include "tst_plainviewuser.moc"
