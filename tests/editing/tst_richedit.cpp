// The editor component's own behaviour: the selection bar, word-wise drag
// selection, the modified flag and the notifications.

#include "editing/RichEdit.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextCursor>
#include <QTextDocument>
#include <QTest>

// Drives a RichEdit the way a user or a calling program would and compares its text, selection,
// flags and signals with exact values. Each test builds its own editor, so no state passes from
// one to the next and they can run in any order. Tests that depend on geometry, input or visible
// scroll bars first show the editor and wait until it is exposed. Mouse and drag positions come
// from a text position turned into a pixel by the two helpers, and events are delivered
// synchronously, so results can be checked on the next line.
class TestRichEdit : public QObject {
    Q_OBJECT
private:
    static QWidget *viewport(RichEdit &e) { return qobject_cast<QAbstractScrollArea *>(e.view())->viewport(); }

    // The result is in viewport coordinates. Callers rely on it hitting the boundary before the
    // character: a drag from 2 to 4 in "alpha" must select "ph".
    static QPoint pointOf(RichEdit &e, int position) { return e.characterRect(position).center() + QPoint(1, 0); }

private Q_SLOTS:
    void clickInSelectionBarSelectsTheLine()
    {
        RichEdit e;
        e.resize(400, 200);
        e.show();
        QVERIFY(QTest::qWaitForWindowExposed(&e));
        e.setPlainText(QStringLiteral("first line\nsecond line\nthird"));
        const QPoint inSecond = pointOf(e, 13);
        QWidget *view = e.view();
        // The click goes to the view itself rather than its viewport, so the y found in viewport
        // coordinates is shifted by the viewport's own offset.
        const QPoint inBar(3, viewport(e)->y() + inSecond.y());
        QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, inBar);
        QCOMPARE(e.selText(), QStringLiteral("second line\n"));
        // "first line" and its newline take positions 0 to 10, so the second line starts at 11;
        // its own newline belongs to the selection.
        QCOMPARE(e.selStart(), 11);
    }

    // Content dropped in from another program goes where a paste would put
    // it: formatted content moves a plain text into the rich view with its
    // formatting, plain text stays plain.
    void dropFromElsewhere_data()
    {
        QTest::addColumn<bool>("formatted");
        QTest::addRow("formatted") << true;
        QTest::addRow("plain") << false;
    }
    void dropFromElsewhere()
    {
        QFETCH(bool, formatted);
        RichEdit e;
        e.resize(400, 200);
        e.show();
        QVERIFY(QTest::qWaitForWindowExposed(&e));
        e.setPlainText(QStringLiteral("first line\nsecond"));
        QVERIFY(!e.isRich());
        // The events keep only a pointer to this object, so it must outlive both of them.
        QMimeData content;
        content.setText(QStringLiteral("NEW"));
        if (formatted)
            content.setHtml(QStringLiteral("<b>NEW</b>"));
        const QPoint at = pointOf(e, 6) - QPoint(2, 0); // before "line"
        // The drag has to enter and be accepted before the drop is sent, as in a real drag and
        // drop.
        QDragEnterEvent enter(at, Qt::CopyAction, &content, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport(e), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, &content, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport(e), &drop);
        QVERIFY(drop.isAccepted());
        QCOMPARE(e.text(), QStringLiteral("first NEWline\nsecond"));
        QCOMPARE(e.isRich(), formatted);
        if (formatted) {
            QTextCursor c(&e.model().textDocument());
            // charFormat() describes the character before the cursor. NEW fills 6 to 8, so
            // position 8 reads the format of its "E".
            c.setPosition(8);
            QVERIFY(c.charFormat().fontWeight() >= QFont::Bold);
        }
    }

    void dragSelectsWholeWordsOnceItLeavesTheFirst()
    {
        RichEdit e;
        e.resize(500, 200);
        e.show();
        QVERIFY(QTest::qWaitForWindowExposed(&e));
        e.setPlainText(QStringLiteral("alpha beta gamma"));
        QWidget *vp = viewport(e);
        const QPoint start = pointOf(e, 2);  // inside "alpha"
        const QPoint inside = pointOf(e, 4); // still inside "alpha"
        const QPoint beyond = pointOf(e, 8); // inside "beta"
        QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, start);
        // Built by hand so that the left button counts as held during the move; the button
        // argument is NoButton because a move presses nothing.
        QMouseEvent move1(QEvent::MouseMove, inside, vp->mapToGlobal(inside), Qt::NoButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(vp, &move1);
        QCOMPARE(e.selText(), QStringLiteral("ph"));
        QMouseEvent move2(QEvent::MouseMove, beyond, vp->mapToGlobal(beyond), Qt::NoButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(vp, &move2);
        // Both ends snap outwards once the pointer is in "beta": the start goes from 2 back to 0
        // and the end from 8 on to 10.
        QCOMPARE(e.selText(), QStringLiteral("alpha beta"));
        QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, beyond);
    }

    void scrollBars()
    {
        RichEdit e;
        e.resize(300, 200);
        e.show();
        QVERIFY(QTest::qWaitForWindowExposed(&e));
        auto *area = qobject_cast<QAbstractScrollArea *>(e.view());
        QVERIFY(area->verticalScrollBar()->isVisible());
        QVERIFY(!area->horizontalScrollBar()->isVisible());
        // The editor is empty throughout, so the bars' visibility follows the wrap setting, not
        // the length of the text.
        e.setWordWrap(false);
        QVERIFY(area->horizontalScrollBar()->isVisible());
    }

    // The flag is set before the change is reported, and undo counts as a
    // change too.
    void userEditsSetTheFlagBeforeReporting()
    {
        RichEdit e;
        e.show();
        QVERIFY(QTest::qWaitForWindowExposed(&e));
        QList<bool> flagAtReport;
        connect(&e, &RichEdit::changed, [&] { flagAtReport << e.modified(); });
        QTest::keyClicks(e.view(), QStringLiteral("a"));
        e.setModified(false);
        e.undo();
        // Exactly two reports, one for the key and one for the undo; setModified(false) between
        // them must add none.
        QCOMPARE(flagAtReport, QList<bool>({true, true}));
        QVERIFY(e.isEmpty());
    }

    void clearEmptiesWithoutReportingAChange()
    {
        RichEdit e;
        e.setSelText(QStringLiteral("abc"));
        // The spies start after the text is set, so they record only what clear() emits.
        QSignalSpy changed(&e, &RichEdit::changed);
        QSignalSpy moved(&e, &RichEdit::selectionChanged);
        e.clear();
        QVERIFY(e.isEmpty());
        QVERIFY(!e.modified());
        QCOMPARE(changed.count(), 0);
        QVERIFY(moved.count() >= 1);
    }

    void selTextIsOneUndoStep()
    {
        RichEdit e;
        e.setPlainText(QStringLiteral("one two"));
        e.setSelection(4, 3);
        e.setSelText(QStringLiteral("3.14"));
        QCOMPARE(e.text(), QStringLiteral("one 3.14"));
        // The replacement starts at 4 and is four characters long, which leaves the caret at 8.
        QCOMPARE(e.caretPosition(), 8);
        QCOMPARE(e.selLength(), 0);
        // If removing "two" and inserting "3.14" were separate steps, one undo would leave "one ".
        e.undo();
        QCOMPARE(e.text(), QStringLiteral("one two"));
    }

    // A font change is the program's, not the user's.
    void fontChangeIsNotAnEdit()
    {
        RichEdit e;
        QSignalSpy changed(&e, &RichEdit::changed);
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPointSize(20);
        e.setEditorFont(f);
        QCOMPARE(changed.count(), 0);
        QVERIFY(!e.modified());
        QCOMPARE(e.model().defaultFont().pointSize(), 20);
    }
};

QTEST_MAIN(TestRichEdit)
#include "tst_richedit.moc"
