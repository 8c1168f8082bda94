// The text view inside the real window: what the commands may do to it, and
// the caret panel kept true as its screen lines change.

#include "TestSupport.h"
#include "app/MainForm.h"
#include "document/model/DocumentText.h"
#include "document/text/TextBuffer.h"
#include "editing/PlainView.h"
#include "editing/RichEdit.h"

#include "about/AboutForm.h"

#include <QAction>
#include <QGlyphRun>
#include <QLabel>
#include <QRawFont>
#include <QSet>
#include <QScrollBar>
#include <QTest>
#include <QTextLayout>

namespace {

// How many screen lines `text` takes laid out alone at `width`.
int referenceRowCount(const QString &text, const QFont &font, qreal width)
{
    return std::max(1, int(referenceRows(text, font, width).size()));
}

// The families of the faces that draw `text` in `font`.
QSet<QString> facesDrawing(const QString &text, const QFont &font)
{
    QTextLayout lay(text, font);
    lay.beginLayout();
    lay.createLine();
    lay.endLayout();
    QSet<QString> faces;
    for (const QGlyphRun &run : lay.glyphRuns())
        faces << run.rawFont().familyName();
    return faces;
}

QString repeated(const QString &piece, int times)
{
    QString out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

} // namespace

class TestViewInForm : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Read-only refuses Undo and Redo whichever way they are asked for, in
    // plain and in rich text; off again, the same way works (so each way
    // reaches the editor at all).
    void readOnlyRefusesUndoAndRedo_data()
    {
        QTest::addColumn<bool>("rich");
        QTest::addColumn<bool>("redo");
        QTest::addColumn<QString>("way"); // a key, or an item's name
        for (bool rich : {false, true}) {
            const char *kind = rich ? "rich" : "plain";
            QTest::addRow("%s, Ctrl+Z", kind) << rich << false << QStringLiteral("Ctrl+Z");
            QTest::addRow("%s, Отмена", kind) << rich << false << QStringLiteral("undo1");
            QTest::addRow("%s, context menu Отменить", kind) << rich << false << QStringLiteral("N14");
            QTest::addRow("%s, Ctrl+Q", kind) << rich << true << QStringLiteral("Ctrl+Q");
            QTest::addRow("%s, Возврат", kind) << rich << true << QStringLiteral("redo1");
        }
    }
    void readOnlyRefusesUndoAndRedo()
    {
        QFETCH(bool, rich);
        QFETCH(bool, redo);
        QFETCH(QString, way);
        TestWindow w;
        if (rich)
            w.open(QStringLiteral("a.rtf"), QByteArrayLiteral("{\\rtf1\\ansi abc}"));
        else
            w.open(QStringLiteral("a.txt"), QByteArrayLiteral("abc"));
        QCOMPARE(w.Memo1()->isRich(), rich);
        QWidget *view = w.Memo1()->view();
        typeText(view, QStringLiteral("xy"));
        QCOMPARE(w.Memo1()->text(), QStringLiteral("xyabc"));
        if (redo) {
            w.Memo1()->undo();
            QCOMPARE(w.Memo1()->text(), QStringLiteral("abc"));
        }
        const QString before = w.Memo1()->text();
        auto ask = [&] {
            if (way.startsWith(QLatin1String("Ctrl+")))
                QTest::keyClick(view, way == QLatin1String("Ctrl+Z") ? Qt::Key_Z : Qt::Key_Q, Qt::ControlModifier);
            else
                w.form->action(way)->trigger();
        };

        QAction *readOnly = w.form->action(QStringLiteral("Readonly1"));
        readOnly->trigger();
        QVERIFY(w.Memo1()->readOnly());
        ask();
        QCOMPARE(w.Memo1()->text(), before);

        readOnly->trigger();
        ask();
        QCOMPARE(w.Memo1()->text(), redo ? QStringLiteral("xyabc") : QStringLiteral("abc"));
    }

    // Switching word wrap moves the caret onto another screen line: the
    // caret panel says so at once, as a caret move would, in both kinds of
    // text and both ways.
    void caretPanelFollowsTheWrapSwitch_data()
    {
        QTest::addColumn<bool>("rich");
        QTest::addRow("plain") << false;
        QTest::addRow("rich") << true;
    }
    void caretPanelFollowsTheWrapSwitch()
    {
        QFETCH(bool, rich);
        const QByteArray line = repeated(QStringLiteral("word "), 300).toLatin1() + "end";
        if (rich) {
            TestWindow w;
            w.open(QStringLiteral("a.rtf"), "{\\rtf1\\ansi first\\par " + line + "}");
            check(w, line.size());
        } else {
            TestWindow w;
            w.open(QStringLiteral("a.txt"), "first\n" + line);
            check(w, line.size());
        }
    }

