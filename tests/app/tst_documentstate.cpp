// Document state: the name, the modified flag, the caption and the three
// status panels through start-up, edits, caret moves and the command line.

#include "TestSupport.h"
#include "app/MainForm.h"
#include "document/model/DocumentText.h"
#include "app/StatusBar.h"
#include "editing/RichEdit.h"

#include <QDir>
#include <QTest>

namespace {
const QString Untitled = QStringLiteral("Без имени.txt");
const QString Mark = QStringLiteral("Изменен");
} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data fills the rows for its
// namesake. Each test builds its own TestWindow, so no document state passes from one to the next.
class TestDocumentState : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startState()
    {
        TestWindow w;
        QCOMPARE(w.FileName(), Untitled);
        QCOMPARE(w.form->windowTitle(), QStringLiteral("Без имени.txt - Quendal"));
        QCOMPARE(w.panel(0), Untitled);
        QCOMPARE(w.panel(1), QString());
        // Line and column count from 1 and are each padded to three characters, with a comma and a
        // blank between.
        QCOMPARE(w.panel(2), QStringLiteral("  1,   1"));
        QVERIFY(!w.Memo1()->modified());
        QVERIFY(w.Memo1()->isEmpty());
    }

    void userEditMarksModifiedAtOnce()
    {
        TestWindow w;
        QTest::keyClicks(w.Memo1()->view(), QStringLiteral("ab"));
        QCOMPARE(w.Memo1()->text(), QStringLiteral("ab"));
        QVERIFY(w.Memo1()->modified());
        QCOMPARE(w.panel(1), Mark);
        QCOMPARE(w.panel(2), QStringLiteral("  1,   3"));
        QCOMPARE(w.form->windowTitle(), QStringLiteral("Без имени.txt - Quendal"));
    }

    // The end of an update bracket is a change the editor does not count as
    // the user's: the mark shows the flag from before, then the flag is set.
    void updateBracketMarkLagsOneChange()
    {
        TestWindow w;
        w.Memo1()->beginUpdate();
        // Brackets nest: the depth is now 2, so the first endUpdate only brings it back to 1.
        w.Memo1()->beginUpdate();
        w.Memo1()->endUpdate();
        QCOMPARE(w.panel(1), QString()); // inner close does nothing
        QVERIFY(!w.Memo1()->modified());
        w.Memo1()->endUpdate();
        QCOMPARE(w.panel(1), QString());
        QVERIFY(w.Memo1()->modified());
        // The flag is already set when this second bracket closes, so the step that left the panel
        // empty before now shows the mark.
        w.Memo1()->beginUpdate();
        w.Memo1()->endUpdate();
        QCOMPARE(w.panel(1), Mark);
    }

    void programmaticReplacementCountsAsChange()
    {
        TestWindow w;
        // The four characters go in at the start and the caret ends up behind them, at column 5.
        // Unlike a closing bracket, this shows the mark at once.
        w.Memo1()->setSelText(QStringLiteral("3.14"));
        QVERIFY(w.Memo1()->modified());
        QCOMPARE(w.panel(1), Mark);
        QCOMPARE(w.panel(2), QStringLiteral("  1,   5"));
    }

    void caretPanel_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("anchor");
        QTest::addColumn<int>("caret");
        QTest::addColumn<QString>("shown");
        const QString two = QStringLiteral("abc\ndefgh");
        QTest::addRow("start") << two << 0 << 0 << "  1,   1";
        QTest::addRow("end of first line") << two << 3 << 3 << "  1,   4";
        QTest::addRow("second line") << two << 6 << 6 << "  2,   3";
        QTest::addRow("forward selection across lines") << two << 1 << 6 << "  2,   3";
        // Backwards: the column runs from the caret's line start to the
        // selection's end, past the length of the caret's line.
        QTest::addRow("backward selection across lines") << two << 8 << 1 << "  2,   9";
        // The line starts at 4 and the selection ends at 8, so column 5 is shown, though the caret
        // itself stands in column 2.
        QTest::addRow("backward selection in one line") << two << 8 << 5 << "  2,   5";
        // The second line starts at 7, so offset 10 is column 4; counting UTF-8 bytes would give a
        // larger number.
        QTest::addRow("Cyrillic text") << QStringLiteral("привет\nмир") << 10 << 10 << "  2,   4";
    }
    void caretPanel()
    {
        QFETCH(QString, text);
        QFETCH(int, anchor);
        QFETCH(int, caret);
        QFETCH(QString, shown);
        TestWindow w;
        w.Memo1()->setPlainText(text);
        // setCaret takes the caret first and the anchor second, the reverse of the table's
        // columns. The text must be in place before, since the offsets refer to it.
        w.Memo1()->setCaret(caret, anchor);
        QCOMPARE(w.panel(2), shown);
        // Neither setPlainText nor setCaret counts as an edit, while setSelText does.
        QVERIFY(!w.Memo1()->modified());
    }

    void caretPanelWidensPastThreeDigits()
    {
        TestWindow w;
        QStringList lines;
        for (int i = 0; i < 1234; ++i)
            lines << QString();
        lines << QString(1500, QLatin1Char('x'));
        // With wrapping on, the panel counts display lines, so a split of the long last line could
        // change both numbers.
        w.Memo1()->setWordWrap(false);
        w.Memo1()->setPlainText(lines.join(QLatin1Char('\n')));
        w.Memo1()->setCaret(1234 + 1500, 1234 + 1500);
        QCOMPARE(w.panel(2), QStringLiteral("1235, 1501"));
    }

    // With word wrap a wrapped paragraph counts as several lines.
    void caretPanelCountsDisplayLines()
    {
        TestWindow w;
        w.form->resize(400, 300);
        // Lets pending resize events be handled, so that the text wraps at the narrow width.
        QTest::qWait(0);
        const QString words = QStringLiteral("word ").repeated(200);
        w.Memo1()->setPlainText(words + QStringLiteral("\nlast"));
        w.Memo1()->setCaret(0, 0);
        QTest::keyClick(w.Memo1()->view(), Qt::Key_Down);
        QVERIFY(w.Memo1()->caretPosition() > 0);
        QVERIFY(w.Memo1()->caretPosition() < words.size());
        // Down moved one display line inside the first paragraph, and the column starts again at 1
        // on the wrapped line.
        QCOMPARE(w.panel(2), QStringLiteral("  2,   1"));

        w.Memo1()->setCaret(words.size() + 1, words.size() + 1);
        const int wrapped = w.panel(2).section(QLatin1Char(','), 0, 0).trimmed().toInt();
        QVERIFY2(wrapped > 3, qPrintable(w.panel(2)));

        w.Memo1()->setWordWrap(false);
        // "last" starts at offset 1001, so 1002 is column 2; without wrapping the 1000 characters
        // before it are one line.
        w.Memo1()->setCaret(words.size() + 2, words.size() + 2);
        QCOMPARE(w.panel(2), QStringLiteral("  2,   2"));
    }

    void setFileNameUsesFilePart_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addRow("full path") << "/home/u/notes.txt"
                                   << "notes.txt - Quendal";
        QTest::addRow("backslash path") << "C:\\docs\\a.rtf"
                                        << "a.rtf - Quendal";
        QTest::addRow("drive and name") << "C:a.txt"
                                        << "a.txt - Quendal";
        QTest::addRow("bare name") << "notes"
                                   << "notes - Quendal";
        // Calling QString::arg on text that already holds the name would replace the %1 in it.
        QTest::addRow("percent signs kept") << "/t/%1 %s.txt"
                                            << "%1 %s.txt - Quendal";
    }
    void setFileNameUsesFilePart()
    {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        TestWindow w;
        w.form->SetFileName(name);
        QCOMPARE(w.FileName(), name);
        QCOMPARE(w.form->windowTitle(), caption);
        QCOMPARE(w.panel(0), Untitled); // the panel is not SetFileName's business
    }

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("fileName"); // relative to the temp folder, empty: untitled
        QTest::addRow("no argument") << QStringList{} << QString();
        QTest::addRow("missing file") << QStringList{"missing.txt"} << QString();
        QTest::addRow("folder") << QStringList{"folder"} << QString();
        QTest::addRow("path with blanks") << QStringList{"with blanks.txt"} << "with blanks.txt";
        QTest::addRow("first of several") << QStringList{"a.txt", "with blanks.txt"} << "a.txt";
        QTest::addRow("only the first is tried") << QStringList{"missing.txt", "a.txt"} << QString();
    }
    void commandLine()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, fileName);
        QTemporaryDir files;
        QVERIFY(QDir(files.path()).mkdir(QStringLiteral("folder")));
        TestFiles::write(files.filePath(QStringLiteral("a.txt")), "alpha\n");
        TestFiles::write(files.filePath(QStringLiteral("with blanks.txt")), "blanks\n");
        // Relative names stay relative: run from the files' folder.
        const QString oldCwd = QDir::currentPath();
        QDir::setCurrent(files.path());
        TestWindow w(args);
        // Restored before the checks below, because a failing check returns from the function and
        // would leave later tests in a folder that gets deleted.
        QDir::setCurrent(oldCwd);

        QVERIFY(w.prompts.errors.isEmpty());
        QVERIFY(!w.Memo1()->modified());
        QCOMPARE(w.panel(1), QString());
        if (fileName.isEmpty()) {
            QCOMPARE(w.FileName(), Untitled);
            QCOMPARE(w.form->windowTitle(), QStringLiteral("Без имени.txt - Quendal"));
            QVERIFY(w.Memo1()->isEmpty());
        } else {
            QCOMPARE(w.FileName(), fileName);
            QCOMPARE(w.panel(0), fileName);
            QCOMPARE(w.form->windowTitle(), fileName + QStringLiteral(" - Quendal"));
            QVERIFY(!w.Memo1()->isEmpty());
            QCOMPARE(w.panel(2), QStringLiteral("  1,   1"));
        }
    }

    // Only the first showing loads the file; showing again changes nothing.
    void showAgainDoesNotReload()
    {
        QTemporaryDir files;
        const QString name = files.filePath(QStringLiteral("a.txt"));
        TestFiles::write(name, "alpha");
        TestWindow w({name});
        // The caret is at the start after loading, so the text becomes "xalpha"; a reload on the
        // second show would put back "alpha".
        QTest::keyClicks(w.Memo1()->view(), QStringLiteral("x"));
        w.form->hide();
        w.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
        QCOMPARE(w.Memo1()->text(), QStringLiteral("xalpha"));
        QVERIFY(w.Memo1()->modified());
    }
};

QTEST_MAIN(TestDocumentState)
#include "tst_documentstate.moc"
