// The window's menus as a person sees them, and the shortcut dispatch with
// real key events on the real window.

#include "TestSupport.h"
#include "app/CommandTable.h"
#include "app/MainForm.h"
#include "app/StatusBar.h"
#include "printing/Printing.h"
#include "editing/RichEdit.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>

namespace {

// One menu item flattened for comparison. "auto" stands for a checkable item that is not checked,
// and depth 0 is a title in the menu bar.
struct Row {
    QString name;
    QString caption; // with access-key markers
    QString shortcut;
    QString check; // "", "auto", "checked"
    int depth;
};

// Appends the items in reading order, a submenu's items right after the item that opens it, one
// level deeper: N2 at depth 1 is followed by Date1 and pi1 at depth 2.
void collect(const QMenu *menu, int depth, QList<Row> &rows)
{
    for (QAction *a : menu->actions()) {
        const QString text = a->text();
        // The shortcut is part of the item's text, after a tab: "Новый\tCtrl+N" gives the caption
        // "Новый" and the shortcut "Ctrl+N". Without a tab the shortcut comes out empty.
        const QString caption = a->isSeparator() ? QStringLiteral("-") : text.section(QLatin1Char('\t'), 0, 0);
        const QString check = !a->isCheckable() ? QString()
            : a->isChecked()                    ? QStringLiteral("checked")
                                                : QStringLiteral("auto");
        rows << Row{a->objectName(), caption, text.section(QLatin1Char('\t'), 1), check, depth};
        if (a->menu())
            collect(a->menu(), depth + 1, rows);
    }
}

} // namespace

