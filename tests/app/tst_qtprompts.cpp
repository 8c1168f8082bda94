// The real dialogs and message boxes as the program configures them, found
// while they are open and answered from a timer.

#include "app/QtPrompts.h"
#include "TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPrintDialog>
#include <QPrinter>
#include <QWindow>
#include <QComboBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

// Opens the real file, message and print dialogs through QtPrompts and checks what the user would
// see and get back. The settings and filter tests inspect a file dialog without running it. The
// others register a callback first, because the prompt call that follows blocks until its dialog
// closes; the callback inspects the open dialog, closes it and leaves its findings in captured
// locals, which are checked once the call returns. Each test builds its own QtPrompts, so no
// dialog object is shared between tests.
class TestQtPrompts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void openDialogSettings()
    {
        QtPrompts prompts;
        QFileDialog *d = prompts.openDialog();
        QCOMPARE(d->windowTitle(), QStringLiteral("Открыть текстовый документ..."));
        // The comparison covers order as well as wording, and the order is that of the file type
        // list the user sees.
        QCOMPARE(d->nameFilters(),
                 QStringList({"Текстовый документ (*.txt)", "Файлы LUA (*.lua)", "Файлы SCP (*.scp)",
                              "Файлы WTX (*.wtx)", "Файлы настроек (*.ini;*.cfg)", "Все файлы (*.*)"}));
        QCOMPARE(d->fileMode(), QFileDialog::ExistingFile);
        QCOMPARE(d->acceptMode(), QFileDialog::AcceptOpen);
        // With no default suffix, a typed name is looked for as it stands: README is not turned
        // into README.txt.
        QVERIFY(d->defaultSuffix().isEmpty());
    }

    void saveDialogSettings()
    {
        QtPrompts prompts;
        QFileDialog *d = prompts.saveDialog();
        QCOMPARE(d->windowTitle(), QStringLiteral("Сохранить текстовый документ..."));
        // Not the open dialog's list: the middle entries are singular and the settings entry
        // covers *.ini only, so a change to one list does not carry over to the other.
        QCOMPARE(d->nameFilters(),
                 QStringList({"Текстовый документ (*.txt)", "Файл LUA (*.lua)", "Файл SCP (*.scp)", "Файл WTX (*.wtx)",
                              "Файл INI (*.ini)", "Все файлы (*.*)"}));
        QCOMPARE(d->acceptMode(), QFileDialog::AcceptSave);
        // The suffix is kept without its dot. It completes a name typed without an extension,
        // which dialogsRememberTheirLastName relies on when "first" comes back as "first.txt".
        QCOMPARE(d->defaultSuffix(), QStringLiteral("txt"));
        QCOMPARE(d->viewMode(), QFileDialog::Detail);
        QCOMPARE(d->labelText(QFileDialog::Accept), QStringLiteral("Сохранить"));
        QCOMPARE(d->labelText(QFileDialog::FileType), QStringLiteral("Сохранить как:"));
        // The option is a negative one, so it must be off for Qt to ask before an existing file is
        // replaced.
        QVERIFY(!d->testOption(QFileDialog::DontConfirmOverwrite));
    }

    // The file types as shown filter the list as meant: ';' separates
    // patterns and "*.*" shows every file, with or without a dot.
    void fileTypesFilterAsMeant()
    {
        QTemporaryDir dir;
        // Only the names matter, so the files stay empty. Two match the settings filter, one has
        // another extension, and README has no dot, so a literal "*.*" wildcard would leave it
        // out.
        for (const char *n : {"a.ini", "b.cfg", "c.txt", "README"}) {
            QFile f(dir.filePath(QString::fromLatin1(n)));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QtPrompts prompts;
        QFileDialog *d = prompts.openDialog();
        d->setDirectory(dir.path());
        // The list is filtered in the background: wait until it settles on
        // as many entries as expected, then compare the names.
        auto shown = [&](const QString &filter, int expected) -> QStringList {
            // Selects the type in the dialog's list, which must hold this exact text; both filters
            // passed below are copied from the list checked in openDialogSettings.
            d->selectNameFilter(filter);
            // Selecting a filter from code is not a user's choice and does not send this signal.
            // Sending it by hand runs whatever is connected to it, as a click in the list would.
            Q_EMIT d->filterSelected(filter);
            // The model is a child of Qt's own widget dialog; a native platform dialog would have
            // none to find.
            auto *model = d->findChild<QFileSystemModel *>();
            QStringList names;
            const QModelIndex root = model->index(dir.path());
            // The listing below is what is checked; the wait only gives it time.
            (void)QTest::qWaitFor([&] { return model->rowCount(root) == expected; }, 5000);
            for (int i = 0; i < model->rowCount(root); ++i) {
                const QModelIndex idx = model->index(i, 0, root);
                // A model whose nameFilterDisables is on keeps rejected files in the list and only
                // greys them out, so a row then counts only if it is enabled. With the setting
                // off, rejected files have no row and each row left counts.
                if (!model->nameFilterDisables() || (model->flags(idx) & Qt::ItemIsEnabled))
                    names << model->fileName(idx);
            }
            // Sorting makes the result independent of the row order. It goes by character code, so
            // capital letters come first and README stands before a.ini in the expected list.
            names.sort();
            return names;
        };
        QCOMPARE(shown(QStringLiteral("Файлы настроек (*.ini;*.cfg)"), 2), QStringList({"a.ini", "b.cfg"}));
        QCOMPARE(shown(QStringLiteral("Все файлы (*.*)"), 4), QStringList({"README", "a.ini", "b.cfg", "c.txt"}));
    }

    // Each dialog offers its own last accepted name; a cancelled use changes
    // nothing.
    void dialogsRememberTheirLastName()
    {
        QTemporaryDir dir;
        QtPrompts prompts;
        // Set on the dialog that saveDialog() returns and expected to hold for saveFileName(), so
        // both must work on the same dialog object.
        prompts.saveDialog()->setDirectory(dir.path());
        whenModalOpens([&](QWidget *w) {
            auto *d = qobject_cast<QFileDialog *>(w);
            QVERIFY(d);
            // Nothing has been accepted yet, so the first use offers no name.
            QVERIFY(d->findChild<QLineEdit *>()->text().isEmpty());
            d->findChild<QLineEdit *>()->setText(QStringLiteral("first"));
            // accept() is protected in QFileDialog, so it is called by name through the
            // meta-object. No first.txt exists in the new folder, so no overwrite question comes
            // up in between.
            QMetaObject::invokeMethod(d, "accept");
        });
        const auto first = prompts.saveFileName();
        // Checked before the dereference below, because reading an empty optional is undefined.
        QVERIFY(first.has_value());
        QCOMPARE(*first, dir.filePath(QStringLiteral("first.txt")));

        whenModalOpens([&](QWidget *w) {
            auto *d = qobject_cast<QFileDialog *>(w);
            // The name offered again includes the suffix that was added on accepting, not just the
            // "first" that was typed.
            QCOMPARE(d->findChild<QLineEdit *>()->text(), QStringLiteral("first.txt"));
            // Checked again after a complete run, since using the dialog must not lose the
            // detailed view.
            QCOMPARE(d->viewMode(), QFileDialog::Detail);
            // Typed and then cancelled, so that the third run can tell a remembered "first.txt"
            // from whatever was last in the field.
            d->findChild<QLineEdit *>()->setText(QStringLiteral("other"));
            d->reject();
        });
        QVERIFY(!prompts.saveFileName().has_value());

        whenModalOpens([&](QWidget *w) {
            auto *d = qobject_cast<QFileDialog *>(w);
            QCOMPARE(d->findChild<QLineEdit *>()->text(), QStringLiteral("first.txt"));
            d->reject();
        });
        QVERIFY(!prompts.saveFileName().has_value());
    }

    void confirmBox_data()
    {
        // Qt Test calls this function before confirmBox and runs confirmBox once for each row;
        // QFETCH finds the columns by these names.
        QTest::addColumn<QString>("press"); // "yes", "no", "escape"
        // Held as int, so the enum need not be registered as a meta type to travel through the
        // table.
        QTest::addColumn<int>("answer");
        QTest::addRow("Yes") << "yes" << int(Prompts::Answer::Yes);
        QTest::addRow("No") << "no" << int(Prompts::Answer::No);
        QTest::addRow("Esc is Cancel") << "escape" << int(Prompts::Answer::Cancel);
    }
    void confirmBox()
    {
        QFETCH(QString, press);
        QFETCH(int, answer);
        QtPrompts prompts;
        whenModalOpens([&](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            QVERIFY(box);
            QCOMPARE(box->windowTitle(), QStringLiteral("Confirm"));
            QCOMPARE(box->text(), QStringLiteral("Сохранить изменения в файле a.txt?"));
            QCOMPARE(box->icon(), QMessageBox::Question);
            // An ampersand marks the access key and is part of the button's text, so the expected
            // labels contain it. Cancel has none.
            QCOMPARE(buttonTexts(box), QStringList({"&No", "&Yes", "Cancel"}));
            // The default button is the one Enter presses, so a plain Enter means saving.
            QCOMPARE(box->defaultButton()->text(), QStringLiteral("&Yes"));
            // Sent as a key press and not as a click on Cancel, so that the box's own handling of
            // Esc has to lead to the Cancel answer.
            if (press == QLatin1String("escape")) {
                QTest::keyClick(box, Qt::Key_Escape);
            } else {
                // The button is found by its label, so these rows depend on the labels checked
                // above.
                for (QAbstractButton *b : box->buttons())
                    if (b->text() == (press == QLatin1String("yes") ? "&Yes" : "&No"))
                        b->click();
            }
        });
        QCOMPARE(int(prompts.confirm(QStringLiteral("Сохранить изменения в файле a.txt?"))), answer);
    }

    void errorBox()
    {
        QtPrompts prompts;
        // A failed check inside the callback leaves only the callback, and a box that never opens
        // runs no check at all. The flag is set after the checks, so it stays false in both cases
        // and the test fails.
        bool seen = false;
        whenModalOpens([&](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            QVERIFY(box);
            QCOMPARE(box->windowTitle(), QStringLiteral("Quendal"));
            QCOMPARE(box->icon(), QMessageBox::Critical);
            QCOMPARE(box->text(), QStringLiteral("Failed to Load Stream."));
            QCOMPARE(box->buttons().size(), 1);
            // Holds although these prompts were given no window: the box still blocks the whole
            // program.
            QCOMPARE(box->windowModality(), Qt::ApplicationModal);
            seen = true;
            // Closing the box lets showError() return; without it the test would hang there.
            box->accept();
        });
        prompts.showError(QStringLiteral("Failed to Load Stream."));
        QVERIFY(seen);
    }

    // A text from outside (here a file name with markup in an error message)
    // is shown as written, in every box the program opens and in the boxes
    // Qt opens by itself (the file dialog's overwrite question).
    void boxTextIsPlain_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addRow("error") << "error";
        QTest::addRow("warning") << "warning";
        QTest::addRow("message") << "message";
        QTest::addRow("close question") << "confirm";
        QTest::addRow("yes/no question") << "yesno";
        // Opened further down by QMessageBox::warning directly, with no QtPrompts method involved,
        // so this row checks a box that none of them has configured.
        QTest::addRow("Qt's own box") << "qt";
    }
    void boxTextIsPlain()
    {
        QFETCH(QString, kind);
        QtPrompts prompts;
        // The <b> and <i> tags are enough for Qt's automatic detection to take this for rich text.
        // Drawn that way, the tags would vanish from the file name and the rest would turn bold.
        const QString text =
            QStringLiteral("Cannot open file \"/tmp/<b>bold & <i>italic.txt\". No such file or directory.");
        QString shown;
        bool plain = false;
        whenModalOpens([&](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            QVERIFY(box);
            // Qt gives this object name to the label that holds the box's text; asking for a
            // QLabel without it could return the icon's label.
            auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
            QVERIFY(label);
            shown = label->text();
            // What the label draws: plain text, or rich text that says nothing else.
            plain = label->textFormat() == Qt::PlainText
                || (label->textFormat() == Qt::AutoText && !Qt::mightBeRichText(label->text()));
            // The prompt call below returns only when its box is gone, so a box still visible
            // after reject() is closed with done(0).
            box->reject();
            if (box->isVisible())
                box->done(0);
        });
        if (kind == QLatin1String("error"))
            prompts.showError(text);
        else if (kind == QLatin1String("warning"))
            prompts.showWarning(text);
        else if (kind == QLatin1String("message"))
            prompts.showMessage(text);
        else if (kind == QLatin1String("confirm"))
            prompts.confirm(text);
        else if (kind == QLatin1String("yesno"))
            prompts.askYesNo(text);
        else
            QMessageBox::warning(nullptr, QStringLiteral("Save"), text);
        // The text must arrive unchanged, so escaping it, which would put &lt;b&gt; into the
        // label, does not pass either.
        QCOMPARE(shown, text);
        QVERIFY2(plain, "the box shows its text as markup");
    }

    // The not-found message's box: "Warning", warning icon, one OK button,
    // centred on the screen.
    void warningBox()
    {
        QtPrompts prompts;
        bool seen = false;
        const QString text = QStringLiteral("Текст \"abc\" не найден.");
        // Starts far outside the tolerance, so the test fails if the timer below never measures
        // the box.
        QPoint offCentre(1000, 1000);
        whenModalOpens([&](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            QVERIFY(box);
            QCOMPARE(box->windowTitle(), QStringLiteral("Warning"));
            QCOMPARE(box->icon(), QMessageBox::Warning);
            QCOMPARE(box->text(), text);
            QCOMPARE(box->buttons().size(), 1);
            QCOMPARE(box->standardButton(box->buttons().first()), QMessageBox::Ok);
            seen = true;
            // Once it has been placed.
            QTimer::singleShot(0, box, [box, &offCentre] {
                // The frame includes the title bar, so the window as a whole is measured. The box
                // is the timer's context object, so the timer cannot fire on a box that has been
                // deleted.
                offCentre = box->frameGeometry().center() - box->screen()->geometry().center();
                // Closed here and not in the outer callback, as the box has to stay open until it
                // has been measured.
                box->accept();
            });
        });
        prompts.showWarning(text);
        QVERIFY(seen);
        // One pixel is allowed for rounding. On a screen 800 wide the centre is 399; a box 301
        // wide has its centre at 399 when placed at 249 and at 400 when placed at 250.
        QVERIFY2(qAbs(offCentre.x()) <= 1 && qAbs(offCentre.y()) <= 1,
                 qPrintable(QStringLiteral("%1,%2").arg(offCentre.x()).arg(offCentre.y())));
    }

    // Every message box belongs to the main window (the window manager keeps
    // it above that window), is modal to the whole program and, while the
    // window stays on top, stays on top too.
    void boxesBelongToTheWindow_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("onTop");
        // Each kind gets two rows, with the window on top and without, so a box that is always on
        // top fails as surely as one that never is.
        for (const char *kind : {"error", "warning", "confirm", "yes/no", "message"}) {
            QTest::addRow("%s", kind) << QString::fromLatin1(kind) << false;
            QTest::addRow("%s, window on top", kind) << QString::fromLatin1(kind) << true;
        }
    }
    void boxesBelongToTheWindow()
    {
        QFETCH(QString, kind);
        QFETCH(bool, onTop);
        QWidget window;
        // Set before show(), because changing the flags of a visible window hides it.
        window.setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QtPrompts prompts;
        // The window is declared before the prompts and so outlives them at the end of the test.
        prompts.setWindow(&window);
        bool seen = false;
        QWidget *parent = nullptr;
        QWindow *transientParent = nullptr;
        Qt::WindowModality modality = Qt::NonModal;
        bool boxOnTop = false;
        whenModalOpens([&](QWidget *w) {
            seen = true;
            // The box is gone once the prompt call returns, so its properties are copied while it
            // is open.
            parent = w->parentWidget();
            // The transient parent is what the window manager goes by, whereas parentWidget() is
            // only Qt's own tree, so both are recorded. A box without a native window yields null
            // here and fails the comparison below.
            transientParent = w->windowHandle() ? w->windowHandle()->transientParent() : nullptr;
            modality = w->windowModality();
            boxOnTop = w->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            w->close();
        });
        const QString text = QStringLiteral("text");
        if (kind == QLatin1String("error"))
            prompts.showError(text);
        else if (kind == QLatin1String("warning"))
            prompts.showWarning(text);
        else if (kind == QLatin1String("confirm"))
            prompts.confirm(text);
        else if (kind == QLatin1String("yes/no"))
            prompts.askYesNo(text);
        else
            prompts.showMessage(text);
        QVERIFY(seen);
        QCOMPARE(parent, &window);
        QCOMPARE(transientParent, window.windowHandle());
        QCOMPARE(modality, Qt::ApplicationModal);
        QCOMPARE(boxOnTop, onTop);
    }

    // Ctrl+C in a box puts its caption, text and buttons on the clipboard as
    // plain text, and nothing else, whichever of its controls has the focus.
    void ctrlCCopiesTheBox()
    {
        QtPrompts prompts;
        // Emptied first, so that text left by an earlier test or program cannot pass for the box's
        // copy.
        QGuiApplication::clipboard()->clear();
        QString copiedFromButton, copiedFromLabel;
        QStringList formats;
        whenModalOpens([&](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            QVERIFY(box);
            // value(0) gives null for an empty list, where at(0) would assert; the next line turns
            // that into a test failure.
            QAbstractButton *yes = box->buttons().value(0);
            QVERIFY(yes);
            QTest::keyClick(yes, Qt::Key_C, Qt::ControlModifier);
            copiedFromButton = QGuiApplication::clipboard()->text();
            formats = QGuiApplication::clipboard()->mimeData()->formats();
            // Emptied again, so that the second text can only come from the key press on the
            // label. The formats had to be read before this.
            QGuiApplication::clipboard()->clear();
            QLabel *label = nullptr;
            // The box has other labels, such as the icon's, so the one with the box's text is
            // picked by content.
            for (QLabel *l : box->findChildren<QLabel *>())
                if (l->text() == box->text())
                    label = l;
            QVERIFY(label);
            // Ctrl+Insert is the other common copy shortcut and has to give the same result as
            // Ctrl+C.
            QTest::keyClick(label, Qt::Key_Insert, Qt::ControlModifier);
            copiedFromLabel = QGuiApplication::clipboard()->text();
            box->reject();
        });
        prompts.confirm(QStringLiteral("Сохранить изменения в файле a.txt?"));
        const QString rule = QStringLiteral("---------------------------\n");
        QVERIFY(copiedFromButton.startsWith(rule + QStringLiteral("Confirm\n") + rule
                                            + QStringLiteral("Сохранить изменения в файле a.txt?\n") + rule));
        // The button line is closed by a rule as well, giving rule, caption, rule, text, rule,
        // buttons, rule.
        QVERIFY(copiedFromButton.endsWith(QStringLiteral("\n") + rule));
        // The buttons without their access-key marks.
        for (const char *button : {"Yes   ", "No   ", "Cancel   "})
            QVERIFY2(copiedFromButton.contains(QLatin1String(button)), button);
        // The labels read "&Yes" and "&No" in the box, so the copy must have dropped the marks.
        QVERIFY(!copiedFromButton.contains(QLatin1Char('&')));
        QCOMPARE(formats, QStringList{QStringLiteral("text/plain")});
        QCOMPARE(copiedFromLabel, copiedFromButton);
    }

    // The Print and Print Setup dialogs print the whole text: the page range,
    // the pages, the selection, the current page and the page set are
    // disabled and stay so when the dialog enables them again; "Print all"
    // is chosen.
    void printDialogsPrintTheWholeText_data()
    {
        QTest::addColumn<bool>("setup");
        QTest::addRow("Print") << false;
        QTest::addRow("Print Setup") << true;
    }
    void printDialogsPrintTheWholeText()
    {
        QFETCH(bool, setup);
        QTemporaryDir dir;
        // Points CUPS at a socket that does not exist, so the printers set up on the machine do
        // not matter. It has to come before the QPrinter, which may already look for printers when
        // it is built.
        qputenv("CUPS_SERVER", dir.filePath(QStringLiteral("no-cups.sock")).toLocal8Bit());
        QPrinter printer;
        QtPrompts prompts;
        QStringList enabled;
        bool allChosen = false;
        // Both rows wait for this type, so the setup command has to bring up a QPrintDialog as
        // well.
        whenOpen<QPrintDialog>([&](QPrintDialog *dialog) {
            for (const char *name : {"printRange", "from", "to", "pagesRadioButton", "pagesLineEdit", "printSelection",
                                     "printCurrentPage", "pageSetCombo"}) {
                auto *choice = dialog->findChild<QWidget *>(QLatin1String(name));
                if (!choice) {
                    // A control that cannot be found is reported too; otherwise a renamed one
                    // would pass unchecked.
                    enabled << QStringLiteral("%1 missing").arg(QLatin1String(name));
                    continue;
                }
                choice->setEnabled(true); // as the dialog does when it updates
                // Disabling a control once beforehand is not enough: the call above would undo it,
                // so something has to disable it again at once.
                if (choice->isEnabled())
                    enabled << QLatin1String(name);
            }
            auto *all = dialog->findChild<QAbstractButton *>(QStringLiteral("printAll"));
            allChosen = all && all->isChecked() && all->isEnabled();
            dialog->reject();
        });
        if (setup)
            prompts.runPrinterSetupDialog(printer);
        else
            prompts.runPrintDialog(printer);
        QCOMPARE(enabled, QStringList());
        QVERIFY(allChosen);
        // The dialog was cancelled, and the printer must still be set to the whole text.
        QCOMPARE(printer.printRange(), QPrinter::AllPages);
    }
};

// Supplies main() with a QApplication, which widgets need. The moc file is included because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestQtPrompts)
#include "tst_qtprompts.moc"
