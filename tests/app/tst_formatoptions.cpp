// The Format and View options on the main window: switches that keep the
// document, the font dialog's own font through Apply, Cancel and OK, the two
// colour dialogs' own colours, the menu keys and the status bar's width.

#include "TestSupport.h"
#include "app/MainForm.h"
#include "app/MainFormTestAccess.h"
#include "app/StatusBar.h"
#include "editing/RichEdit.h"
#include "resources/Texts.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

namespace {

const QColor Red(255, 0, 0);

FontChoice face(const FontChoice &start, const QString &family, qreal size)
{
    FontChoice c = start;
    c.family = family;
    c.pointSize = size;
    return c;
}

// A font dialog answer: the start with another face and size, then OK.
ScriptedPrompts::FontScript okWith(const QString &family, qreal size)
{
    return [=](const FontChoice &start, const auto &) { return std::optional<FontChoice>(face(start, family, size)); };
}

} // namespace

class TestFormatOptions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void switchKeepsTheDocument_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addRow("word wrap") << QStringLiteral("wordwrap1");
        QTest::addRow("stay on top") << QStringLiteral("Alwaysontop1");
    }

    // Everything the user sees of the document survives, and undo still
    // reaches the edits made before the switch.
    void switchKeepsTheDocument()
    {
        QFETCH(QString, item);
        TestWindow w;
        RichEdit *memo = w.Memo1();
        w.form->action(QStringLiteral("Readonly1"))->setChecked(false);
        QTest::keyClicks(memo->view(), QStringLiteral("first"));
        QTest::keyClick(memo->view(), Qt::Key_Return);
        QTest::keyClicks(memo->view(), QStringLiteral("second line"));
        memo->setColor(QColor(10, 20, 30));
        memo->setTextColor(Red);
        memo->setSelection(2, 5);
        const QString caption = w.form->windowTitle();
        const QString panels[] = {w.panel(0), w.panel(1), w.panel(2)};
        QVERIFY(memo->modified());

        w.form->action(item)->trigger();

        QCOMPARE(memo->text(), QStringLiteral("first\nsecond line"));
        QCOMPARE(memo->selStart(), 2);
        QCOMPARE(memo->selLength(), 5);
        QVERIFY(memo->modified());
        QCOMPARE(w.form->windowTitle(), caption);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(w.panel(i), panels[i]);
        QCOMPARE(memo->color(), QColor(10, 20, 30));
        QCOMPARE(memo->textColor(), Red);
        QVERIFY(w.prompts.errors.isEmpty());

        memo->undo();
        QVERIFY(memo->text() != QStringLiteral("first\nsecond line"));
        while (memo->text() != QString() && memo->text().startsWith(QLatin1String("first")))
            memo->undo();
        QCOMPARE(memo->text(), QString()); // every edit made before the switch undone
    }

    void stayOnTopSetsTheHintAndKeepsTheWindow()
    {
        TestWindow w;
        QAction *onTop = w.form->action(QStringLiteral("Alwaysontop1"));
        onTop->trigger();
        QVERIFY(w.form->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(w.form->isVisible());
        onTop->trigger();
        QVERIFY(!(w.form->windowFlags() & Qt::WindowStaysOnTopHint));
        QVERIFY(w.form->isVisible());
    }

    void fontDialogFirstOpensAtItsOwnFont()
    {
        TestWindow w;
        w.prompts.fontScripts = {okWith(QStringLiteral("DejaVu Serif"), 14)};
        w.form->N16Click();
        w.form->N16Click();
        QCOMPARE(w.prompts.fontOpenings.size(), 2);
        const FontChoice first = w.prompts.fontOpenings[0];
        QCOMPARE(first.family, QStringLiteral("MS Sans Serif"));
        QCOMPARE(first.pointSize, 8.0);
        QCOMPARE(first.weight, 400);
        QVERIFY(!first.italic && !first.underline && !first.strikeOut);
        QCOMPARE(first.script, 0);
        QVERIFY(!first.color.isValid()); // the automatic window-text colour
        // The next opening shows the font chosen last.
        QCOMPARE(w.prompts.fontOpenings[1].family, QStringLiteral("DejaVu Serif"));
        QCOMPARE(w.prompts.fontOpenings[1].pointSize, 14.0);
        QCOMPARE(w.Memo1()->font().family(), QStringLiteral("DejaVu Serif"));
        QCOMPARE(w.Memo1()->font().pointSizeF(), 14.0);
    }

    // Apply changes only the dialog's own font; OK sets the editor's;
    // Cancel after Apply keeps the applied choice for the next opening.
    void applyCancelAndOk()
    {
        TestWindow w;
        RichEdit *memo = w.Memo1();
        const QFont editorFont = memo->font();
        bool editorUnchangedAtApply = false;
        w.prompts.fontScripts = {
            [&](const FontChoice &start, const auto &apply) -> std::optional<FontChoice> {
                FontChoice c = face(start, QStringLiteral("DejaVu Sans Mono"), 11);
                c.italic = true;
                apply(c);
                editorUnchangedAtApply = memo->font() == editorFont;
                return std::nullopt; // Cancel
            },
            [](const FontChoice &start, const auto &) { return std::optional<FontChoice>(start); }, // OK as is
        };
        w.form->N16Click();
        QVERIFY(editorUnchangedAtApply);
        QCOMPARE(memo->font(), editorFont);

        w.form->N16Click();
        const FontChoice second = w.prompts.fontOpenings[1];
        QCOMPARE(second.family, QStringLiteral("DejaVu Sans Mono"));
        QCOMPARE(second.pointSize, 11.0);
        QVERIFY(second.italic);
        // OK with the same choice changes the editor.
        QCOMPARE(memo->font().family(), QStringLiteral("DejaVu Sans Mono"));
        QVERIFY(memo->font().italic());
        QCOMPARE(memo->font().pointSizeF(), 11.0);
    }

    // The script and colour are taken over on OK only when the user changed
    // them (the script also with another face); Apply takes the colour shown.
    void okTakesScriptAndColourOnlyWhenChanged_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<bool>("scriptChanged");
        QTest::addColumn<bool>("colorChanged");
        QTest::addColumn<int>("script");
        QTest::addColumn<QColor>("color");
        const QString same = QStringLiteral("MS Sans Serif");
        const QString other = QStringLiteral("DejaVu Sans");
        QTest::addRow("nothing changed") << same << false << false << 0 << QColor();
        QTest::addRow("script changed") << same << true << false << 2 << QColor();
        QTest::addRow("other face takes the script") << other << false << false << 2 << QColor();
        QTest::addRow("colour changed") << same << false << true << 0 << Red;
    }

    void okTakesScriptAndColourOnlyWhenChanged()
    {
        QFETCH(QString, family);
        QFETCH(bool, scriptChanged);
        QFETCH(bool, colorChanged);
        QFETCH(int, script);
        QFETCH(QColor, color);
        TestWindow w;
        w.prompts.fontScripts = {[&](const FontChoice &start, const auto &) {
            FontChoice c = face(start, family, 9);
            c.script = 2; // what the lists show, changed or not
            c.color = Red;
            c.scriptChanged = scriptChanged;
            c.colorChanged = colorChanged;
            return std::optional<FontChoice>(c);
        }};
        w.form->N16Click();
        w.form->N16Click();
        const FontChoice next = w.prompts.fontOpenings[1];
        QCOMPARE(next.script, script);
        QCOMPARE(next.color, color);
        QCOMPARE(w.Memo1()->textColor(), color);
    }

    // Red text from "Цвет текста...", then a new face from the font dialog
    // without touching its colour list: the text takes the font dialog's
    // colour again (automatic on the first use), not red.
    void redThenFont()
    {
        TestWindow w;
        ColorChoice red(Red);
        w.prompts.colorAnswers = {red};
        w.form->N17Click();
        QCOMPARE(w.Memo1()->textColor(), Red);
        w.prompts.fontScripts = {okWith(QStringLiteral("DejaVu Serif"), 12)};
        w.form->N16Click();
        QVERIFY(!w.Memo1()->textColor().isValid());
        QCOMPARE(w.Memo1()->font().family(), QStringLiteral("DejaVu Serif"));
    }

    // Each colour dialog opens at its own colour and custom colours: black
    // and the window colour at first, then what was last chosen with that
    // same dialog. Cancel changes nothing, the custom colours included.
    void colourDialogsKeepTheirOwnColours()
    {
        TestWindow w;
        RichEdit *memo = w.Memo1();
        const QColor window = memo->color();
        memo->setTextColor(QColor(1, 2, 3)); // what the editor shows does not matter
        ColorChoice text(QColor(0, 128, 0));
        text.custom[0] = QColor(9, 9, 9);
        ColorChoice cancelledCustom(QColor(5, 5, 5));
        cancelledCustom.custom[1] = QColor(7, 7, 7);
        ColorChoice back(QColor(250, 250, 200));
        back.custom[15] = QColor(4, 4, 4);
        w.prompts.colorAnswers = {text, back, std::nullopt, std::nullopt};

        w.form->N17Click(); // OK: green
        w.form->N18Click(); // OK: light yellow
        w.form->N17Click(); // Cancel
        w.form->N18Click(); // Cancel

        const QList<ColorChoice> &opened = w.prompts.colorOpenings;
        QCOMPARE(opened.size(), 4);
        QCOMPARE(opened[0].color, QColor(Qt::black));
        QCOMPARE(opened[0].custom, QList<QColor>(16, QColor(Qt::white)));
        QCOMPARE(opened[1].color, window);
        QCOMPARE(opened[1].custom, QList<QColor>(16, QColor(Qt::white)));
        QCOMPARE(opened[2].color, QColor(0, 128, 0));
        QCOMPARE(opened[2].custom, text.custom);
        QCOMPARE(opened[3].color, QColor(250, 250, 200));
        QCOMPARE(opened[3].custom, back.custom);
        QCOMPARE(memo->textColor(), QColor(0, 128, 0));
        QCOMPARE(memo->color(), QColor(250, 250, 200));
    }

    // Font and colours survive New, Open, Save and the switches.
    void fontAndColoursSurviveDocumentCommands()
    {
        TestWindow w;
        RichEdit *memo = w.Memo1();
        w.prompts.fontScripts = {okWith(QStringLiteral("DejaVu Serif"), 15)};
        w.form->N16Click();
        w.prompts.colorAnswers = {ColorChoice(Red), ColorChoice(QColor(0, 0, 90))};
        w.form->N17Click();
        w.form->N18Click();
        const QString name = w.open(QStringLiteral("a.txt"), "text");
        w.prompts.saveNames = {w.path(QStringLiteral("b.txt"))};
        w.form->saveas1Click();
        w.form->new1Click();
        w.form->action(QStringLiteral("wordwrap1"))->trigger();
        w.form->action(QStringLiteral("Alwaysontop1"))->trigger();
        QCOMPARE(memo->font().family(), QStringLiteral("DejaVu Serif"));
        QCOMPARE(memo->font().pointSizeF(), 15.0);
        QCOMPARE(memo->textColor(), Red);
        QCOMPARE(memo->color(), QColor(0, 0, 90));
        QCOMPARE(memo->view()->palette().color(QPalette::Text), Red);
        QCOMPARE(memo->view()->palette().color(QPalette::Base), QColor(0, 0, 90));
        Q_UNUSED(name);
    }

    // " Новое окно" leads the "Вид" menu and starts another instance; the
    // running one is left as it was.
    void newWindowStartsAnInstance()
    {
        TestWindow w(QStringList(), false);
        Environment env;
        env.settingsFolder = w.dir.path();
        env.arguments = {QStringLiteral("quendal")};
        env.prompts = &w.prompts;
        int started = 0;
        env.startInstance = [&started] { ++started; };
        TForm1 form(env);
        auto *view = form.findChild<QMenu *>(QStringLiteral("view1"));
        QVERIFY(view);
        QCOMPARE(view->actions().first()->objectName(), QStringLiteral("newWindow1"));
        QVERIFY(view->actions().at(1)->isSeparator());
        view->actions().first()->trigger();
        QCOMPARE(started, 1);
        QVERIFY(!TForm1::TestAccess::Memo1(form)->modified());
        QVERIFY(w.prompts.errors.isEmpty());
    }

    void refreshMarksTheDocumentModified()
    {
        TestWindow w;
        w.open(QStringLiteral("r.txt"), "saved");
        QVERIFY(!w.Memo1()->modified());
        w.form->action(QStringLiteral("Refresh1"))->trigger();
        QVERIFY(w.Memo1()->modified());
        QCOMPARE(w.Memo1()->text(), QStringLiteral("saved"));
    }

    // Alt with a letter types nothing; F10 puts the menu bar in keyboard
    // mode and Enter then opens the first menu.
    void keyboardReachesTheMenus()
    {
        TestWindow w;
        w.form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
        QWidget *view = w.Memo1()->view();
        view->setFocus();
        QTest::keyClick(view, Qt::Key_F, Qt::AltModifier);
        QTest::sendKeyEvent(QTest::Click, view, Qt::Key_A, QStringLiteral("ф"), Qt::AltModifier); // Russian layout
        QCOMPARE(w.Memo1()->text(), QString());
        QVERIFY(!w.Memo1()->modified());

        QTest::keyClick(view, Qt::Key_F10);
        QMenuBar *bar = w.form->menuBar();
        QTRY_VERIFY(bar->activeAction());
        QCOMPARE(bar->activeAction()->objectName(), QStringLiteral("File1"));
        QVERIFY(!QApplication::activePopupWidget());               // highlighted, not open yet
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F10); // leaves again
        QTRY_VERIFY(!bar->activeAction());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F10);
        QTRY_VERIFY(bar->activeAction());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY(QApplication::activePopupWidget());
        QCOMPARE(QApplication::activePopupWidget()->objectName(), QStringLiteral("File1"));
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QCOMPARE(w.Memo1()->text(), QString());
    }

    void altAloneReachesTheMenus()
    {
        TestWindow w;
        w.form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
        QWidget *view = w.Memo1()->view();
        view->setFocus();
        QTest::keyPress(view, Qt::Key_Alt, Qt::AltModifier);
        QTest::keyRelease(view, Qt::Key_Alt, Qt::NoModifier);
        QTRY_VERIFY(w.form->menuBar()->activeAction());
    }

    // The status panels never hold the window wide: they are cut at its edge.
    void statusBarAllowsANarrowWindow()
    {
        TestWindow w;
        QVERIFY(w.form->minimumSizeHint().width() < 300);
        w.form->resize(400, 300);
        QTRY_COMPARE(w.form->width(), 400);
        QCOMPARE(w.StatusBar1()->panel(StatusBar::NamePanel)->width(), 500);
        QCOMPARE(w.StatusBar1()->panel(StatusBar::ModifiedPanel)->x(),
                 w.StatusBar1()->panel(StatusBar::NamePanel)->x() + 500);
        w.form->resize(900, 300);
        QTRY_COMPARE(w.form->width(), 900);
        QCOMPARE(w.StatusBar1()->panel(StatusBar::NamePanel)->width(), 500);
        QCOMPARE(w.StatusBar1()->panel(StatusBar::ModifiedPanel)->width(), 65);
    }

    // A status message has a row of its own above the panels: nothing is
    // drawn over the panels, which keep their places and sizes; the whole
    // message fits its row; the editor makes room; the row goes with it.
    void statusMessageHasARowOfItsOwn_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("windowWidth");
        const QString unjournaled = Texts::JournalUnavailable.arg(QStringLiteral("No space left on device"));
        const QString notes = QStringList{Texts::RestoredFileChanged.arg(QStringLiteral("/home/user/notes.txt")),
                                          Texts::RestoredDamaged}
                                  .join(QStringLiteral("; "));
        QTest::addRow("journal unavailable") << unjournaled << 756;
        QTest::addRow("restore notes") << notes << 756;
        QTest::addRow("restore notes, narrow window") << notes << 400;
        QTest::addRow("wide window") << unjournaled << 1200;
    }
    void statusMessageHasARowOfItsOwn()
    {
        QFETCH(QString, message);
        QFETCH(int, windowWidth);
        TestWindow w;
        w.form->resize(windowWidth, 500);
        QTRY_COMPARE(w.form->width(), windowWidth);
        StatusBar *bar = w.StatusBar1();
        QCOMPARE(bar->height(), StatusBar::PanelHeight);

        // The panels as drawn, bar and all, before the message.
        auto drawnPanels = [bar] {
            QList<QImage> images;
            for (int i = 0; i < StatusBar::PanelCount - 1; ++i)
                images << bar->grab(bar->panel(i)->geometry() & bar->rect()).toImage();
            return images;
        };
        const QList<QImage> before = drawnPanels();
        const QRect nameBefore = bar->panel(StatusBar::NamePanel)->geometry();

        bar->showMessage(message, 15000);
        QTRY_VERIFY(bar->height() > StatusBar::PanelHeight);
        QTRY_VERIFY(w.Memo1()->geometry().bottom() < bar->geometry().top());
        QLabel *area = bar->messageArea();
        QVERIFY(area->isVisible());
        QCOMPARE(area->text(), message);
        QVERIFY(bar->rect().contains(area->geometry()));
        // All of it shows: its lines need no more height than the row has.
        QVERIFY2(area->heightForWidth(area->width()) <= area->height(),
                 qPrintable(QStringLiteral("%1 > %2").arg(area->heightForWidth(area->width())).arg(area->height())));
        for (int i = 0; i < StatusBar::PanelCount; ++i) {
            const QRect panel = bar->panel(i)->geometry();
            QVERIFY2(!panel.intersects(area->geometry()), qPrintable(QStringLiteral("panel %1").arg(i)));
            QCOMPARE(panel.height(), StatusBar::PanelHeight);
            QCOMPARE(panel.bottom(), bar->rect().bottom());
        }
        QCOMPARE(bar->panel(StatusBar::NamePanel)->width(), nameBefore.width());
        QCOMPARE(bar->panel(StatusBar::ModifiedPanel)->width(), 65);
        if (bar->width() > 565) // on a narrower bar the last panel is cut away
            QCOMPARE(bar->panel(StatusBar::CaretPanel)->geometry().right(), bar->rect().right());
        // Nothing of the message is drawn over the panels.
        QVERIFY(drawnPanels() == before);

        // The window narrowed while it shows: still whole, still apart.
        w.form->resize(windowWidth - 100, 500);
        QTRY_COMPARE(w.form->width(), windowWidth - 100);
        QTRY_VERIFY(area->heightForWidth(area->width()) <= area->height());
        QVERIFY(!bar->panel(StatusBar::NamePanel)->geometry().intersects(area->geometry()));

        bar->clearMessage();
        QTRY_COMPARE(bar->height(), StatusBar::PanelHeight);
        QVERIFY(!area->isVisible());
        QCOMPARE(bar->panel(StatusBar::NamePanel)->y(), 0);
    }
};

QTEST_MAIN(TestFormatOptions)
#include "tst_formatoptions.moc"
