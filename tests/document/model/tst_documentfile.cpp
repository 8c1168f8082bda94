// The load and save rules through the real editor document: files come back
// byte for byte, and nothing is ever written silently wrong.

#include "TestSupport.h"
#include "core/ErrorChannel.h"
#include "app/MainForm.h"
#include <QAction>
#include "document/model/DocumentFile.h"
#include "editing/RichEdit.h"

#include <QTest>
#include <QTextCursor>
#include <QTextDocument>

using PlainText::Encoding;

// Most tests here write raw bytes into a temporary directory, load them with DocumentFile::load
// into a RichEdit's model, edit if need be, save with DocumentFile::save and compare the bytes on
// disk. Where a test has a _data twin, the twin adds columns and rows and the test takes them back
// with QFETCH, so column names and types must agree in both. ScriptedPrompts stands in for the
// user, and its list of questions shows whether a save asked anything. Two tests go through a
// whole TestWindow instead, because they need its menu actions. Every test makes its own files and
// editor, so their order does not matter.
class TestDocumentFile : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The expected text has only "\n" for a break, since the editor shows each break as one
    // character. Which form the file used shows only in the saved bytes.
    void unchangedFilesComeBackByteForByte_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");                       // what the editor shows
        const QByteArray cyr1251("\xCF\xF0\xE8\xE2\xE5\xF2", 6); // "Привет"
        QTest::addRow("UTF-8 with mark") << QByteArray("\xEF\xBB\xBF") + QByteArray("Привет\r\nмир\r\n")
                                         << QStringLiteral("Привет\nмир\n");
        QTest::addRow("UTF-8 without mark, LF") << QByteArray("Привет\nмир") << QStringLiteral("Привет\nмир");
        // The length is given because the zero bytes would otherwise end the array early. The
        // literal is split after the mark because a hex escape takes every hex digit that follows,
        // so "\xFEa" would be one escape. The last unit, 1F 04, is U+041F, "П".
        QTest::addRow("UTF-16 LE with mark") << QByteArray("\xFF\xFE"
                                                           "a\0\r\0\n\0\x1F\x04",
                                                           10)
                                             << QStringLiteral("a\nП");
        QTest::addRow("UTF-16 BE with mark") << QByteArray("\xFE\xFF\0a\0\r\0\n\x04\x1F", 10) << QStringLiteral("a\nП");
        // CF opens a two-byte UTF-8 sequence, but F0 cannot continue one, so these bytes are not
        // valid UTF-8 and are read as Windows-1251.
        QTest::addRow("Windows-1251 Cyrillic") << cyr1251 + "\r\n" + cyr1251 << QStringLiteral("Привет\nПривет");
        QTest::addRow("CR breaks") << QByteArray("a\rb\r") << QStringLiteral("a\nb\n");
        QTest::addRow("no final break") << QByteArray("a\r\nb") << QStringLiteral("a\nb");
        // A save must add neither a mark nor a final break to an empty file.
        QTest::addRow("empty file") << QByteArray() << QString();
        QTest::addRow("only a break") << QByteArray("\r\n") << QStringLiteral("\n");
        // Six bytes become five characters, as CR LF counts for one. Both lengths are spelled out
        // so that the zeros stay in.
        QTest::addRow("NUL bytes") << QByteArray("a\0b\r\n\0", 6) << QString::fromUtf16(u"a\0b\n\0", 5);
        // E9 would open a three-byte UTF-8 sequence, but a space follows, so the whole file falls
        // back to Windows-1251, where E9 is "й" and C3 is "Г".
        QTest::addRow("invalid UTF-8 reads as 1251") << QByteArray("caf\xE9 \xC3") << QStringLiteral("cafй Г");
        // Windows-1251 assigns no character to 0x98. It is shown as U+0098 so that the save can
        // turn it back into the same byte.
        QTest::addRow("byte 0x98 survives") << QByteArray("\x98\xFF") << QStringLiteral("\u0098я");
        QTest::addRow("rich markup in a txt file")
            << QByteArray("{\\rtf1 \\b bold}") << QStringLiteral("{\\rtf1 \\b bold}");
        QTest::addRow("mixed breaks") << QByteArray("a\r\nb\nc\r\n") << QStringLiteral("a\nb\nc\n");
        // The run "\n\r\n" must be read as LF and then CR LF. With the CR after "a" and the one
        // after "c" that makes four breaks.
        QTest::addRow("mixed breaks, CR first") << QByteArray("a\rb\n\r\nc\r") << QStringLiteral("a\nb\n\nc\n");
        // E2 80 A8 and E2 80 A9 are U+2028 and U+2029. Each is shown as a plain line break, yet
        // must be saved as its own three bytes.
        QTest::addRow("UTF-8 separators")
            << QByteArray("a\xE2\x80\xA8\xD0\x96\xE2\x80\xA9\n") << QStringLiteral("a\nЖ\n\n");
        // Nine bytes cannot be whole UTF-16 units, so even the mark is read as letters: FF is "я",
        // FE is "ю". CR and LF have a NUL between them here and count as two breaks, which gives
        // nine characters for nine bytes.
        QTest::addRow("odd-length UTF-16 read as Windows-1251") << QByteArray("\xFF\xFE"
                                                                              "a\0\r\0\n\0b",
                                                                              9)
                                                                << QString::fromUtf16(u"яюa\0\n\0\n\0b", 9);
    }
    void unchangedFilesComeBackByteForByte()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QTemporaryDir dir;
        const QString name = dir.filePath(QStringLiteral("f.txt"));
        TestFiles::write(name, bytes);
        RichEdit edit;
        ScriptedPrompts prompts;
        DocumentFile::load(edit.model(), name);
        QCOMPARE(edit.text(), text);
        QCOMPARE(edit.caretPosition(), 0);
        // Saving under another name makes sure the comparison reads what the save wrote, not the
        // input still lying there.
        const QString copy = dir.filePath(QStringLiteral("copy.txt"));
        DocumentFile::save(edit.model(), copy, prompts);
        QCOMPARE(TestFiles::read(copy), bytes);
        QVERIFY(prompts.questions.isEmpty());
    }

    // An edit keeps the file's encoding, mark and line breaks.
    void editsKeepTheFilesForm()
    {
        QTemporaryDir dir;
        const QString name = dir.filePath(QStringLiteral("f.txt"));
        TestFiles::write(name,
                         QByteArray("\xFF\xFE"
                                    "a\0\r\0\n\0",
                                    8));
        RichEdit edit;
        ScriptedPrompts prompts;
        DocumentFile::load(edit.model(), name);
        // Position 2 is the end of the text: "a" and one break, though the break takes two units
        // in the file.
        edit.setCaret(2, 2);
        edit.setSelText(QStringLiteral("b\nc"));
        DocumentFile::save(edit.model(), name, prompts);
        // Two bytes of mark and seven units make 16 bytes. The typed "\n" comes out as CR LF, the
        // file's own break.
        QCOMPARE(TestFiles::read(name),
                 QByteArray("\xFF\xFE"
                            "a\0\r\0\n\0b\0\r\0\n\0c\0",
                            16));
    }

    // Lines keep their own breaks through edits; a new line takes the first
    // break of the file, a joined line loses the break it had.
    void editsKeepEachLinesBreak()
    {
        QTemporaryDir dir;
        const QString name = dir.filePath(QStringLiteral("f.txt"));
        // In the editor the breaks stand at 2, 5 and 8, so position 4 lies between "c" and "d".
        // The line typed there moves the last break to 9, the place selected below.
        TestFiles::write(name, QByteArray("ab\ncd\r\nef\rgh"));
        RichEdit edit;
        ScriptedPrompts prompts;
        DocumentFile::load(edit.model(), name);
        edit.setCaret(4, 4);
        edit.setSelText(QStringLiteral("\n")); // c | d: the new break is the first one, LF
        edit.setSelection(9, 1);               // the break after "ef": join "ef" and "gh"
        edit.setSelText(QString());
        QCOMPARE(edit.text(), QStringLiteral("ab\nc\nd\nefgh"));
        DocumentFile::save(edit.model(), name, prompts);
        // "d" still ends in the CR LF that "cd" had, and the CR after "ef" is gone with the join.
        QCOMPARE(TestFiles::read(name), QByteArray("ab\nc\nd\r\nefgh"));
    }

    // A picture the editor cannot show goes back into the file unchanged.
    void undecodablePictureSurvivesASave()
    {
        QTemporaryDir dir;
        const QString name = dir.filePath(QStringLiteral("doc.rtf"));
        // The line breaks inside the hex data matter: finding this exact string in the saved file
        // shows that the picture was carried over as it stood, not written anew.
        const QByteArray picture = "{\\pict\\wmetafile8\\picw1000\\pich500\\picwgoal600\\pichgoal300\r\n"
                                   "010009000003220000000000\r\n0500000001020000}";
        TestFiles::write(name, "{\\rtf1\\ansi before " + picture + " after\\par}");
        RichEdit edit;
        ScriptedPrompts prompts;
        DocumentFile::load(edit.model(), name);
        // U+FFFC is the single character that stands in the text for an embedded object.
        QCOMPARE(edit.text(), QStringLiteral("before \uFFFC after"));
        DocumentFile::save(edit.model(), name, prompts);
        const QByteArray saved = TestFiles::read(name);
        QVERIFY2(saved.contains(picture), saved.constData());
        // The second round starts from the editor's own output, so a picture that survives only
        // the first save is caught.
        DocumentFile::load(edit.model(), name);
        QCOMPARE(edit.text(), QStringLiteral("before \uFFFC after"));
        DocumentFile::save(edit.model(), name, prompts);
        QVERIFY(TestFiles::read(name).contains(picture));
    }

    // A character a UTF-16 or Windows-1251 file cannot hold asks before
    // the file is written in UTF-8; half a surrogate pair, which no encoding
    // holds, is refused at once, with no question, and the file stays whole.
    void unencodableTextIsNeverWritten_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("asked");
        const QByteArray utf16("\xFF\xFE"
                               "a\0b\0",
                               6);
        // D83D is a first half and DE00 in the next row a second half, so both kinds of lone
        // surrogate are tried.
        QTest::addRow("utf16, half a pair") << utf16 << QString(QChar(0xD83D)) << false;
        QTest::addRow("utf8, half a pair") << QByteArray("ab") << QString(QChar(0xDE00)) << false;
        QTest::addRow("cp1251, half a pair") << QByteArray("\xE6\xE6") << QString(QChar(0xD83D)) << false;
        // These four bytes are U+1F600, a whole character. UTF-8 can hold it, so the save has
        // something to offer and asks.
        QTest::addRow("cp1251, a pair") << QByteArray("\xE6\xE6") << QString::fromUtf8("\xF0\x9F\x98\x80") << true;
    }
    void unencodableTextIsNeverWritten()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, typed);
        QFETCH(bool, asked);
        QTemporaryDir dir;
        const QString name = dir.filePath(QStringLiteral("f.txt"));
        TestFiles::write(name, file);
        RichEdit edit;
        ScriptedPrompts prompts;
        DocumentFile::load(edit.model(), name);
        edit.setCaret(1, 1);
        edit.setSelText(typed);
        bool failed = false;
        // Failure means the save was refused, Abort that the user declined. A save that simply
        // went through would also leave the flag false, so the comparison with the old file below
        // is what rules that out.
        try {
            DocumentFile::save(edit.model(), name, prompts); // "No" to the question
        } catch (const Failure &) {
            failed = true;
        } catch (const Abort &) {
        }
        QCOMPARE(prompts.questions.size(), asked ? 1 : 0);
        QCOMPARE(failed, !asked);
        QCOMPARE(TestFiles::read(name), file);
        // The edit is not on disk, so the document must still count as modified.
        QVERIFY(edit.model().modified());
    }

    void newDocumentsUseTheSystemEncoding()
    {
        QTemporaryDir dir;
        RichEdit edit;
        ScriptedPrompts prompts;
        edit.setSelText(QStringLiteral("Ёж 中 😀\nend"));
        DocumentFile::save(edit.model(), dir.filePath(QStringLiteral("n.txt")), prompts);
        // With no file loaded, the form is the system's. These bytes expect it to be UTF-8 without
        // a mark and with LF breaks.
        QCOMPARE(TestFiles::read(dir.filePath(QStringLiteral("n.txt"))), QByteArray("Ёж 中 😀\nend"));
    }

    // Characters the file's encoding cannot hold: the user is asked.
    void unrepresentableCharactersAsk_data()
    {
        QTest::addColumn<bool>("agree");
        QTest::addRow("declined") << false;
        QTest::addRow("agreed") << true;
    }
    void unrepresentableCharactersAsk()
    {
        QFETCH(bool, agree);
        TestWindow w;
        const QString name = w.path(QStringLiteral("cp.txt"));
        const QByteArray original("\xCF\xF0\xE8\xE2\xE5\xF2\r\n", 8);
        TestFiles::write(name, original);
        w.prompts.openNames = {name};
        w.form->open1Click();
        // Loading leaves the caret at 0, so the character lands before "Привет".
        typeText(w.Memo1()->view(), QStringLiteral("中"));
        w.prompts.yesNoAnswers = {agree};
        w.form->run([&] { w.form->save1Click(); });
        QCOMPARE(w.prompts.questions.size(), 1);
        QVERIFY(w.prompts.questions[0].contains(QStringLiteral("Windows-1251")));
        // Declining the question is the user's choice, so it must not show an error either.
        QVERIFY(w.prompts.errors.isEmpty());
        if (!agree) {
            QCOMPARE(TestFiles::read(name), original);
            QVERIFY(w.Memo1()->modified());
            return;
        }
        // Only the encoding changes: the CR LF stays and no mark is added.
        QCOMPARE(TestFiles::read(name), QByteArray("中Привет\r\n"));
        QVERIFY(!w.Memo1()->modified());
        // Saved once in UTF-8, the document stays UTF-8: no second question.
        typeText(w.Memo1()->view(), QStringLiteral("ж"));
        // The caret was not moved by the first save, so "ж" follows "中". It fits Windows-1251, but
        // "中" is still in the text, so a return to the old encoding would have to ask again.
        w.form->save1Click();
        QCOMPARE(w.prompts.questions.size(), 1);
        QCOMPARE(TestFiles::read(name), QByteArray("中жПривет\r\n"));
    }

    // Names other than .txt are tried as rich text first; plain content
    // still loads as plain text.
    void otherNamesFallBackToPlainText_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addRow("lua") << "script.lua";
        QTest::addRow("ini") << "setup.INI";
        QTest::addRow("no extension") << "README";
        QTest::addRow("rtf holding plain text") << "plain.rtf";
    }
    void otherNamesFallBackToPlainText()
    {
        QFETCH(QString, fileName);
        QTemporaryDir dir;
        const QString name = dir.filePath(fileName);
        TestFiles::write(name, "x = 1\r\ny = 2\r\n");
        RichEdit edit;
        DocumentFile::load(edit.model(), name);
        QCOMPARE(edit.text(), QStringLiteral("x = 1\ny = 2\n"));
        // The flag matters later: a save under a name that is neither .rtf nor .txt goes by the
        // form the document was read in.
        QVERIFY(!edit.readAsRich());
    }

    // Rich content in any file not named .txt is shown formatted.
    void richTextByNameAndContent_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<bool>("rich");
        QTest::addRow("rtf") << "doc.rtf" << true;
        QTest::addRow("lua") << "doc.lua" << true;
        QTest::addRow("no extension") << "doc" << true;
        QTest::addRow("txt shows the markup") << "doc.txt" << false;
    }
    void richTextByNameAndContent()
    {
        QFETCH(QString, fileName);
        QFETCH(bool, rich);
        QTemporaryDir dir;
        const QString name = dir.filePath(fileName);
        // The escapes \'cf\'f0\'e8 are bytes in the declared code page 1251 and read as "При", and
        // \par becomes the line break.
        const QByteArray rtf("{\\rtf1\\ansi\\ansicpg1251 plain {\\b bold}\\par \\'cf\\'f0\\'e8}");
        TestFiles::write(name, rtf);
        RichEdit edit;
        DocumentFile::load(edit.model(), name);
        QCOMPARE(edit.readAsRich(), rich);
        QCOMPARE(edit.isRich(), rich);
        if (!rich) {
            QCOMPARE(edit.text(), QString::fromLatin1(rtf));
            return;
        }
        QCOMPARE(edit.text(), QStringLiteral("plain bold\nПри"));
        QTextCursor c(&edit.model().textDocument());
        // A cursor tells the format of the character before it: position 8 gives the "o" of
        // "bold", position 3 the "a" of "plain".
        c.setPosition(8);
        QVERIFY(c.charFormat().fontWeight() >= QFont::Bold);
        c.setPosition(3);
        QVERIFY(c.charFormat().fontWeight() < QFont::Bold);
    }

    // The save rule: .rtf as rich text, .txt as plain text, other names in
    // the form the document was read in.
    void saveRule_data()
    {
        QTest::addColumn<bool>("readRich");
        QTest::addColumn<QString>("saveAs");
        QTest::addColumn<bool>("writesRich");
        QTest::addRow("plain to rtf") << false << "out.rtf" << true;
        QTest::addRow("rich to txt") << true << "out.txt" << false;
        QTest::addRow("rich to other name") << true << "out.dat" << true;
        QTest::addRow("plain to other name") << false << "out.dat" << false;
    }
    void saveRule()
    {
        QFETCH(bool, readRich);
        QFETCH(QString, saveAs);
        QFETCH(bool, writesRich);
        QTemporaryDir dir;
        const QString source = dir.filePath(readRich ? QStringLiteral("in.rtf") : QStringLiteral("in.txt"));
        // Both sources hold the text "Ёлка 1". In the rich one each letter is a decimal code, 1025
        // for "Ё", and the "?" after it is a substitute for readers without Unicode, which must
        // not show up in the text.
        TestFiles::write(source,
                         readRich ? QByteArray("{\\rtf1\\ansi {\\i \\u1025?\\u1083?\\u1082?\\u1072?} 1}")
                                  : QByteArray("Ёлка 1"));
        RichEdit edit;
        ScriptedPrompts prompts;
        DocumentFile::load(edit.model(), source);
        const QString target = dir.filePath(saveAs);
        DocumentFile::save(edit.model(), target, prompts);
        const QByteArray bytes = TestFiles::read(target);
        QCOMPARE(bytes.startsWith("{\\rtf1"), writesRich);
        if (!writesRich)
            QCOMPARE(bytes, QByteArray("Ёлка 1"));
        // Whatever was written reads back as the same text.
        RichEdit again;
        // Rich output is checked above only by its first bytes, so reading it back is what proves
        // its content.
        DocumentFile::load(again.model(), target);
        QCOMPARE(again.text(), QStringLiteral("Ёлка 1"));
    }

    // Switching word wrap or stay on top keeps the text, its formatting, the
    // selection, the modified flag and the undo history.
    void viewSwitchesKeepTheDocument()
    {
        TestWindow w;
        const QString name = w.open(QStringLiteral("f.rtf"), "{\\rtf1\\ansi {\\b bold} text}");
        w.Memo1()->setCaret(9, 9);
        w.Memo1()->setSelText(QStringLiteral("!"));
        w.Memo1()->setSelection(1, 2);
        // Each switch is triggered twice, so the document is checked in the changed view and again
        // after the way back, with the two switches overlapping.
        for (const char *item : {"wordwrap1", "Alwaysontop1", "wordwrap1", "Alwaysontop1"}) {
            w.form->action(QString::fromLatin1(item))->trigger();
            QVERIFY(w.Memo1()->isRich());
            QCOMPARE(w.Memo1()->text(), QStringLiteral("bold text!"));
            QCOMPARE(w.Memo1()->selStart(), 1);
            QCOMPARE(w.Memo1()->selLength(), 2);
            QVERIFY(w.Memo1()->modified());
            QTextCursor c(&w.Memo1()->model().textDocument());
            // Position 2 looks at the "o" of "bold", so formatting lost in a switch is noticed
            // even when the text is intact.
            c.setPosition(2);
            QVERIFY(c.charFormat().fontWeight() >= QFont::Bold);
        }
        QCOMPARE(w.FileName(), name);
        // One undo must take back just the "!" typed before the switches: they may neither drop
        // that step nor add steps of their own.
        w.Memo1()->undo();
        QCOMPARE(w.Memo1()->text(), QStringLiteral("bold text"));
    }

    void emptyFilesLoadEmpty_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addRow("rtf") << "e.rtf";
        QTest::addRow("txt") << "e.txt";
        QTest::addRow("none") << "e";
    }
    void emptyFilesLoadEmpty()
    {
        QFETCH(QString, fileName);
        QTemporaryDir dir;
        TestFiles::write(dir.filePath(fileName), QByteArray());
        RichEdit edit;
        // Old text is put in first, so a load that did nothing for an empty file would fail the
        // test.
        edit.setPlainText(QStringLiteral("old"));
        DocumentFile::load(edit.model(), dir.filePath(fileName));
        QVERIFY(edit.isEmpty());
    }
};

// The main function made here sets up the application object that must exist before any window is
// created.
QTEST_MAIN(TestDocumentFile)
#include "tst_documentfile.moc"
