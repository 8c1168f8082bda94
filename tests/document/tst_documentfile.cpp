// The load and save rules through the real editor document: files come back
// byte for byte, and nothing is ever written silently wrong.

#include "TestSupport.h"
#include "app/ErrorChannel.h"
#include "app/MainForm.h"
#include "document/DocumentFile.h"
#include "editing/RichEdit.h"

#include <QTest>

using PlainText::Encoding;

// Tests with a _data slot run once per row of its table, and QFETCH picks up the columns by name.
// Editor text is compared with bare \n whatever the file holds, so the original break style has to
// survive outside the text for a save to restore it.
class TestDocumentFile : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void unchangedFilesComeBackByteForByte_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text"); // what the editor shows
        // In every row the byte column is both the input and the expected output, so a row passes
        // only if decoding loses nothing.
        const QByteArray cyr1251("\xCF\xF0\xE8\xE2\xE5\xF2", 6); // "Привет"
        QTest::addRow("UTF-8 with mark") << QByteArray("\xEF\xBB\xBF") + QByteArray("Привет\r\nмир\r\n")
                                         << QStringLiteral("Привет\nмир\n");
        QTest::addRow("UTF-8 without mark, LF") << QByteArray("Привет\nмир") << QStringLiteral("Привет\nмир");
        // The literal is split after the mark because \xFE followed directly by "a" would be read
        // as one longer hex escape. The length is explicit because the data holds NULs: 2 mark
        // bytes plus four 2-byte units make 10. П is U+041F, stored here as 1F 04.
        QTest::addRow("UTF-16 LE with mark") << QByteArray("\xFF\xFE" "a\0\r\0\n\0\x1F\x04", 10)
                                             << QStringLiteral("a\nП");
        QTest::addRow("UTF-16 BE with mark") << QByteArray("\xFE\xFF\0a\0\r\0\n\x04\x1F", 10)
                                             << QStringLiteral("a\nП");
        QTest::addRow("Windows-1251 Cyrillic") << cyr1251 + "\r\n" + cyr1251 << QStringLiteral("Привет\nПривет");
        QTest::addRow("CR breaks") << QByteArray("a\rb\r") << QStringLiteral("a\nb\n");
        QTest::addRow("no final break") << QByteArray("a\r\nb") << QStringLiteral("a\nb");
        QTest::addRow("empty file") << QByteArray() << QString();
        QTest::addRow("only a break") << QByteArray("\r\n") << QStringLiteral("\n");
        // Six bytes become five characters, since \r\n collapses to one \n while both NULs stay,
        // including the one at the very end.
        QTest::addRow("NUL bytes") << QByteArray("a\0b\r\n\0", 6) << QString::fromUtf16(u"a\0b\n\0", 5);
        // E9 is not followed by a continuation byte, so the content cannot be UTF-8. The whole
        // file then reads as Windows-1251, where E9 is й and C3 is Г.
        QTest::addRow("invalid UTF-8 reads as 1251") << QByteArray("caf\xE9 \xC3") << QStringLiteral("cafй Г");
        // Windows-1251 assigns no character to 0x98. It has to map to U+0098 rather than a
        // replacement character, or the save could not give the byte back.
        QTest::addRow("byte 0x98 survives") << QByteArray("\x98\xFF") << QStringLiteral("\u0098я");
        QTest::addRow("rich markup in a txt file") << QByteArray("{\\rtf1 \\b bold}") << QStringLiteral("{\\rtf1 \\b bold}");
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
        DocumentFile::load(edit, name);
        QCOMPARE(edit.text(), text);
        QCOMPARE(edit.caretPosition(), 0);
        // Saving under a second name proves the bytes were really written; comparing the source
        // file would also pass if save did nothing.
        const QString copy = dir.filePath(QStringLiteral("copy.txt"));
        DocumentFile::save(edit, copy, prompts);
        QCOMPARE(TestFiles::read(copy), bytes);
        QVERIFY(prompts.questions.isEmpty());
    }

    // An edit keeps the file's encoding, mark and line breaks.
    void editsKeepTheFilesForm()
    {
        QTemporaryDir dir;
        const QString name = dir.filePath(QStringLiteral("f.txt"));
        TestFiles::write(name, QByteArray("\xFF\xFE" "a\0\r\0\n\0", 8));
        RichEdit edit;
        ScriptedPrompts prompts;
        DocumentFile::load(edit, name);
        // The loaded text is "a\n", two characters, so position 2 is its end although the file
        // spells the break as \r\n.
        edit.setCaret(2, 2);
        edit.setSelText(QStringLiteral("b\nc"));
        DocumentFile::save(edit, name, prompts);
        // The 8 original bytes stay and 8 follow: b, \r, \n and c at two bytes each. The inserted
        // \n takes the file's CRLF form, and the mark is not repeated.
        QCOMPARE(TestFiles::read(name), QByteArray("\xFF\xFE" "a\0\r\0\n\0b\0\r\0\n\0c\0", 16));
    }

    void newDocumentsUseTheSystemEncoding()
    {
        QTemporaryDir dir;
        RichEdit edit;
        ScriptedPrompts prompts;
        // Nothing is loaded first, so no file dictates the form: the expected result is UTF-8
        // without a mark, with a bare LF. The emoji is a surrogate pair in QString and must come
        // out as one four-byte sequence.
        edit.setSelText(QStringLiteral("Ёж 中 😀\nend"));
        DocumentFile::save(edit, dir.filePath(QStringLiteral("n.txt")), prompts);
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
        // The scripted answer must be in place before open1Click asks for a name.
        w.prompts.openNames = {name};
        w.form->open1Click();
        // The caret is at the start after loading, so the character lands before Привет.
        // Windows-1251 has no code for it, which is what triggers the question.
        typeText(w.form->Memo1->view(), QStringLiteral("中"));
        w.prompts.yesNoAnswers = {agree};
        w.form->run([&] { w.form->save1Click(); });
        QCOMPARE(w.prompts.questions.size(), 1);
        QVERIFY(w.prompts.questions[0].contains(QStringLiteral("Windows-1251")));
        QVERIFY(w.prompts.errors.isEmpty());
        // Declining must leave the old bytes on disk and the document still marked modified, so
        // the edit is not mistaken for saved. It is a choice, not a failure, hence the empty error
        // list above.
        if (!agree) {
            QCOMPARE(TestFiles::read(name), original);
            QVERIFY(w.form->Memo1->modified());
            return;
        }
        // Agreeing converts the whole file, not just the new character: Привет is now UTF-8 too,
        // while the CRLF is kept and no mark is added.
        QCOMPARE(TestFiles::read(name), QByteArray("中Привет\r\n"));
        QVERIFY(!w.form->Memo1->modified());
        // Saved once in UTF-8, the document stays UTF-8: no second question.
        typeText(w.form->Memo1->view(), QStringLiteral("ж"));
        w.form->save1Click();
        QCOMPARE(w.prompts.questions.size(), 1);
        QCOMPARE(TestFiles::read(name), QByteArray("中жПривет\r\n"));
    }

    // Names other than .txt are tried as rich text first; plain content
    // still loads as plain text.
    void otherNamesFallBackToPlainText_data()
    {
        QTest::addColumn<QString>("fileName");
        // The plain literal becomes a QString through QTest's own overload, matching the column
        // type.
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
        DocumentFile::load(edit, name);
        QCOMPARE(edit.text(), QStringLiteral("x = 1\ny = 2\n"));
        // The text alone would not show which path was taken; the flag must also be false after
        // the fallback.
        QVERIFY(!edit.readAsRich());
    }
};

// Q_OBJECT sits in a .cpp file here, so the generated .moc has to be included after the class for
// its slots to be found and linked.
QTEST_MAIN(TestDocumentFile)
#include "tst_documentfile.moc"
