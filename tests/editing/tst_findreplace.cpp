// Find, Find next and Replace as the user runs them: the dialogs' buttons,
// F3, the last search, the not-found message, the current-match rule of
// Replace, Replace All, what the dialogs propose, where they stand, and the
// keys typed in them that go to the main window first.

#include "TestSupport.h"

#include "app/MainForm.h"
#include "editing/FindReplace.h"
#include "editing/RichEdit.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>

namespace {

void trigger(TestWindow &w, const char *item)
{
    w.form->action(QString::fromLatin1(item))->trigger();
}

FindReplace &search(TestWindow &w)
{
    return w.Memo1()->findReplace();
}

QString notFound(const QString &text)
{
    return QStringLiteral("Текст \"%1\" не найден.").arg(text);
}

template<class T>
T *child(QWidget *dialog, const char *name)
{
    T *w = dialog->findChild<T *>(QString::fromLatin1(name));
    if (!w)
        qFatal("no %s in the dialog", name);
    return w;
}

// Fills the dialog's fields as the user would.
void fill(SearchDialog *d, const QString &text, bool matchCase = false, bool wholeWord = false, bool up = false,
          const QString &replacement = QString())
{
    child<QLineEdit>(d, "findText")->setText(text);
    child<QCheckBox>(d, "matchCase")->setChecked(matchCase);
    child<QCheckBox>(d, "wholeWord")->setChecked(wholeWord);
    if (d->kind() == SearchDialog::Kind::Find)
        child<QRadioButton>(d, up ? "up" : "down")->setChecked(true);
    else
        child<QLineEdit>(d, "replaceText")->setText(replacement);
}

void press(SearchDialog *d, const char *button)
{
    child<QPushButton>(d, button)->click();
}

SearchDialog *openFind(TestWindow &w)
{
    trigger(w, "Find1");
    return search(w).findDialog();
}

SearchDialog *openReplace(TestWindow &w)
{
    trigger(w, "replace1");
    return search(w).replaceDialog();
}

} // namespace