    // Planted-fault guard: a long wrapped line that was counted once grows
    // by typing at its end. After each word the view's count of screen lines
    // is the layout's, the scroll bar spans that many lines, and when the
    // line takes 61 screen lines, Enter puts the caret on screen line 62,
    // which the caret panel says.
    void typingKeepsTheCountOfAWrappedLine()
    {
        TestWindow w;
        w.open(QStringLiteral("a.txt"), repeated(QStringLiteral("word "), 600).toLatin1());
        auto *view = qobject_cast<PlainView *>(w.Memo1()->view());
        QVERIFY(view);
        QVERIFY(w.Memo1()->wordWrap());
        // A width at which the text takes a little fewer than 61 lines.
        const QFont font = view->textFont();
        const qreal margins = 2 * view->characterRect(0).x();
        int width = 200;
        while (referenceRowCount(view->buffer()->text(), font, width - margins) > 58)
            width += 4;
        w.form->resize(w.form->width() - view->viewport()->width() + width, 500);
        QTRY_COMPARE(view->viewport()->width(), width);
        QTRY_COMPARE(view->screenLineCount(),
                     referenceRowCount(view->buffer()->text(), font, width - margins)); // counted
        view->setFocus();
        QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);

        QScrollBar *bar = view->verticalScrollBar();
        int rows = 0;
        for (int i = 0; i < 300 && rows < 61; ++i) {
            typeText(view, QStringLiteral("word "));
            const QString text = view->buffer()->text();
            rows = referenceRowCount(text, font, width - margins);
            QTRY_VERIFY(view->screenPlace(text.size()).has_value());
            QTRY_COMPARE(view->screenLineCount(), rows);
            QCOMPARE(bar->maximum() + bar->pageStep(), rows);
            QCOMPARE(view->screenPlace(text.size())->screenLine, rows - 1);
        }
        QCOMPARE(rows, 61);
        QTest::keyClick(view, Qt::Key_Return);
        QTRY_COMPARE(w.panel(2), DocumentText::caretPanel(62, 1));
        QCOMPARE(view->screenLineCount(), 62);
        QCOMPARE(bar->maximum() + bar->pageStep(), 62);
    }

    // Latin and Cyrillic in the editor's font are drawn in one face, the
    // same before and after the About box was made; the box's own texts
    // keep their narrow face where its Windows fonts are missing.
    void editorFontDrawsLatinAndCyrillicAlike()
    {
        TestWindow w;
        auto *view = qobject_cast<PlainView *>(w.Memo1()->view());
        QVERIFY(view);
        const QString mixed = QStringLiteral("Latin text и кириллица, Ёё Жж");
        const QFont editor = view->textFont();
        const QSet<QString> before = facesDrawing(mixed, editor);
        QCOMPARE(before.size(), 1);
        view->repaint();

        TAboutF &about = w.aboutBox();
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        const QSet<QString> after = facesDrawing(mixed, view->textFont());
        QCOMPARE(after, before);
        QFont fresh(editor.family());
        fresh.setPointSizeF(editor.pointSizeF());
        QCOMPARE(facesDrawing(mixed, fresh), before);
        for (const QString &latinOrCyrillic : {QStringLiteral("Latin"), QStringLiteral("кириллица")})
            QCOMPARE(facesDrawing(latinOrCyrillic, view->textFont()), before);

        // The box's texts in Tahoma are drawn in Tahoma or the narrow face
        // standing in for it, Latin and Cyrillic alike.
        const QStringList narrow{QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"),
                                 QStringLiteral("Arimo"), QStringLiteral("DejaVu Sans Condensed")};
        auto *label = about.findChild<QLabel *>(QStringLiteral("Label4"));
        QVERIFY(label);
        const QSet<QString> boxFaces = facesDrawing(mixed, label->font());
        QCOMPARE(boxFaces.size(), 1);
        QVERIFY2(narrow.contains(*boxFaces.begin(), Qt::CaseInsensitive), qPrintable(*boxFaces.begin()));
        about.close();
    }

private:
    void check(TestWindow &w, qint64 lineLength)
    {
        QWidget *view = w.Memo1()->view();
        QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
        QAction *wrap = w.form->action(QStringLiteral("wordwrap1"));
        QVERIFY(w.Memo1()->wordWrap());
        const QString wrapped = w.panel(2);
        QVERIFY2(wrapped.trimmed().section(QLatin1Char(','), 0, 0).toInt() > 2, qPrintable(wrapped));

        wrap->trigger();
        QVERIFY(!w.Memo1()->wordWrap());
        QTRY_COMPARE(w.panel(2), DocumentText::caretPanel(2, lineLength + 1));

        wrap->trigger();
        QVERIFY(w.Memo1()->wordWrap());
        QTRY_COMPARE(w.panel(2), wrapped);
        // As a move away and back gives it.
        QTest::keyClick(view, Qt::Key_Left);
        QTest::keyClick(view, Qt::Key_Right);
        QCOMPARE(w.panel(2), wrapped);
    }
};

QTEST_MAIN(TestViewInForm)
#include "tst_viewinform.moc"
