// The edit commands as the menus run them: the date and pi insertions with
// a fixed clock, Clear against Select all + Delete, and the clipboard, which
// must carry every character and our rich text through the real QClipboard.

#include "TestSupport.h"

#include "app/MainForm.h"
#include "document/rtf/Rtf.h"
#include "app/StatusBar.h"
#include "editing/Clipboard.h"
#include "editing/FindReplace.h"
#include "editing/Insertions.h"
#include "editing/RichEdit.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QBuffer>
#include <QDir>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {

void trigger(TestWindow &w, const char *item)
{
    QAction *a = w.form->action(QString::fromLatin1(item));
    QVERIFY2(a, item);
    a->trigger();
}

// The rich text of a document holding `text` (one bold word at `boldAt`).
QByteArray rtfOf(const QString &text, int boldAt = -1, int boldLength = 0)
{
    QTextDocument doc;
    QTextCursor c(&doc);
    c.insertText(text);
    if (boldAt >= 0) {
        c.setPosition(boldAt);
        c.setPosition(boldAt + boldLength, QTextCursor::KeepAnchor);
        QTextCharFormat bold;
        bold.setFontWeight(QFont::Bold);
        c.mergeCharFormat(bold);
    }
    return Rtf::write(doc);
}

bool isBoldAt(const QTextDocument &doc, int position)
{
    QTextCursor c(const_cast<QTextDocument *>(&doc));
    c.setPosition(position + 1);
    return c.charFormat().fontWeight() == QFont::Bold;
}

} // namespace

