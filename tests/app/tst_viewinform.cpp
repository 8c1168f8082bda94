// The text view inside the real window: what the commands may do to it, and
// the caret panel kept true as its screen lines change.

#include "TestSupport.h"
#include "app/MainForm.h"
#include "editing/RichEdit.h"

#include <QAction>
#include <QTest>

namespace {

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

};

QTEST_MAIN(TestViewInForm)
#include "tst_viewinform.moc"
