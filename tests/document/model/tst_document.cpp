// The document model on its own: load, edit and save with no widget made,
// and the notifications a view relies on.

#include "TestSupport.h"
#include "document/model/Document.h"
#include "document/model/DocumentFile.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class TestDocument : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void loadEditSaveWithoutAWidget_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("rich");
        QTest::addColumn<QByteArray>("saved"); // after "!" is typed at the end
        QTest::addRow("UTF-16 LE, CR LF") << QStringLiteral("a.txt")
                                          << QByteArray("\xFF\xFE"
                                                        "a\0\r\0\n\0",
                                                        8)
                                          << QStringLiteral("a\n") << false
                                          << QByteArray("\xFF\xFE"
                                                        "a\0\r\0\n\0!\0",
                                                        10);
        QTest::addRow("Windows-1251") << QStringLiteral("b.txt") << QByteArray("\xCF\xF0\xE8", 3)
                                      << QStringLiteral("При") << false << QByteArray("\xCF\xF0\xE8!", 4);
        QTest::addRow("rich text under another name")
            << QStringLiteral("c.doc") << QByteArray("{\\rtf1\\ansi {\\b bold}}") << QStringLiteral("bold") << true
            << QByteArray("{\\rtf1");
    }
    void loadEditSaveWithoutAWidget()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QFETCH(bool, rich);
        QFETCH(QByteArray, saved);
        QTemporaryDir dir;
        const QString name = dir.filePath(fileName);
        TestFiles::write(name, bytes);

        Document doc;
        QSignalSpy changed(&doc, &Document::changed);
        QSignalSpy modified(&doc, &Document::modifiedChanged);
        DocumentFile::load(doc, name);
        QCOMPARE(doc.text(), text);
        QCOMPARE(doc.isRich(), rich);
        QCOMPARE(doc.readAsRich(), rich);
        QVERIFY(!doc.modified());
        QCOMPARE(changed.count(), 0); // loading is not a user's change

        doc.replace(doc.length(), 0, QStringLiteral("!"));
        QVERIFY(doc.modified());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(modified.count(), 1);

        ScriptedPrompts prompts;
        const QString copy = dir.filePath(QStringLiteral("copy.") + fileName.section(QLatin1Char('.'), -1));
        DocumentFile::save(doc, copy, prompts);
        QVERIFY(TestFiles::read(copy).startsWith(saved));
        if (!rich)
            QCOMPARE(TestFiles::read(copy), saved);
        QVERIFY(prompts.questions.isEmpty());
        QVERIFY(QApplication::allWidgets().isEmpty());
    }

    // A long text comes in pieces: the first part is announced once, before
    // the rest, and nothing of it counts as a change.
    void longTextsAnnounceTheirFirstPart()
    {
        QTemporaryDir dir;
        const QString name = dir.filePath(QStringLiteral("long.txt"));
        QByteArray line("0123456789abcdefghijklmnopqrstuvwxyz\n");
        TestFiles::write(name, line.repeated(90000)); // over 3 million characters
        Document doc;
        int charactersAtFirstPart = -1;
        connect(&doc, &Document::firstPartIn, this, [&] { charactersAtFirstPart = int(doc.length()); });
        QSignalSpy changed(&doc, &Document::changed);
        DocumentFile::load(doc, name);
        QVERIFY(charactersAtFirstPart > 0);
        QVERIFY(charactersAtFirstPart < doc.length());
        QCOMPARE(doc.text(), QString::fromLatin1(line.repeated(90000)));
        QCOMPARE(changed.count(), 0);
        QVERIFY(!doc.modified());
        // The load is no step of the undo history, an edit after it is.
        QVERIFY(!doc.canUndo());
        doc.replace(0, 1, QStringLiteral("x"));
        QVERIFY(doc.canUndo());
    }

    // The file name, the form and the flag outlive a reload of the text only
    // as the load rule says; clear goes back to a new document's form.
    void clearGoesBackToTheSystemForm()
    {
        QTemporaryDir dir;
        const QString name = dir.filePath(QStringLiteral("u.txt"));
        TestFiles::write(name,
                         QByteArray("\xFF\xFE"
                                    "a\0",
                                    4));
        Document doc;
        QCOMPARE(doc.fileName(), Texts::UntitledName);
        DocumentFile::load(doc, name);
        QCOMPARE(doc.plainFormat().encoding, PlainText::Encoding::Utf16LE);
        doc.setModified(true);
        doc.setFileName(name);
        doc.clear();
        QVERIFY(doc.isEmpty());
        QVERIFY(!doc.modified());
        QCOMPARE(doc.plainFormat().encoding, PlainText::systemDefault().encoding);
        QCOMPARE(doc.fileName(), name); // clearing the text keeps the name
    }
};

QTEST_MAIN(TestDocument)
#include "tst_document.moc"
