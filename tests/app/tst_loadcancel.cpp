// A load the user stops: Esc or the window's close during the load of a big
// file. A cancelled Open leaves the previous document exactly as it was, a
// cancelled command-line load the empty untitled one; a close during a load
// stops the load and then closes as usual.

#include "TestSupport.h"
#include "app/MainForm.h"
#include "app/StatusBar.h"
#include "editing/RichEdit.h"

#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <functional>

using Answer = Prompts::Answer;

namespace {

const QString Untitled = QStringLiteral("Без имени.txt");
const QString Mark = QStringLiteral("Изменен");

// Lines enough for several pieces of a load.
QByteArray bigText()
{
    QByteArray line("a line of a big file, with some words in it\n");
    QByteArray out;
    while (out.size() < 4 * 1000 * 1000)
        out += line;
    return out;
}

// Runs `action` once, as soon as the editor is inside a load and shows the
// first part of the new text.
class DuringLoad : public QObject {
public:
    DuringLoad(RichEdit *edit, std::function<void()> action) : m_edit(edit), m_action(std::move(action))
    {
        m_timer.setInterval(0);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            if (m_edit->updateDepth() == 0 || m_edit->model().text(0, 6) != u"a line")
                return;
            m_timer.stop();
            ran = true;
            m_action();
        });
        m_timer.start();
    }
    bool ran = false;

private:
    RichEdit *m_edit;
    std::function<void()> m_action;
    QTimer m_timer;
};

} // namespace

class TestLoadCancel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cancelledOpenLeavesThePreviousDocument()
    {
        TestWindow w;
        const QString old = w.open(QStringLiteral("old.txt"), "old text\n");
        w.Memo1()->setCaret(4, 4);
        QTest::keyClicks(w.Memo1()->view(), QStringLiteral("new "));
        w.Memo1()->setCaret(2, 6); // a selection made backwards
        const QString text = w.Memo1()->text();
        QCOMPARE(text, QStringLiteral("old new text\n"));

        const QString big = w.path(QStringLiteral("big.txt"));
        TestFiles::write(big, bigText());
        w.prompts.confirmAnswers = {Answer::No};
        w.prompts.openNames = {big};
        DuringLoad esc(w.Memo1(), [&w] { QTest::keyClick(w.Memo1()->view(), Qt::Key_Escape); });
        QVERIFY(!w.form->run([&w] { w.form->open1Click(); }));
        QVERIFY(esc.ran);

        QCOMPARE(w.FileName(), old);
        QCOMPARE(w.form->windowTitle(), QStringLiteral("old.txt - Quendal"));
        QCOMPARE(w.panel(StatusBar::NamePanel), old);
        QCOMPARE(w.panel(StatusBar::ModifiedPanel), Mark);
        QVERIFY(w.Memo1()->modified());
        QCOMPARE(w.Memo1()->text(), text);
        QCOMPARE(w.Memo1()->caretPosition(), 2);
        QCOMPARE(w.Memo1()->anchorPosition(), 6);
        QVERIFY(w.prompts.errors.isEmpty());
        // The progress is gone from the status bar.
        QVERIFY(!w.form->findChild<QWidget *>(QStringLiteral("LoadProgress")));
        // The undo history is the old one: typing goes on and undo takes it back.
        w.Memo1()->undo();
        QCOMPARE(w.Memo1()->text(), QStringLiteral("old text\n"));
        QCOMPARE(w.Memo1()->updateDepth(), 0);
    }

    // The first screen of a long file shows under its name, and what is typed
    // there while the rest comes in goes into the new text, not nowhere.
    void typingDuringALoadGoesIntoTheNewText()
    {
        TestWindow w;
        const QString big = w.path(QStringLiteral("big.txt"));
        TestFiles::write(big, bigText());
        w.prompts.openNames = {big};
        QString captionDuringLoad;
        DuringLoad type(w.Memo1(), [&w, &captionDuringLoad] {
            captionDuringLoad = w.form->windowTitle();
            QTest::keyClicks(w.Memo1()->view(), QStringLiteral("XY"));
        });
        QVERIFY(w.form->run([&w] { w.form->open1Click(); }));
        QVERIFY(type.ran);
        QCOMPARE(captionDuringLoad, QStringLiteral("big.txt - Quendal"));
        QTRY_COMPARE(w.Memo1()->model().text(0, 3), QStringLiteral("XYa"));
        QCOMPARE(w.Memo1()->text(), QStringLiteral("XY") + QString::fromLatin1(bigText()));
        QVERIFY(w.Memo1()->modified());
    }

    void closeDuringCommandLineLoadLeavesAnEmptyUntitledDocumentAndCloses()
    {
        QTemporaryDir files;
        const QString big = files.filePath(QStringLiteral("big.txt"));
        TestFiles::write(big, bigText());
        TestWindow w({big}, false);
        DuringLoad close(w.Memo1(), [&w] { w.form->close(); });
        w.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
        QTRY_VERIFY(close.ran);
        QTRY_VERIFY(!w.form->isVisible());

        QCOMPARE(w.FileName(), Untitled);
        QCOMPARE(w.form->windowTitle(), QStringLiteral("Без имени.txt - Quendal"));
        QCOMPARE(w.panel(StatusBar::NamePanel), Untitled);
        QCOMPARE(w.panel(StatusBar::ModifiedPanel), QString());
        QVERIFY(!w.Memo1()->modified());
        QVERIFY(w.Memo1()->isEmpty());
        QVERIFY(!w.Memo1()->model().canUndo());
        QVERIFY(w.prompts.questions.isEmpty());
        QVERIFY(w.prompts.errors.isEmpty());
    }

    // Without a cancel the same load goes through, and the input that was
    // held back during it changes nothing.
    void uncancelledLoadCompletes()
    {
        TestWindow w;
        const QString big = w.path(QStringLiteral("big.txt"));
        const QByteArray bytes = bigText();
        TestFiles::write(big, bytes);
        w.prompts.openNames = {big};
        DuringLoad typing(w.Memo1(), [&w] { QTest::keyClicks(w.Memo1()->view(), QStringLiteral("zz")); });
        QVERIFY(w.form->run([&w] { w.form->open1Click(); }));
        QVERIFY(typing.ran);
        QCOMPARE(w.FileName(), big);
        QVERIFY(!w.Memo1()->modified());
        QCOMPARE(w.Memo1()->text().size(), bytes.size());
        QVERIFY(w.form->isVisible());
    }
};

QTEST_MAIN(TestLoadCancel)
#include "tst_loadcancel.moc"
