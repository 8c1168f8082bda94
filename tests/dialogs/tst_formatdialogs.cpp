// The real font and colour dialogs, where they open, and the language of
// Qt's own dialogs next to the program's fixed texts.

#include "app/QtPrompts.h"
#include "TestSupport.h"
#include "dialogs/ColorDialog.h"
#include "dialogs/DialogPlacement.h"
#include "dialogs/FontDialog.h"
#include "dialogs/FontDialogState.h"
#include "dialogs/QtLanguage.h"

#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDialog>
#include <QGroupBox>
#include <QListView>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// Drives the font, colour, file and message dialogs through QtPrompts and checks what they show,
// what they hand back, where they stand and which language they speak. A test first arms whenOpen
// with a handler and then makes the call that opens the dialog; the handler works the open dialog
// and closes it, and only then does the call return its result. Values seen inside the handler are
// carried out in captured locals and compared afterwards. Two things are shared by the whole
// process and so pass from one dialog to the next: QColorDialog's custom colours and the installed
// translations.
class TestFormatDialogs : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The first opening shows "MS Sans Serif" 8 pt (or the face the chooser
    // puts in its place) and keeps the name; Apply hands over the choice and
    // leaves the dialog open; the colour list stands among the effects.
    void fontDialogFirstOpening()
    {
        FontDialogState state;
        QtPrompts prompts;
        QList<FontChoice> applied;
        bool colourListAmongEffects = false;
        whenOpen<FontDialog>([&](FontDialog *dialog) {
            // Only the size is compared here, because the face on show may be a substitute on a
            // machine without "MS Sans Serif". The name is checked on the results below.
            QCOMPARE(dialog->fontChooser()->currentFont().pointSizeF(), 8.0);
            colourListAmongEffects =
                dialog->colorList()->parentWidget() == dialog->fontChooser()->findChild<QGroupBox *>();
            QVERIFY(dialog->applyButton() && dialog->applyButton()->isVisible());
            dialog->applyButton()->click();
            QVERIFY(dialog->isVisible());
            // OK hands its choice back through the return value and not through the Apply
            // callback, so applied must still hold one entry afterwards.
            dialog->accept();
        });
        const std::optional<FontChoice> chosen =
            prompts.chooseFont(state.opening(), [&](const FontChoice &c) { applied << c; });
        QVERIFY(chosen);
        QVERIFY(colourListAmongEffects);
        QCOMPARE(applied.size(), 1);
        QCOMPARE(applied[0].family, QStringLiteral("MS Sans Serif"));
        QCOMPARE(chosen->family, QStringLiteral("MS Sans Serif"));
        QCOMPARE(chosen->pointSize, 8.0);
        // An invalid colour means none was picked. Together with the two flags it lets a caller
        // tell an untouched field from a chosen one.
        QVERIFY(!chosen->color.isValid());
        QVERIFY(!chosen->colorChanged && !chosen->scriptChanged);
    }

    void fontDialogColourListChange()
    {
        QtPrompts prompts;
        FontChoice start;
        start.family = QStringLiteral("DejaVu Sans");
        start.pointSize = 12;
        whenOpen<FontDialog>([](FontDialog *dialog) {
            QComboBox *list = dialog->colorList();
            const int red = list->findData(QColor(255, 0, 0));
            QVERIFY(red >= 0);
            list->setCurrentIndex(red);
            // QComboBox emits activated only when the user picks an entry, not for
            // setCurrentIndex. The signal is sent by hand so that the dialog sees a user's choice.
            Q_EMIT list->activated(red);
            dialog->accept();
        });
        const std::optional<FontChoice> chosen = prompts.chooseFont(start, {});
        QVERIFY(chosen);
        QVERIFY(chosen->colorChanged);
        QCOMPARE(chosen->color, QColor(255, 0, 0));
        // Picking a colour must leave the font the dialog was opened with as it was.
        QCOMPARE(chosen->family, QStringLiteral("DejaVu Sans"));
    }

    // Esc typed in the chooser's font list closes the whole dialog as Cancel
    // does: no choice comes back, so the editor keeps its font.
    void fontDialogEscapeCancels()
    {
        QtPrompts prompts;
        FontChoice start;
        start.family = QStringLiteral("DejaVu Sans");
        start.pointSize = 12;
        bool chooserStayed = false;
        bool closed = false;
        whenOpen<FontDialog>([&](FontDialog *dialog) {
            QListView *list = dialog->fontChooser()->findChild<QListView *>();
            QVERIFY(list);
            list->setFocus();
            QTest::keyClick(list, Qt::Key_Escape);
            // isHidden is true only for a widget hidden itself, while isVisible also turns false
            // with its parent. So this tells the whole dialog closing from the chooser alone
            // vanishing inside it.
            chooserStayed = !dialog->fontChooser()->isHidden();
            closed = !dialog->isVisible();
            // If Esc did not close the dialog, it is closed here, so that chooseFont returns and
            // the check below can report the failure.
            if (!closed)
                dialog->accept();
        });
        const std::optional<FontChoice> chosen = prompts.chooseFont(start, {});
        QVERIFY2(closed, "Esc left the dialog open");
        QVERIFY(chooserStayed);
        QVERIFY(!chosen);
    }

    // The colour dialog opens folded, at its own colour and custom colours;
    // OK takes the colour and the custom colours, Cancel neither.
    void colourDialogOwnColours()
    {
        QtPrompts prompts;
        ColorChoice choice(QColor(0, 0, 128));
        choice.custom[3] = QColor(1, 2, 3);
        bool folded = false, unfolds = false;
        whenOpen<QColorDialog>([&](QColorDialog *dialog) {
            folded = ColorDialog::isFolded(dialog);
            QCOMPARE(dialog->currentColor(), QColor(0, 0, 128));
            QCOMPARE(QColorDialog::customColor(3), QColor(1, 2, 3));
            // A slot the choice never set shows white, the value the custom list starts with.
            QCOMPARE(QColorDialog::customColor(4), QColor(Qt::white));
            auto *unfold = dialog->findChild<QPushButton *>(QStringLiteral("defineCustomColors"));
            if (unfold && unfold->isVisibleTo(dialog)) {
                unfold->click();
                // Both flags start as false, so a missing or invisible button fails the test as
                // surely as one that does not unfold the dialog.
                unfolds = !ColorDialog::isFolded(dialog);
            }
            // The custom colours are static in QColorDialog, not held by this dialog. OK has to
            // copy them back into the choice, which is why slot 5 is looked for there.
            QColorDialog::setCustomColor(5, QColor(9, 9, 9));
            dialog->setCurrentColor(QColor(200, 0, 0));
            dialog->accept();
        });
        QVERIFY(prompts.chooseColor(choice));
        QVERIFY(folded);
        QVERIFY(unfolds);
        QCOMPARE(choice.color, QColor(200, 0, 0));
        QCOMPARE(choice.custom[3], QColor(1, 2, 3));
        QCOMPARE(choice.custom[5], QColor(9, 9, 9));

        // Another dialog's colours do not leak in; Cancel keeps everything.
        ColorChoice other{QColor(Qt::white)};
        QColor shownCustom5;
        whenOpen<QColorDialog>([&](QColorDialog *dialog) {
            // Slot 5 was set to (9, 9, 9) through the first dialog and would still be in the
            // static store if opening did not load the new choice's own colours over it.
            shownCustom5 = QColorDialog::customColor(5);
            QColorDialog::setCustomColor(6, QColor(8, 8, 8));
            dialog->setCurrentColor(QColor(0, 200, 0));
            dialog->reject();
        });
        QVERIFY(!prompts.chooseColor(other));
        QCOMPARE(shownCustom5, QColor(Qt::white));
        QCOMPARE(other.color, QColor(Qt::white));
        // Slot 6 was changed before Cancel, so all 16 entries still being white shows that nothing
        // was copied back.
        QCOMPARE(other.custom, QList<QColor>(16, QColor(Qt::white)));
    }

    void placement_data()
    {
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QPoint>("topLeft");
        // The frame is centred across and has a third of the spare height above it: (1280 - 400) /
        // 2 = 440 and (1024 - 300) / 3 = 241, the fraction dropped.
        QTest::addRow("first screen") << QSize(400, 300) << QRect(0, 0, 1280, 1024) << QPoint(440, 241);
        // The screen's own origin is added: 1280 + (1920 - 400) / 2 = 2040, and 0 + (1080 - 300) /
        // 3 = 260.
        QTest::addRow("second screen") << QSize(400, 300) << QRect(1280, 0, 1920, 1080) << QPoint(2040, 260);
        // A frame that is too tall is not pushed back to the top edge: (1024 - 1100) / 3 is
        // -25.33, cut towards zero to -25.
        QTest::addRow("taller than the screen") << QSize(400, 1100) << QRect(0, 0, 1280, 1024) << QPoint(440, -25);
    }

    void placement()
    {
        QFETCH(QSize, frame);
        QFETCH(QRect, screen);
        QFETCH(QPoint, topLeft);
        QCOMPARE(DialogPlacement::topLeft(frame, screen), topLeft);
    }

    void realDialogIsPlaced()
    {
        QtPrompts prompts;
        QPoint at, expected;
        whenOpen<FontDialog>([&](FontDialog *dialog) {
            at = dialog->frameGeometry().topLeft();
            // Worked out from the frame as it is once shown, with its real decorations. The
            // tolerance below is on the horizontal and vertical differences added together.
            expected = DialogPlacement::topLeft(dialog->frameGeometry().size(), dialog->screen()->geometry());
            dialog->reject();
        });
        QVERIFY(!prompts.chooseFont(FontDialogState().opening(), {}));
        // Before it is shown the frame can only be estimated.
        QVERIFY2((at - expected).manhattanLength() <= 8,
                 qPrintable(QStringLiteral("at %1,%2 instead of %3,%4")
                                .arg(at.x())
                                .arg(at.y())
                                .arg(expected.x())
                                .arg(expected.y())));
    }

    // Under a Russian locale Qt's dialogs speak Russian, while the program's
    // own boxes keep their fixed English texts.
    void qtDialogsInTheUsersLanguage()
    {
        QVERIFY(QtLanguage::install(QLocale(QLocale::Russian, QLocale::Russia)));
        {
            QtPrompts prompts;
            QFileDialog *open = prompts.openDialog();
            auto *box = open->findChild<QDialogButtonBox *>();
            QVERIFY(box);
            // The mnemonic mark is taken out first, since only the wording matters here.
            QCOMPARE(box->button(QDialogButtonBox::Open)->text().remove(QLatin1Char('&')), QStringLiteral("Открыть"));
            QColorDialog colours;
            QCOMPARE(colours.windowTitle(), QStringLiteral("Выбор цвета"));

            QStringList confirmButtons, errorButtons, yesNoButtons;
            QString confirmTitle;
            whenOpen<QMessageBox>([&](QMessageBox *b) {
                confirmTitle = b->windowTitle();
                confirmButtons = buttonTexts(b);
                b->reject();
            });
            prompts.confirm(QStringLiteral("Сохранить изменения?"));
            whenOpen<QMessageBox>([&](QMessageBox *b) {
                errorButtons = buttonTexts(b);
                b->accept();
            });
            prompts.showError(QStringLiteral("Ошибка."));
            whenOpen<QMessageBox>([&](QMessageBox *b) {
                yesNoButtons = buttonTexts(b);
                b->reject();
            });
            prompts.askYesNo(QStringLiteral("Вопрос?"));
            QCOMPARE(confirmTitle, QStringLiteral("Confirm"));
            QCOMPARE(confirmButtons,
                     (QStringList{QStringLiteral("&No"), QStringLiteral("&Yes"), QStringLiteral("Cancel")}));
            QCOMPARE(errorButtons, QStringList{QStringLiteral("OK")});
            QCOMPARE(yesNoButtons, (QStringList{QStringLiteral("&No"), QStringLiteral("&Yes")}));
        }
        // Translations belong to the whole application, so the Russian ones are replaced here. The
        // dialog for the English check is built afterwards, because it takes its title when it is
        // made.
        QtLanguage::install(QLocale::c());
        QColorDialog english;
        QCOMPARE(english.windowTitle(), QStringLiteral("Select Color"));
    }

    // The program's start-up choice: Qt's dialogs speak Russian whatever the
    // system's language (the tests run under C.UTF-8), the real dialog
    // included; missing translations are said, and Qt then speaks English.
    void qtDialogsInRussianWhateverTheSystem_data()
    {
        // Qt looks a translation up by class name and exact English source text, so "&Open" has to
        // keep its mnemonic mark to be found.
        QTest::addColumn<QByteArray>("context");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("russian");
        QTest::addRow("font dialog") << QByteArray("QFontDialog") << QStringLiteral("Select Font")
                                     << QStringLiteral("Выбор шрифта");
        QTest::addRow("colour dialog") << QByteArray("QColorDialog") << QStringLiteral("Select Color")
                                       << QStringLiteral("Выбор цвета");
        QTest::addRow("file dialog") << QByteArray("QFileDialog") << QStringLiteral("&Open")
                                     << QStringLiteral("&Открыть");
    }
    void qtDialogsInRussianWhateverTheSystem()
    {
        QFETCH(QByteArray, context);
        QFETCH(QString, english);
        QFETCH(QString, russian);
        // A precondition: with a Russian system locale, the Russian texts below would not show
        // that they come without the system's help.
        QCOMPARE(QLocale::system().language(), QLocale::C);
        QString problem;
        QVERIFY(QtLanguage::installRussian(QString(), &problem));
        QVERIFY(problem.isEmpty());
        QCOMPARE(QCoreApplication::translate(context.constData(), english.toUtf8().constData()), russian);
        // The other rows are checked by lookup alone; this one also builds the dialog, to see that
        // it really uses the translation.
        if (context == "QFontDialog") {
            QFontDialog dialog;
            QCOMPARE(dialog.windowTitle(), russian);
        }

        QTemporaryDir empty;
        // The temporary directory holds no translation file, so the install must return false and
        // name both the file and the directory in its message.
        QVERIFY(!QtLanguage::installRussian(empty.path(), &problem));
        QVERIFY2(problem.contains(QLatin1String("qtbase_ru.qm")) && problem.contains(empty.path()),
                 qPrintable(problem));
        // translate returns the source text when no installed translator knows it. English here
        // means that the failed install also left nothing of the earlier Russian one in force.
        QCOMPARE(QCoreApplication::translate(context.constData(), english.toUtf8().constData()), english);
    }
};

// Real widgets need a QApplication, which QTEST_MAIN creates before the tests run.
QTEST_MAIN(TestFormatDialogs)
#include "tst_formatdialogs.moc"
