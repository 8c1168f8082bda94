// Seeded sequences of key presses through the plain view, on files loaded
// as the loader loads them, each key checked against a model (KeyModel.h).

#include "KeyModel.h"

#include <QElapsedTimer>
#include <QTest>

class TestKeyModel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Thousands of runs, each its own seed: a failure names the seed, the
    // file and the keys.
    void randomKeysAgainstTheModel()
    {
        const int runs = qEnvironmentVariableIsSet("QUENDAL_KEY_RUNS") ? qEnvironmentVariableIntValue("QUENDAL_KEY_RUNS")
                                                                        : 2000;
        const quint32 first = quint32(qEnvironmentVariableIntValue("QUENDAL_KEY_SEED"));
        KeyModel::Bench bench;
        QElapsedTimer timer;
        timer.start();
        // Every failing seed is told; the first one fails the test.
        QString firstProblem;
        int failed = 0;
        for (int i = 0; i < runs; ++i) {
            const quint32 seed = first + quint32(i);
            KeyModel::Choices choices(seed);
            const QString problem = KeyModel::run(bench, choices, 40 + int(choices.below(40)));
            if (problem.isEmpty())
                continue;
            ++failed;
            qWarning("seed %u: %s", seed, qPrintable(problem.left(problem.indexOf(QLatin1Char('\n')))));
            if (firstProblem.isEmpty())
                firstProblem = QStringLiteral("seed %1: %2").arg(seed).arg(problem);
        }
        qInfo("%d runs in %lld ms", runs, static_cast<long long>(timer.elapsed()));
        if (failed > 0)
            QFAIL(qPrintable(QStringLiteral("%1 of %2 runs failed; the first: %3").arg(failed).arg(runs).arg(firstProblem)));
    }

    // A letter typed, its neighbour deleted, both undone: the file saves
    // byte for byte, in every encoding, whatever parts it was read in.
    void undoneSlipSavesTheFile_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addRow("UTF-8") << QByteArray("hello\nworld\r\n");
        QTest::addRow("UTF-8 with its mark") << QByteArray("\xEF\xBB\xBFhello\xD0\xB6\nworld");
        QTest::addRow("UTF-16 LE") << QByteArray("\xFF\xFEh\0e\0l\0l\0o\0\r\0\n\0", 16);
        QTest::addRow("UTF-16 BE") << QByteArray("\xFE\xFF\0h\0e\0l\0l\0o\0\n", 14);
        QTest::addRow("Windows-1251") << QByteArray("h\xE5llo\r\n\xE6");
    }

    void undoneSlipSavesTheFile()
    {
        QFETCH(QByteArray, bytes);
        KeyModel::Bench b;
        const PlainText::Format format = PlainText::detect(bytes);
        for (qsizetype part = 1; part <= bytes.size(); ++part) {
            b.buffer.beginBytes(format);
            for (qsizetype at = 0; at < bytes.size(); at += part)
                b.buffer.appendPrepared(TextBuffer::prepare(bytes.mid(at, part), format));
            b.buffer.complete();
            for (qint64 at = 0; at < b.buffer.length(); ++at) {
                b.view.setCaret(at, at);
                KeyModel::typeInto(b.view, QStringLiteral("X"));
                KeyModel::click(b.view, Qt::Key_Delete);
                KeyModel::click(b.view, Qt::Key_Z, Qt::ControlModifier);
                KeyModel::click(b.view, Qt::Key_Z, Qt::ControlModifier);
                QVERIFY(!b.buffer.canUndo());
                QCOMPARE(b.buffer.bytes(b.buffer.format()), bytes);
            }
        }
    }
};

QTEST_MAIN(TestKeyModel)
#include "tst_keymodel.moc"