class TestCommandTable : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The expected state of a newly built window, titles included. An '&' in a caption marks the
    // access key, and "checked" also fixes which options start switched on.
    void mainMenu_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("shortcut");
        QTest::addColumn<QString>("check");
        QTest::addColumn<int>("depth");
        const struct {
            const char *n, *c, *s, *k;
            int d;
        } rows[] = {
            {"File1", "Файл", "", "", 0},
            {"new1", "Новый", "Ctrl+N", "", 1},
            {"open1", "Открыть", "Ctrl+O", "", 1},
            {"save1", "Сохранить", "Ctrl+S", "", 1},
            {"saveas1", "Сохранить как...", "F5", "", 1},
            {"N8", "-", "", "", 1},
            {"print1", "Печать", "Ctrl+P", "", 1},
            {"PrintSetup1", "Настройка печати...", "", "", 1},
            {"PageSetup1", "Параметры страницы...", "", "", 1},
            {"N7", "-", "", "", 1},
            {"exit1", "Выход", "Esc", "", 1},
            {"Edit1", "Правка", "", "", 0},
            {"undo1", "Отмена", "Ctrl+Z", "", 1},
            {"redo1", "Возврат", "Ctrl+Q", "", 1},
            {"N12", "-", "", "", 1},
            {"cut1", "Вырезать", "Ctrl+X", "", 1},
            {"copy1", "Копировать", "Ctrl+C", "", 1},
            {"paste1", "Вставить", "Ctrl+V", "", 1},
            {"delete1", "Удалить", "Ctrl+D", "", 1},
            {"N19", "-", "", "", 1},
            {"Find1", "Найти...", "Ctrl+F", "", 1},
            {"findnext1", "Найти далее", "F3", "", 1},
            {"replace1", "Заменить...", "Ctrl+R", "", 1},
            {"N20", "-", "", "", 1},
            {"N2", "Вставка", "", "", 1},
            {"Date1", "Дата и время", "", "", 2},
            {"pi1", "Число &pi", "", "", 2},
            {"N3", "-", "", "", 1},
            {"selectall1", "Выделить все", "Ctrl+A", "", 1},
            {"clear1", "Очистить", "Ctrl+W", "", 1},
            {"Format1", "Формат", "", "", 0},
            {"wordwrap1", "Перенос по словам", "", "checked", 1},
            {"Readonly1", "Только чтение", "", "auto", 1},
            {"N1", "-", "", "", 1},
            {"N16", "Шрифт...", "", "", 1},
            {"N17", "Цвет текста...", "", "", 1},
            {"N18", "Цвет фона...", "", "", 1},
            {"view1", "Вид", "", "", 0},
            {"newWindow1", " Новое окно", "", "", 1},
            {"SysPopupSeparator", "-", "", "", 1},
            {"stbar1", "Строка состояния", "", "checked", 1},
            {"Alwaysontop1", "Поверх всех окон", "", "auto", 1},
            {"Magnet1", "Липкие окошки", "", "auto", 1},
            {"N4", "-", "", "", 1},
            {"Refresh1", "Обновить", "", "", 1},
            {"Help1", "Помощь", "", "", 0},
            {"SendError1", "Сообщить об ошибке", "", "", 1},
            {"N23", "-", "", "", 1},
            {"about1", "О программе", "F1", "", 1},
        };
        // Rows carry the item's object name, so a failure names the item. The literals are UTF-8
        // and must be converted as such for the Cyrillic captions to match.
        for (const auto &r : rows)
            QTest::addRow("%s", r.n) << QString::fromUtf8(r.n) << QString::fromUtf8(r.c) << QString::fromUtf8(r.s)
                                     << QString::fromUtf8(r.k) << r.d;
    }
    void mainMenu()
    {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(QString, shortcut);
        QFETCH(QString, check);
        QFETCH(int, depth);
        TestWindow w({}, false);
        QList<Row> rows;
        for (QAction *title : w.form->menuBar()->actions()) {
            // The titles belong to the menu bar, which is no QMenu, so they are added here and
            // collect() starts below them at depth 1.
            rows << Row{title->objectName(), title->text(), QString(), QString(), 0};
            collect(title->menu(), 1, rows);
        }
        int index = -1;
        for (int i = 0; i < rows.size() && index < 0; ++i)
            if (rows[i].name == name)
                index = i;
        // Ends the test when the item is missing; the lines below would otherwise index the list
        // with -1.
        QVERIFY2(index >= 0, qPrintable(name));
        QCOMPARE(rows[index].caption, caption);
        QCOMPARE(rows[index].shortcut, shortcut);
        QCOMPARE(rows[index].check, check);
        QCOMPARE(rows[index].depth, depth);
    }

    // mainMenu() looks items up by name and so cannot notice a wrong order or an extra item. Here
    // the complete list of names is compared.
    void menuOrderAndContextMenu()
    {
        TestWindow w({}, false);
        QList<Row> rows;
        for (QAction *title : w.form->menuBar()->actions()) {
            rows << Row{title->objectName(), title->text(), QString(), QString(), 0};
            collect(title->menu(), 1, rows);
        }
        QStringList names;
        for (const Row &r : rows)
            names << r.name;
        QCOMPARE(names.join(QLatin1Char(' ')),
                 QStringLiteral("File1 new1 open1 save1 saveas1 N8 print1 PrintSetup1 PageSetup1 N7 exit1 "
                                "Edit1 undo1 redo1 N12 cut1 copy1 paste1 delete1 N19 Find1 findnext1 replace1 N20 "
                                "N2 Date1 pi1 N3 selectall1 clear1 Format1 wordwrap1 Readonly1 N1 N16 N17 N18 "
                                "view1 newWindow1 SysPopupSeparator stbar1 Alwaysontop1 Magnet1 N4 Refresh1 "
                                "Help1 SendError1 N23 about1"));

        QList<Row> popup;
        collect(w.JvPopupMenu1(), 1, popup);
        QStringList captions;
        // The shortcut is joined straight to the caption. None appears in the expected text, so a
        // shortcut shown in the context menu would fail the comparison.
        for (const Row &r : popup)
            captions << r.name + QLatin1Char('=') + r.caption + r.shortcut;
        QCOMPARE(captions.join(QLatin1Char(' ')),
                 QStringLiteral("N5=Вырезать N6=Копировать N9=Вставить N15=- Find2=Найти... N21=- "
                                "N10=Удалить N13=Выделить все N11=- N14=Отменить"));
    }

    // An access key is the first Latin letter or digit of a caption that no earlier caption in the
    // list has taken, upper and lower case counting as the same.
    void accessKeys_data()
    {
        QTest::addColumn<QStringList>("captions");
        QTest::addColumn<QStringList>("marked");
        QTest::addRow("Cyrillic never qualifies")
            << QStringList{"Дата и время", "Число pi"} << QStringList{"Дата и время", "Число &pi"};
        // "pi" takes p, so "Pa" has to pass over its P and gets a.
        QTest::addRow("taken letters are skipped") << QStringList{"pi", "Pa"} << QStringList{"&pi", "P&a"};
        QTest::addRow("digits qualify") << QStringList{"Файл 2"} << QStringList{"Файл &2"};
        // The second caption has no free letter and stays unmarked instead of sharing one.
        QTest::addRow("nothing left") << QStringList{"a", "A"} << QStringList{"&a", "A"};
    }
    void accessKeys()
    {
        QFETCH(QStringList, captions);
        QFETCH(QStringList, marked);
        QCOMPARE(Commands::withAccessKeys(captions), marked);
    }

    // A shortcut value is the key's code plus an amount for the modifiers. N is 78 and Ctrl adds
    // 16384, which makes 16462; Shift and Alt together add 0xA000. The result 0 means that the key
    // gives no shortcut.
    void shortcutValues_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("keycode"); // the X keycode of the key's place
        QTest::addRow("Ctrl+N") << int(Qt::Key_N) << int(Qt::ControlModifier) << 16462 << 57;
        // A keycode of 0 does no harm when the key itself is a Latin letter: 80 + 16384 = 16464.
        QTest::addRow("Ctrl+P") << int(Qt::Key_P) << int(Qt::ControlModifier) << 16464 << 0;
        QTest::addRow("F5") << int(Qt::Key_F5) << 0 << 116 << 0;
        QTest::addRow("F1") << int(Qt::Key_F1) << 0 << 112 << 0;
        QTest::addRow("Esc") << int(Qt::Key_Escape) << 0 << 27 << 9;
        QTest::addRow("Shift+Alt+A") << int(Qt::Key_A) << int(Qt::ShiftModifier | Qt::AltModifier) << 0x41 + 0xA000
                                     << 0;
        QTest::addRow("unnamed key") << int(Qt::Key_Adiaeresis) << int(Qt::ControlModifier) << 0 << 0;
        // The Cyrillic letter has no code of its own here, so the keycode decides: place 39 is S,
        // and 83 + 16384 = 16467.
        QTest::addRow("Russian layout Ctrl+Ы is Ctrl+S") << 0x042B << int(Qt::ControlModifier) << 16467 << 39;
        QTest::addRow("Russian layout Ctrl+Я is Ctrl+Z") << 0x042F << int(Qt::ControlModifier) << 16474 << 52;
        // Here the letter wins over the place: the value is that of Z, 90 + 16384, whatever letter
        // another layout has at keycode 29.
        QTest::addRow("a Latin key keeps its layout's letter")
            << int(Qt::Key_Z) << int(Qt::ControlModifier) << 16474 << 29;
        // Neither the letter nor the place leads to a Latin key, so there is no shortcut.
        QTest::addRow("Cyrillic at an unknown place") << 0x042B << int(Qt::ControlModifier) << 0 << 200;
    }
    void shortcutValues()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, value);
        QFETCH(int, keycode);
        QCOMPARE(Commands::shortcutValue(key, Qt::KeyboardModifiers(modifiers), quint32(keycode)), value);
    }

    void russianLayoutKeysRunTheirCommands()
    {
        TestWindow w;
        // Built by hand because QTest::keyClick() cannot set the native scan code, here 39, which
        // the lookup needs for a Cyrillic key. The text is the control character that Ctrl+S
        // produces.
        QKeyEvent press(QEvent::KeyPress, 0x042B, Qt::ControlModifier, 39, 0x06fb, 0, QStringLiteral("\x13"));
        QApplication::sendEvent(w.Memo1()->view(), &press);
        QCOMPARE(w.prompts.saveAsked, 1);
        // The key must be used up by the command and leave no character in the editor.
        QVERIFY(w.Memo1()->isEmpty());
    }

    // Ctrl+P is Print's: the first item with the key wins and the editor
    // never sees the key.
    void ctrlPRunsPrintAndPastesNothing()
    {
        TestWindow w;
        // A printer of its own, whatever printers this machine has.
        w.printing().usePdfPrinter(w.path(QStringLiteral("print.pdf")));
        // Gives a mistaken paste something to insert; with an empty clipboard the check for an
        // empty editor would pass either way.
        QApplication::clipboard()->setText(QStringLiteral("PASTED"));
        QSignalSpy print(w.form->action(QStringLiteral("print1")), &QAction::triggered);
        QSignalSpy paste(w.form->action(QStringLiteral("paste1")), &QAction::triggered);
        QTest::keyClick(w.Memo1()->view(), Qt::Key_P, Qt::ControlModifier);
        QCOMPARE(print.count(), 1);
        QCOMPARE(w.prompts.printAsked, 1);
        QCOMPARE(paste.count(), 0);
        QVERIFY(w.Memo1()->isEmpty());

        // Ctrl+V is claimed by no item and reaches the editor.
        QTest::keyClick(w.Memo1()->view(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(w.Memo1()->text(), QStringLiteral("PASTED"));
        // Still 0 although the text arrived: the editor pasted by itself and the Paste item was
        // not run.
        QCOMPARE(paste.count(), 0);
    }

    void unclaimedKeysReachTheEditor()
    {
        TestWindow w;
        QTest::keyClicks(w.Memo1()->view(), QStringLiteral("ab"));
        // Neither Tab nor Backtab may insert anything, move the caret or pass the focus to another
        // widget; the three checks below cover these in turn.
        QTest::keyClick(w.Memo1()->view(), Qt::Key_Tab);
        QTest::keyClick(w.Memo1()->view(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(w.Memo1()->text(), QStringLiteral("ab"));
        QCOMPARE(w.Memo1()->caretPosition(), 2);
        QVERIFY(w.Memo1()->view()->hasFocus());
        QTest::keyClick(w.Memo1()->view(), Qt::Key_Return);
        QTest::keyClicks(w.Memo1()->view(), QStringLiteral("c"));
        QCOMPARE(w.Memo1()->text(), QStringLiteral("ab\nc"));
        QCOMPARE(w.panel(2), QStringLiteral("  2,   2"));
    }

    // The steps build on each other: Ctrl+A selects the five letters typed, Ctrl+D deletes that
    // selection and Ctrl+Z brings it back.
    void keysRunTheirCommands()
    {
        TestWindow w;
        QTest::keyClick(w.Memo1()->view(), Qt::Key_F5);
        QCOMPARE(w.prompts.saveAsked, 1);
        QTest::keyClick(w.Memo1()->view(), Qt::Key_O, Qt::ControlModifier);
        QCOMPARE(w.prompts.openAsked, 1);
        QTest::keyClicks(w.Memo1()->view(), QStringLiteral("hello"));
        QTest::keyClick(w.Memo1()->view(), Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(w.Memo1()->selLength(), 5);
        QTest::keyClick(w.Memo1()->view(), Qt::Key_D, Qt::ControlModifier);
        QVERIFY(w.Memo1()->isEmpty());
        QTest::keyClick(w.Memo1()->view(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(w.Memo1()->text(), QStringLiteral("hello"));
    }

    // Esc runs Exit: a modified document asks first; Cancel keeps all.
    void escapeAsksBeforeClosing()
    {
        TestWindow w;
        // Counts the closes that went through, so a cancelled one can be told from an accepted
        // one.
        QSignalSpy closed(w.form.get(), &TForm1::closeAccepted);
        QTest::keyClicks(w.Memo1()->view(), QStringLiteral("x"));
        // The question is asked and answered while the key is being handled, so the answer has to
        // be ready before the key is sent.
        w.prompts.confirmAnswers = {Prompts::Answer::Cancel};
        QTest::keyClick(w.Memo1()->view(), Qt::Key_Escape);
        QCOMPARE(w.prompts.questions, QStringList{QStringLiteral("Сохранить изменения в файле Без имени.txt?")});
        QVERIFY(w.form->isVisible());
        QCOMPARE(closed.count(), 0);
        QCOMPARE(w.Memo1()->text(), QStringLiteral("x"));
        QVERIFY(w.Memo1()->modified());

        // No closes without saving. The count of 1 below covers both attempts, so the cancelled
        // one added nothing.
        w.prompts.confirmAnswers = {Prompts::Answer::No};
        QTest::keyClick(w.Memo1()->view(), Qt::Key_Escape);
        QCOMPARE(closed.count(), 1);
    }

    // The counterpart of the test above: with nothing typed there is nothing to lose, and no
    // question may appear.
    void escapeClosesUnmodifiedAtOnce()
    {
        TestWindow w;
        QSignalSpy closed(w.form.get(), &TForm1::closeAccepted);
        QTest::keyClick(w.Memo1()->view(), Qt::Key_Escape);
        QCOMPARE(closed.count(), 1);
        QVERIFY(w.prompts.questions.isEmpty());
    }

    // A check item's mark is flipped before its handler reads it.
    void checkItemsFlipThenApply()
    {
        TestWindow w;
        QAction *wrap = w.form->action(QStringLiteral("wordwrap1"));
        QVERIFY(w.Memo1()->wordWrap());
        // trigger() toggles a checkable action before it emits triggered(), so a handler that
        // copies isChecked() applies the new state. Word wrap starts on, hence the first trigger
        // turns it off.
        wrap->trigger();
        QVERIFY(!wrap->isChecked());
        QVERIFY(!w.Memo1()->wordWrap());
        wrap->trigger();
        QVERIFY(w.Memo1()->wordWrap());

        QAction *bar = w.form->action(QStringLiteral("stbar1"));
        bar->trigger();
        QVERIFY(!w.StatusBar1()->isVisible());
        bar->trigger();
        QVERIFY(w.StatusBar1()->isVisible());

        QAction *readOnly = w.form->action(QStringLiteral("Readonly1"));
        // Read-only is judged by its effect: the letter typed next must not arrive.
        readOnly->trigger();
        QTest::keyClicks(w.Memo1()->view(), QStringLiteral("x"));
        QVERIFY(w.Memo1()->isEmpty());
    }

    void contextMenuUndoUndoesLikeTheMenu()
    {
        TestWindow w;
        QTest::keyClicks(w.Memo1()->view(), QStringLiteral("abc"));
        // Runs the context menu's own action without opening the menu. One trigger has to remove
        // all three letters, so they must form a single undo step.
        w.form->action(QStringLiteral("N14"))->trigger();
        QVERIFY(w.Memo1()->isEmpty());
    }

    void shortcutsWaitWhileAModalWindowIsOpen()
    {
        TestWindow w;
        QDialog modal(w.form.get());
        modal.setModal(true);
        // show() and not exec(), which would block here until the dialog was closed. The dialog is
        // modal all the same, because setModal() came before it was shown.
        modal.show();
        QVERIFY(QTest::qWaitForWindowExposed(&modal));
        // F5 would ask for a file name, as keysRunTheirCommands() shows, so a count of 0 means the
        // shortcut was held back.
        QTest::keyClick(&modal, Qt::Key_F5);
        QCOMPARE(w.prompts.saveAsked, 0);
        modal.close();
    }
};

QTEST_MAIN(TestCommandTable)
#include "tst_commandtable.moc"
