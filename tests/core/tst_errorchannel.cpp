// The error channel: the text rule of the error box, and what a failing
// handler leaves behind.

#include "core/ErrorChannel.h"
#include "TestSupport.h"

#include <QTest>

// Checks how a failure's message becomes the text of the error box, and how ErrorChannel::guard
// ends when the handler given to it fails, aborts or runs through. Qt Test feeds the text cases
// row by row from a table. The guard cases run small lambdas against ScriptedPrompts, whose list
// of errors shows what reached the user.
class TestErrorChannel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The rows fit one comparison: a full stop is added when the last character's code is above
    // the full stop's own, 0x2E, whatever the character means. "What?" ends in 0x3F and gets one;
    // "Stop!" ends in 0x21 and stays.
    void boxText_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::addRow("letter gets a full stop") << "Failed to Load Stream"
                                                 << "Failed to Load Stream.";
        QTest::addRow("digit gets a full stop") << "Error 5"
                                                << "Error 5.";
        QTest::addRow("question mark gets one") << "What?"
                                                << "What?.";
        QTest::addRow("colon gets one") << "Reason:"
                                        << "Reason:.";
        QTest::addRow("full stop stays single") << "Done."
                                                << "Done.";
        QTest::addRow("exclamation mark stays") << "Stop!"
                                                << "Stop!";
        QTest::addRow("closing parenthesis stays") << "Failed (disk)"
                                                   << "Failed (disk)";
        QTest::addRow("closing double quote stays") << "Cannot open \"a.txt\""
                                                    << "Cannot open \"a.txt\"";
        // This row and the next hold the border from both sides: the slash is 0x2F, the very next
        // code, and the comma is 0x2C.
        QTest::addRow("slash is above the full stop") << "a/"
                                                      << "a/.";
        QTest::addRow("comma is below the full stop") << "a,"
                                                      << "a,";
        QTest::addRow("blank stays") << "a "
                                     << "a ";
        QTest::addRow("Cyrillic letter gets one") << QStringLiteral("Ошибка") << QStringLiteral("Ошибка.");
        // There is no last character to compare here, so nothing may be added.
        QTest::addRow("empty stays empty") << ""
                                           << "";
    }
    void boxText()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(ErrorChannel::boxText(message), shown);
    }

    void failureShowsBoxAndKeepsEarlierChanges()
    {
        ScriptedPrompts prompts;
        int steps = 0;
        const bool finished = ErrorChannel::guard(prompts, [&] {
            ++steps;
            fail(QStringLiteral("Unable to write to /x/Settings.ini"));
            // Must not be reached: fail() leaves the handler at once, so steps stays 1. The first
            // increment is not rolled back either.
            ++steps;
        });
        QVERIFY(!finished);
        QCOMPARE(steps, 1);
        // The message was given without a full stop, so guard has to pass it through the same rule
        // as boxText.
        QCOMPARE(prompts.errors, QStringList{QStringLiteral("Unable to write to /x/Settings.ini.")});
    }

    void abortIsSilent()
    {
        ScriptedPrompts prompts;
        QVERIFY(!ErrorChannel::guard(prompts, [] { throw Abort{}; }));
        QVERIFY(prompts.errors.isEmpty());
        // A handler that runs through gives true, so the false above does come from the Abort.
        QVERIFY(ErrorChannel::guard(prompts, [] {}));
    }
};

QTEST_MAIN(TestErrorChannel)
#include "tst_errorchannel.moc"
