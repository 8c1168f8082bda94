// The string table: its entries come from the resource the library carries,
// and the questions take the file name in one place, as it is.

#include "resources/Texts.h"

#include <QTest>

class TestTexts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void stringTable_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("text");
        QTest::addRow("save changes") << int(Texts::SaveChangesQuestion)
                                      << QStringLiteral("Сохранить изменения в файле %1?");
        QTest::addRow("modified mark") << int(Texts::ModifiedMark) << QStringLiteral("Изменен");
        QTest::addRow("changed on disk")
            << int(Texts::ChangedOnDiskQuestion)
            << QStringLiteral("Файл %1 изменён другой программой после того, как был открыт или сохранён. "
                              "Записать поверх его изменений?");
        QTest::addRow("no such entry") << 1 << QString();
    }
    void stringTable()
    {
        QFETCH(int, id);
        QFETCH(QString, text);
        QCOMPARE(Texts::loadString(id), text);
    }

    // A name that holds placeholder signs of either style is shown as it is.
    void questionsShowTheNameAsItIs_data()
    {
        QTest::addColumn<int>("id");
        QTest::addRow("save changes") << int(Texts::SaveChangesQuestion);
        QTest::addRow("changed on disk") << int(Texts::ChangedOnDiskQuestion);
    }
    void questionsShowTheNameAsItIs()
    {
        QFETCH(int, id);
        const QString name = QStringLiteral("/tmp/%1 %2 %s.txt");
        const QString question = Texts::loadString(id).arg(name);
        QCOMPARE(question.count(name), 1);
        // Nothing is left unfilled.
        QString rest = question;
        rest.remove(name);
        QVERIFY2(!rest.contains(QLatin1Char('%')), qPrintable(question));
    }
};

QTEST_GUILESS_MAIN(TestTexts)
#include "tst_texts.moc"