class TestFindReplace : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // "abc abc abc": each Find Next (or F3 after the first) selects the next
    // occurrence in the direction; past the last one the not-found message
    // comes and the selection stays. No wrap-around.
    void walk_data()
    {
        QTest::addColumn<bool>("up");
        QTest::addColumn<bool>("viaF3");
        QTest::addColumn<QList<int>>("starts");
        QTest::addRow("down, button") << false << false << QList<int>{0, 4, 8};
        QTest::addRow("down, F3") << false << true << QList<int>{0, 4, 8};
        QTest::addRow("up, button") << true << false << QList<int>{8, 4, 0};
        QTest::addRow("up, F3") << true << true << QList<int>{8, 4, 0};
    }

    void walk()
    {
        QFETCH(bool, up);
        QFETCH(bool, viaF3);
        QFETCH(QList<int>, starts);
        TestWindow w;
        w.open(QStringLiteral("abc.txt"), "abc abc abc");
        RichEdit &e = *w.Memo1();
        e.setCaret(up ? 11 : 0, up ? 11 : 0);
        SearchDialog *d = openFind(w);
        fill(d, QStringLiteral("abc"), false, false, up);
        for (int i = 0; i <= starts.size(); ++i) {
            if (i > 0 && viaF3)
                QTest::keyClick(e.view(), Qt::Key_F3);
            else
                press(d, "findNextButton");
            const int expected = starts.at(qMin(i, int(starts.size()) - 1));
            QCOMPARE(e.selStart(), expected);
            QCOMPARE(e.selLength(), 3);
            QCOMPARE(w.prompts.warnings.size(), i < starts.size() ? 0 : 1);
        }
        QCOMPARE(w.prompts.warnings.last(), notFound(QStringLiteral("abc")));
        QVERIFY(!e.modified());
    }

    // Whole word, match case and Cyrillic letters of either case, through
    // the dialog.
    void options_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("searchText");
        QTest::addColumn<bool>("matchCase");
        QTest::addColumn<bool>("wholeWord");
        QTest::addColumn<int>("start");
        QTest::addRow("part of a word") << "concat cat"
                                        << "CAT" << false << false << 3;
        QTest::addRow("whole word") << "concat cat"
                                    << "cat" << false << true << 7;
        QTest::addRow("match case") << "Cat cat"
                                    << "cat" << true << false << 4;
        QTest::addRow("Ё finds ё") << "ель ёлка"
                                   << "ЁЛКА" << false << false << 4;
        QTest::addRow("й finds Й") << "мой ЙОГУРТ"
                                   << "йогурт" << false << true << 4;
        QTest::addRow("not found") << "abc"
                                   << "abd" << false << false << -1;
        // The message shows the text as typed, placeholder signs included.
        QTest::addRow("not found, with %% signs") << "abc"
                                                  << "%1 %2 %s" << false << false << -1;
    }

    void options()
    {
        QFETCH(QString, text);
        QFETCH(QString, searchText);
        QFETCH(bool, matchCase);
        QFETCH(bool, wholeWord);
        QFETCH(int, start);
        TestWindow w;
        w.open(QStringLiteral("t.txt"), text.toUtf8());
        RichEdit &e = *w.Memo1();
        e.setSelection(0, 1);
        SearchDialog *d = openFind(w);
        fill(d, searchText, matchCase, wholeWord);
        e.setCaret(0, 0);
        press(d, "findNextButton");
        if (start < 0) {
            QCOMPARE(w.prompts.warnings, QStringList{notFound(searchText)});
            QCOMPARE(e.selLength(), 0);
        } else {
            QVERIFY(w.prompts.warnings.isEmpty());
            QCOMPARE(e.selStart(), start);
            QCOMPARE(e.selLength(), searchText.size());
        }
    }

    // F3 before any search: nothing but the beep; no dialog, no message, the
    // focus in the editor.
    void findNextWithoutSearch()
    {
        TestWindow w;
        w.open(QStringLiteral("t.txt"), "abc");
        trigger(w, "findnext1");
        QVERIFY(!search(w).findDialog());
        QVERIFY(!search(w).replaceDialog());
        QVERIFY(w.prompts.warnings.isEmpty());
        QVERIFY(!search(w).findNext());
        // An empty search text is no search either.
        SearchDialog *d = openFind(w);
        d->setFindText(QString());
        QVERIFY(!search(w).findNext());
        QVERIFY(w.prompts.warnings.isEmpty());
    }

    // What the dialogs propose: the selection (cut to 255 characters), else
    // the text they had; a text typed in one dialog carries over to the
    // other on its first opening; an open dialog's fields are not refilled,
    // but Find next searches for the proposed text.
    void proposedText()
    {
        TestWindow w;
        const QString longWord(300, QLatin1Char('z'));
        w.open(QStringLiteral("t.txt"), ("alpha beta gamma " + longWord + " beta").toUtf8());
        RichEdit &e = *w.Memo1();
        SearchDialog *find = openFind(w);
        QCOMPARE(child<QLineEdit>(find, "findText")->text(), QString());
        find->reject();

        e.setSelection(6, 4);
        openFind(w);
        QCOMPARE(child<QLineEdit>(find, "findText")->text(), QStringLiteral("beta"));
        find->reject();
        e.setCaret(0, 0);
        openFind(w);
        QCOMPARE(child<QLineEdit>(find, "findText")->text(), QStringLiteral("beta"));

        // Typed, searched, and carried over to the replace dialog.
        child<QLineEdit>(find, "findText")->setText(QStringLiteral("gamma"));
        press(find, "findNextButton");
        QCOMPARE(e.selText(), QStringLiteral("gamma"));
        e.setCaret(0, 0);
        SearchDialog *replace = openReplace(w);
        QCOMPARE(child<QLineEdit>(replace, "findText")->text(), QStringLiteral("gamma"));
        QCOMPARE(child<QLineEdit>(replace, "replaceText")->text(), QString());
        replace->reject();

        // The find dialog is still open: not refilled, but F3 uses "alpha".
        child<QLineEdit>(find, "findText")->setText(QStringLiteral("typed, not pressed"));
        e.setSelection(0, 5);
        openFind(w);
        QCOMPARE(child<QLineEdit>(find, "findText")->text(), QStringLiteral("typed, not pressed"));
        QCOMPARE(find->findText(), QStringLiteral("alpha"));
        e.setCaret(0, 0);
        trigger(w, "findnext1");
        QCOMPARE(e.selStart(), 0);
        QCOMPARE(e.selText(), QStringLiteral("alpha"));
        find->reject();

        // A long selection becomes its first 255 characters.
        e.setSelection(17, 300);
        openFind(w);
        QCOMPARE(find->findText(), QString(255, QLatin1Char('z')));
        QCOMPARE(child<QLineEdit>(find, "findText")->text(), QString(255, QLatin1Char('z')));
        e.setCaret(0, 0);
        press(find, "findNextButton");
        QCOMPARE(e.selStart(), 17);
        QCOMPARE(e.selLength(), 255);
    }

    // Replace on "a a a" with the caret at the start: the first press only
    // finds; each later press replaces the selected match and finds the
    // next; the press that replaces the last one also brings the message.
    void replaceSequence()
    {
        TestWindow w;
        w.open(QStringLiteral("t.txt"), "a a a");
        RichEdit &e = *w.Memo1();
        SearchDialog *d = openReplace(w);
        fill(d, QStringLiteral("a"), false, false, false, QStringLiteral("b"));
        const QStringList texts = {"a a a", "b a a", "b b a", "b b b"};
        // After the last replacement nothing is found: the caret stays after it.
        const QList<int> selected = {0, 2, 4, 5};
        for (int i = 0; i < texts.size(); ++i) {
            press(d, "replaceButton");
            QCOMPARE(e.text(), texts.at(i));
            QCOMPARE(e.selStart(), selected.at(i));
            QCOMPARE(w.prompts.warnings.size(), i == 3 ? 1 : 0);
            QCOMPARE(e.modified(), i > 0);
        }
        // One replacement is one undo step.
        trigger(w, "undo1");
        QCOMPARE(e.text(), QStringLiteral("b b a"));
    }

    // Whether Replace replaces the selection: only when it equals the search
    // text (ignoring case unless Match case is on), under every pair of
    // options. Otherwise Replace only finds.
    void replaceCurrentMatch_data()
    {
        QTest::addColumn<QString>("selected");
        QTest::addColumn<bool>("wholeWord");
        QTest::addColumn<bool>("matchCase");
        QTest::addColumn<bool>("replaced");
        for (bool wholeWord : {false, true}) {
            for (bool matchCase : {false, true}) {
                const QByteArray pair =
                    QByteArray(wholeWord ? "whole word" : "any part") + ", " + (matchCase ? "match case" : "any case");
                QTest::addRow("%s: hello", pair.constData()) << "hello" << wholeWord << matchCase << true;
                QTest::addRow("%s: HELLO", pair.constData()) << "HELLO" << wholeWord << matchCase << !matchCase;
                QTest::addRow("%s: ELL", pair.constData()) << "ELL" << wholeWord << matchCase << false;
                QTest::addRow("%s: xhello", pair.constData()) << "xhello" << wholeWord << matchCase << false;
                QTest::addRow("%s: ell", pair.constData()) << "ell" << wholeWord << matchCase << false;
            }
        }
    }

    void replaceCurrentMatch()
    {
        QFETCH(QString, selected);
        QFETCH(bool, wholeWord);
        QFETCH(bool, matchCase);
        QFETCH(bool, replaced);
        TestWindow w;
        const QString text = selected + QStringLiteral(" | hello");
        w.open(QStringLiteral("t.txt"), text.toUtf8());
        RichEdit &e = *w.Memo1();
        SearchDialog *d = openReplace(w);
        fill(d, QStringLiteral("hello"), matchCase, wholeWord, false, QStringLiteral("X"));
        e.setSelection(0, int(selected.size()));
        press(d, "replaceButton");
        QCOMPARE(e.text(), replaced ? QStringLiteral("X | hello") : text);
        QCOMPARE(e.modified(), replaced);
        // Either way the next match is selected.
        QCOMPARE(e.selText(), QStringLiteral("hello"));
    }

    // Replace All from the caret to the end: the replacement is never matched
    // again, matches before the caret stay, nothing replaced brings the
    // message and leaves the document alone; the change notifications come
    // once, and each replacement is its own undo step.
    void replaceAll_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("caret");
        QTest::addColumn<QString>("searchText");
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<QString>("result");
        QTest::addColumn<int>("caretAfter");
        QTest::addColumn<QString>("afterOneUndo");
        QTest::addRow("a to aa") << "a a" << 0 << "a"
                                 << "aa"
                                 << "aa aa" << 5 << "aa a";
        QTest::addRow("caret between the words") << "a a" << 1 << "a"
                                                 << "aa"
                                                 << "a aa" << 4 << "a a";
        QTest::addRow("selected match left alone") << "ab ab ab" << -2 << "ab"
                                                   << "x"
                                                   << "ab x x" << 6 << "ab x ab";
        QTest::addRow("no match below the caret") << "a a" << 3 << "a"
                                                  << "b"
                                                  << "a a" << 3 << "a a";
        QTest::addRow("Cyrillic any case") << "Ёж и ЁЖ и ёж" << 0 << "ёж"
                                           << "еж"
                                           << "еж и еж и еж" << 12 << "еж и еж и ёж";
        QTest::addRow("replacement holds a line break") << "a,b,c" << 0 << ","
                                                        << "\n"
                                                        << "a\nb\nc" << 4 << "a\nb,c";
        QTest::addRow("removal") << "x-y-z" << 0 << "-"
                                 << ""
                                 << "xyz" << 2 << "xy-z";
    }

    void replaceAll()
    {
        QFETCH(QString, text);
        QFETCH(int, caret);
        QFETCH(QString, searchText);
        QFETCH(QString, replacement);
        QFETCH(QString, result);
        QFETCH(int, caretAfter);
        QFETCH(QString, afterOneUndo);
        TestWindow w;
        w.open(QStringLiteral("t.txt"), text.toUtf8());
        RichEdit &e = *w.Memo1();
        if (caret >= 0)
            e.setCaret(caret, caret);
        else
            e.setSelection(0, -caret);
        SearchDialog *d = openReplace(w);
        fill(d, searchText, false, false, false, replacement);
        QSignalSpy changed(&e, &RichEdit::changed);
        QSignalSpy moved(&e, &RichEdit::selectionChanged);
        press(d, "replaceAllButton");
        QCOMPARE(e.text(), result);
        const bool any = result != text;
        QCOMPARE(e.modified(), any);
        QCOMPARE(changed.count(), any ? 1 : 0);
        QCOMPARE(moved.count(), any ? 1 : 0);
        QCOMPARE(w.prompts.warnings, any ? QStringList() : QStringList{notFound(searchText)});
        if (any) {
            QCOMPARE(w.panel(1), QStringLiteral("Изменен"));
            // The caret stands after the last replacement.
            QCOMPARE(e.selLength(), 0);
            QCOMPARE(e.caretPosition(), caretAfter);
            trigger(w, "undo1");
            QCOMPARE(e.text(), afterOneUndo);
        }
    }

    // The dialogs keep their keys for the main window's menu first: Ctrl+A
    // selects the editor's text, F3 finds next and puts the focus into the
    // editor, Esc runs Exit (its question on a modified document) and
    // leaves the dialog open.
    void keysInTheDialogs_data()
    {
        QTest::addColumn<bool>("replaceDialog");
        QTest::addRow("find dialog") << false;
        QTest::addRow("replace dialog") << true;
    }

    void keysInTheDialogs()
    {
        QFETCH(bool, replaceDialog);
        TestWindow w;
        w.open(QStringLiteral("t.txt"), "one two one two");
        RichEdit &e = *w.Memo1();
        SearchDialog *d = replaceDialog ? openReplace(w) : openFind(w);
        fill(d, QStringLiteral("two"));
        QLineEdit *field = child<QLineEdit>(d, "findText");
        press(d, "findNextButton");
        QCOMPARE(e.selStart(), 4);

        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(e.selLength(), 15);
        QCOMPARE(field->text(), QStringLiteral("two"));

        e.setSelection(4, 3);
        d->activateWindow();
        field->setFocus();
        QTest::keyClick(field, Qt::Key_F3);
        QCOMPARE(e.selStart(), 12);
        QTRY_VERIFY(e.view()->hasFocus());
        QVERIFY(d->isVisible());

        typeText(e.view(), QStringLiteral("!"));
        QVERIFY(e.modified());
        w.prompts.confirmAnswers = {Prompts::Answer::Cancel};
        QTest::keyClick(field, Qt::Key_Escape);
        QCOMPARE(w.prompts.questions.size(), 1);
        QVERIFY(w.form->isVisible());
        QVERIFY(d->isVisible());
        QCOMPARE(field->text(), QStringLiteral("two"));
    }

    // First shown centred horizontally with its top at a third of the free
    // height; later where it was closed; moved off a match it would cover.
    void placement()
    {
        TestWindow w;
        QString lines;
        for (int i = 0; i < 40; ++i)
            lines += QStringLiteral("line %1\n").arg(i);
        w.open(QStringLiteral("t.txt"), (lines + "target").toUtf8());
        SearchDialog *d = openFind(w);
        const QRect screen = d->screen()->geometry();
        const QRect frame = d->frameGeometry();
        QCOMPARE(frame.x(), screen.x() + (screen.width() - frame.width()) / 2);
        QCOMPARE(frame.y(), screen.y() + (screen.height() - frame.height()) / 3);

        d->move(40, 50);
        child<QPushButton>(d, "cancelButton")->click();
        QVERIFY(!d->isVisible());
        openFind(w);
        QCOMPARE(d->pos(), QPoint(40, 50));

        // Over the match: moved vertically only, off it.
        RichEdit &e = *w.Memo1();
        e.setCaret(0, 0);
        fill(d, QStringLiteral("line 0"));
        const QRect first = e.characterScreenRect(0);
        d->move(first.topLeft() - QPoint(10, 10));
        press(d, "findNextButton");
        QCOMPARE(e.selStart(), 0);
        QVERIFY(!d->frameGeometry().contains(e.characterScreenRect(0).topLeft()));
        QCOMPARE(d->x(), first.x() - 10);
        QCOMPARE(d->rememberedPosition(), std::optional<QPoint>(d->pos()));
    }
};

QTEST_MAIN(TestFindReplace)
#include "tst_findreplace.moc"