class TestEditCommands : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void dateText_data()
    {
        QTest::addColumn<QDateTime>("moment");
        QTest::addColumn<QString>("text");
        QTest::addRow("no padding") << QDateTime(QDate(2024, 3, 5), QTime(9, 7, 3)) << "5.3.2024 9:7:3";
        QTest::addRow("two digits everywhere")
            << QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59)) << "31.12.2024 23:59:59";
        QTest::addRow("midnight") << QDateTime(QDate(2025, 1, 1), QTime(0, 0, 0)) << "1.1.2025 0:0:0";
        QTest::addRow("year with fewer digits") << QDateTime(QDate(987, 6, 7), QTime(12, 0, 9)) << "7.6.987 12:0:9";
    }

    void dateText()
    {
        QFETCH(QDateTime, moment);
        QFETCH(QString, text);
        QCOMPARE(Insertions::dateTimeText(moment), text);
    }

    // Both insertions replace the selection as one undo step, leave the
    // caret after the text with nothing selected and mark the document
    // modified; undo brings the selection's text back, redo the insertion.
    void insertions_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QDateTime>("clock");
        QTest::addColumn<QString>("inserted");
        QTest::addRow("date") << "Date1" << QDateTime(QDate(2024, 3, 5), QTime(9, 7, 3)) << "5.3.2024 9:7:3";
        QTest::addRow("date at the year's end")
            << "Date1" << QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59)) << "31.12.2024 23:59:59";
        QTest::addRow("date at midnight") << "Date1" << QDateTime(QDate(2025, 1, 1), QTime(0, 0)) << "1.1.2025 0:0:0";
        QTest::addRow("pi") << "pi1" << QDateTime() << "3.141592653589793238462643383";
    }

    void insertions()
    {
        QFETCH(QString, item);
        QFETCH(QDateTime, clock);
        QFETCH(QString, inserted);
        TestWindow w;
        w.clockTime = clock;
        w.open(QStringLiteral("doc.txt"), "before [old] after");
        RichEdit &e = *w.Memo1();
        e.setSelection(7, 5);
        QSignalSpy changed(&e, &RichEdit::changed);
        trigger(w, item.toLatin1().constData());
        const QString after = QStringLiteral("before ") + inserted + QStringLiteral(" after");
        QCOMPARE(e.text(), after);
        QCOMPARE(e.caretPosition(), 7 + inserted.size());
        QCOMPARE(e.selLength(), 0);
        QVERIFY(e.modified());
        QVERIFY(changed.count() >= 1);
        QCOMPARE(w.panel(StatusBar::ModifiedPanel), QStringLiteral("Изменен"));

        trigger(w, "undo1");
        QCOMPARE(e.text(), QStringLiteral("before [old] after"));
        trigger(w, "redo1");
        QCOMPARE(e.text(), after);
    }

    // Text typed right before and right after an insertion makes undo steps
    // of its own: the first Undo takes only what was typed after it, the
    // second the insertion, and Redo puts the insertion back with the caret
    // after it.
    void insertionIsAStepOfItsOwn_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("inserted");
        QTest::addRow("pi, plain text") << "doc.txt" << QByteArray("ab") << "pi1"
                                        << "3.141592653589793238462643383";
        QTest::addRow("date, plain text") << "doc.txt" << QByteArray("ab") << "Date1"
                                          << "5.3.2024 9:7:3";
        QTest::addRow("pi, rich text") << "doc.rtf" << rtfOf(QStringLiteral("ab")) << "pi1"
                                       << "3.141592653589793238462643383";
        QTest::addRow("date, rich text") << "doc.rtf" << rtfOf(QStringLiteral("ab")) << "Date1"
                                         << "5.3.2024 9:7:3";
    }

    void insertionIsAStepOfItsOwn()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, content);
        QFETCH(QString, item);
        QFETCH(QString, inserted);
        TestWindow w;
        w.clockTime = QDateTime(QDate(2024, 3, 5), QTime(9, 7, 3));
        w.open(fileName, content);
        RichEdit &e = *w.Memo1();
        e.setCaret(1, 1);
        typeText(e.view(), QStringLiteral("q"));
        trigger(w, item.toLatin1().constData());
        typeText(e.view(), QStringLiteral("xy"));
        QCOMPARE(e.text(), QStringLiteral("aq") + inserted + QStringLiteral("xyb"));

        trigger(w, "undo1");
        QCOMPARE(e.text(), QStringLiteral("aq") + inserted + QStringLiteral("b"));
        trigger(w, "undo1");
        QCOMPARE(e.text(), QStringLiteral("aqb"));
        trigger(w, "redo1");
        QCOMPARE(e.text(), QStringLiteral("aq") + inserted + QStringLiteral("b"));
        QCOMPARE(e.caretPosition(), 2 + inserted.size());
        trigger(w, "undo1");
        trigger(w, "undo1");
        QCOMPARE(e.text(), QStringLiteral("ab"));
    }

    // Cut through the menu is one step; the typed run before it comes back
    // whole with the next Undo (and goes again whole with Redo).
    void cutKeepsTheTypedRunWhole_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("content");
        QTest::addRow("plain text") << "doc.txt" << QByteArray();
        QTest::addRow("plain text from a file") << "doc.txt" << QByteArray("\xD0\xB6\r\n");
        QTest::addRow("rich text") << "doc.rtf" << rtfOf(QString());
    }

    void cutKeepsTheTypedRunWhole()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, content);
        TestWindow w;
        w.open(fileName, content);
        RichEdit &e = *w.Memo1();
        const QString before = e.text();
        e.setCaret(0, 0);
        typeText(e.view(), QStringLiteral("hello world "));
        e.setCaret(12, 6);
        trigger(w, "cut1");
        QCOMPARE(e.text(), QStringLiteral("hello ") + before);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("world "));
        trigger(w, "undo1");
        QCOMPARE(e.text(), QStringLiteral("hello world ") + before);
        trigger(w, "undo1");
        QCOMPARE(e.text(), before);
        trigger(w, "redo1");
        QCOMPARE(e.text(), QStringLiteral("hello world ") + before);
        QCOMPARE(e.caretPosition(), 12);
    }

    // Clear leaves an empty, unmodified document under the same name, and one
    // Undo takes it back; Select all + Delete leaves the document modified.
    void clearAgainstSelectAllAndDelete_data()
    {
        QTest::addColumn<bool>("clear");
        QTest::addRow("Clear") << true;
        QTest::addRow("Select all + Delete") << false;
    }

    void clearAgainstSelectAllAndDelete()
    {
        QFETCH(bool, clear);
        TestWindow w;
        const QString file = w.open(QStringLiteral("notes.txt"), "line one\nline two\n");
        RichEdit &e = *w.Memo1();
        e.setCaret(0, 0);
        typeText(e.view(), QStringLiteral("x"));
        QVERIFY(e.modified());
        const QString caption = w.form->windowTitle();
        if (clear) {
            trigger(w, "clear1");
        } else {
            trigger(w, "selectall1");
            trigger(w, "delete1");
        }
        QVERIFY(e.isEmpty());
        QCOMPARE(e.modified(), !clear);
        QCOMPARE(w.FileName(), file);
        QCOMPARE(w.form->windowTitle(), caption);
        QCOMPARE(w.panel(StatusBar::NamePanel), file);

        // Closing asks only when the document counts as modified.
        QVERIFY(w.prompts.questions.isEmpty());
        w.prompts.confirmAnswers = {Prompts::Answer::Cancel};
        QCOMPARE(w.form->FormCloseQuery(), clear);
        QCOMPARE(w.prompts.questions.size(), clear ? 0 : 1);

        trigger(w, "undo1");
        QCOMPARE(e.text(), QStringLiteral("xline one\nline two\n"));
        QVERIFY(e.modified());

        if (clear) {
            // Save after Clear writes an empty file under the same name.
            trigger(w, "clear1");
            trigger(w, "save1");
            QCOMPARE(TestFiles::read(file), QByteArray());
        }
    }

    // Every character survives copy, cut and paste through the real
    // clipboard, in a plain and in a rich document; the plain text on the
    // clipboard holds the characters themselves.
    void clipboardKeepsEveryCharacter_data()
    {
        QTest::addColumn<QString>("middle");
        QTest::addColumn<bool>("rich");
        const QList<QPair<const char *, QString>> chars = {
            {"no-break space", QStringLiteral("a\u00a0b")},
            {"soft hyphen", QStringLiteral("in\u00advisible")},
            {"zero-width joiner", QStringLiteral("\U0001F469\u200D\U0001F4BB")},
            {"tab", QStringLiteral("a\tb")},
            {"emoji with a variation selector", QStringLiteral("\u2764\uFE0F")},
            {"Cyrillic", QStringLiteral("Ёжик в тумане")},
            {"a line break inside", QStringLiteral("one\ntwo")},
            {"all at once", QStringLiteral("a\u00a0b\u00ad\u200D\t\u2764\uFE0FЁ\nz")},
        };
        for (const auto &c : chars) {
            QTest::addRow("plain, %s", c.first) << c.second << false;
            QTest::addRow("rich, %s", c.first) << c.second << true;
        }
    }

    void clipboardKeepsEveryCharacter()
    {
        QFETCH(QString, middle);
        QFETCH(bool, rich);
        TestWindow w;
        const QString text = QStringLiteral("[") + middle + QStringLiteral("]");
        QString file;
        if (rich) {
            file = w.open(QStringLiteral("doc.rtf"), rtfOf(text));
        } else {
            // The file's lines end in CR LF.
            QString crlf = text;
            crlf.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
            file = w.open(QStringLiteral("doc.txt"), crlf.toUtf8());
        }
        RichEdit &e = *w.Memo1();
        QCOMPARE(e.isRich(), rich);
        QCOMPARE(e.text(), text);
        const QByteArray saved = TestFiles::read(file);

        e.setSelection(1, int(middle.size()));
        trigger(w, "copy1");
        QCOMPARE(QApplication::clipboard()->text(), middle);
        QCOMPARE(e.text(), text);

        trigger(w, "cut1");
        QCOMPARE(e.text(), QStringLiteral("[]"));
        QCOMPARE(QApplication::clipboard()->text(), middle);
        QVERIFY(QApplication::clipboard()->mimeData()->hasFormat(QStringLiteral("text/rtf")));

        trigger(w, "paste1");
        QCOMPARE(e.text(), text);
        QCOMPARE(e.caretPosition(), 1 + middle.size());
        // Pasted twice more at the end, through the editor's own key.
        e.setCaret(int(text.size()), int(text.size()));
        QTest::keyClick(e.view(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(e.text(), text + middle);

        if (!rich) {
            trigger(w, "undo1");
            QCOMPARE(e.text(), text);
            trigger(w, "save1");
            QCOMPARE(TestFiles::read(file), saved);
        }
    }

    // Plain text from another program: a CR LF is one line break.
    void pastedPlainTextFromElsewhere()
    {
        TestWindow w;
        RichEdit &e = *w.Memo1();
        auto *mime = new QMimeData;
        mime->setText(QStringLiteral("one\r\ntwo\u00a0three\rfour"));
        QApplication::clipboard()->setMimeData(mime);
        trigger(w, "paste1");
        QCOMPARE(e.text(), QStringLiteral("one\ntwo\u00a0three\nfour"));
        QCOMPARE(e.text().count(QLatin1Char('\n')) + 1, 3);
    }

    // Copy offers our rich text under the names word processors look for;
    // it reads back with its formatting.
    void copyOffersRichText()
    {
        TestWindow w;
        w.open(QStringLiteral("doc.rtf"), rtfOf(QStringLiteral("plain bold\u00a0text"), 6, 4));
        RichEdit &e = *w.Memo1();
        QVERIFY(e.isRich());
        e.setSelection(0, 15);
        trigger(w, "copy1");
        const QMimeData *mime = QApplication::clipboard()->mimeData();
        for (const QString &format : Clipboard::rtfFormats()) {
            QVERIFY2(mime->hasFormat(format), qPrintable(format));
            QVERIFY(Rtf::looksLikeRtf(mime->data(format)));
        }
        QTextDocument back;
        QVERIFY(Rtf::read(mime->data(QStringLiteral("text/rtf")), back));
        QCOMPARE(back.toRawText(), QStringLiteral("plain bold\u00a0text"));
        QVERIFY(isBoldAt(back, 7));
        QVERIFY(!isBoldAt(back, 2));
    }

    // Paste takes rich text before plain text and keeps its formatting, in a
    // rich and in a plain document; saved as rich text the bold run stays.
    void pasteTakesRichText_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("mimeName");
        QTest::addRow("rich document, text/rtf") << "doc.rtf" << rtfOf(QStringLiteral("[]")) << "text/rtf";
        QTest::addRow("rich document, application/rtf")
            << "doc.rtf" << rtfOf(QStringLiteral("[]")) << "application/rtf";
        QTest::addRow("empty file named .rtf") << "empty.rtf" << QByteArray("[]") << "text/richtext";
    }

    void pasteTakesRichText()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, content);
        QFETCH(QString, mimeName);
        TestWindow w;
        const QString file = w.open(fileName, content);
        RichEdit &e = *w.Memo1();
        auto *mime = new QMimeData;
        mime->setData(mimeName, "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 x {\\b bold} y}");
        mime->setText(QStringLiteral("PLAIN"));
        QApplication::clipboard()->setMimeData(mime);
        e.setCaret(1, 1);
        trigger(w, "paste1");
        QCOMPARE(e.text(), QStringLiteral("[x bold y]"));
        QVERIFY(isBoldAt(e.model().textDocument(), 3));
        QVERIFY(!isBoldAt(e.model().textDocument(), 1));
        QVERIFY(e.modified());
        trigger(w, "save1");
        QTextDocument saved;
        QVERIFY(Rtf::read(TestFiles::read(file), saved));
        QCOMPARE(saved.toRawText(), QStringLiteral("[x bold y]"));
        QVERIFY(isBoldAt(saved, 3));
        // One Undo takes the whole paste back.
        trigger(w, "undo1");
        QCOMPARE(e.text(), QStringLiteral("[]"));
    }

    // A picture on the clipboard is inserted as a picture, shown in a rich
    // and in a plain document, and saved with the rich text.
    void pastePicture_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("content");
        QTest::addRow("rich document") << "pic.rtf" << rtfOf(QStringLiteral("ab"));
        QTest::addRow("plain document named .rtf") << "plain.rtf" << QByteArray("ab");
    }

    void pastePicture()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, content);
        TestWindow w;
        const QString file = w.open(fileName, content);
        RichEdit &e = *w.Memo1();
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::red);
        auto *mime = new QMimeData;
        mime->setImageData(image);
        QApplication::clipboard()->setMimeData(mime);
        e.setCaret(1, 1);
        trigger(w, "paste1");
        QTextCursor c(&e.model().textDocument());
        c.setPosition(2);
        QVERIFY(c.charFormat().isImageFormat());
        // Drawn: the picture's red shows in the editor.
        const QImage shot = e.view()->grab().toImage();
        int red = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                red += shot.pixel(x, y) == qRgb(255, 0, 0);
        QCOMPARE(red, 40 * 30);
        trigger(w, "save1");
        QVERIFY(TestFiles::read(file).contains("\\pict"));
    }

    // Pasted HTML brings only the pictures it carries itself ("data:"
    // addresses); a picture it points to on disk is left out, as if it
    // could not be loaded, and never reaches the saved file.
    void pastedHtmlReadsNoFiles_data()
    {
        QTest::addColumn<QString>("source"); // %1: the folder of a private picture, %2: its PNG in base64
        QTest::addColumn<bool>("picture");
        QTest::addRow("file address") << "file://%1/private.png" << false;
        QTest::addRow("bare path") << "%1/private.png" << false;
        QTest::addRow("relative name") << "private.png" << false;
        QTest::addRow("data address") << "data:image/png;base64,%2" << true;
    }
    void pastedHtmlReadsNoFiles()
    {
        QFETCH(QString, source);
        QFETCH(bool, picture);
        TestWindow w;
        const QString file = w.open(QStringLiteral("doc.rtf"), rtfOf(QStringLiteral("[]")));
        QImage image(8, 6, QImage::Format_RGB32);
        image.fill(Qt::red);
        QVERIFY(image.save(w.path(QStringLiteral("private.png"))));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(image.save(&buffer, "PNG"));
        // A relative name would be looked for in the working folder.
        const QString previous = QDir::currentPath();
        QDir::setCurrent(w.dir.path());
        const QString src = QString(source)
                                .replace(QLatin1String("%1"), w.dir.path())
                                .replace(QLatin1String("%2"), QString::fromLatin1(png.toBase64()));

        RichEdit &e = *w.Memo1();
        auto *mime = new QMimeData;
        mime->setHtml(QStringLiteral("<html><body><p>x<img src=\"%1\">y</p></body></html>").arg(src));
        mime->setText(QStringLiteral("PLAIN"));
        QApplication::clipboard()->setMimeData(mime);
        e.setCaret(1, 1);
        trigger(w, "paste1");
        trigger(w, "save1");
        QDir::setCurrent(previous);
        QCOMPARE(e.text().remove(QChar::ObjectReplacementCharacter), QStringLiteral("[xy]"));
        const QByteArray saved = TestFiles::read(file);
        QCOMPARE(saved.contains("\\pict"), picture);
        QTextDocument back;
        QVERIFY(Rtf::read(saved, back));
        QCOMPARE(back.toRawText().remove(QChar::ObjectReplacementCharacter), QStringLiteral("[xy]"));
    }

    // While the document is read-only no command changes its text, and none
    // reports anything.
    void readOnlyRefusesChanges_data()
    {
        QTest::addColumn<QString>("command");
        for (const char *item : {"Date1", "pi1", "clear1", "paste1", "cut1", "delete1", "replace", "replaceAll"})
            QTest::addRow("%s", item) << QString::fromLatin1(item);
    }

    void readOnlyRefusesChanges()
    {
        QFETCH(QString, command);
        TestWindow w;
        w.open(QStringLiteral("doc.txt"), "abc abc");
        RichEdit &e = *w.Memo1();
        auto *mime = new QMimeData;
        mime->setText(QStringLiteral("pasted"));
        QApplication::clipboard()->setMimeData(mime);
        trigger(w, "Readonly1");
        QVERIFY(e.readOnly());
        e.setSelection(0, 3);
        if (command.startsWith(QLatin1String("replace"))) {
            trigger(w, "replace1");
            SearchDialog *d = e.findReplace().replaceDialog();
            d->setFindText(QStringLiteral("abc"));
            d->setReplaceText(QStringLiteral("x"));
            if (command == QLatin1String("replace"))
                e.findReplace().replace(*d);
            else
                e.findReplace().replaceAll(*d);
        } else {
            trigger(w, command.toLatin1().constData());
        }
        QCOMPARE(e.text(), QStringLiteral("abc abc"));
        QVERIFY(!e.modified());
        QVERIFY(w.prompts.errors.isEmpty());
        QVERIFY(w.prompts.warnings.isEmpty());
    }

    // Paste with nothing usable and undo with no history change nothing and
    // report nothing.
    void nothingToDoIsQuiet()
    {
        TestWindow w;
        w.open(QStringLiteral("doc.txt"), "abc");
        RichEdit &e = *w.Memo1();
        QApplication::clipboard()->setMimeData(new QMimeData);
        trigger(w, "paste1");
        QVERIFY(!e.modified());
        trigger(w, "undo1");
        QVERIFY(!e.modified());
        trigger(w, "redo1");
        QCOMPARE(e.text(), QStringLiteral("abc"));
        QVERIFY(!e.modified());
        QVERIFY(w.prompts.errors.isEmpty());
    }
};

QTEST_MAIN(TestEditCommands)
#include "tst_editcommands.moc"
