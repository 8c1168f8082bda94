// A slip undone in a real file gives the file back byte for byte: in a file
// of each encoding (UTF-8, UTF-16 LE and BE with their marks, Windows-1251),
// with mixed line breaks and a character outside the first plane, a letter
// typed, the character after it deleted, Ctrl+Z, the letter erased, Ctrl+S;
// at a letter, before a CR LF and before a surrogate pair.

#include "E2eHarness.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QtTest/QtTest>

using e2e::caption;
using e2e::E2eSession;
using e2e::readBytes;
using e2e::WindowId;

namespace {

QByteArray encoded(const QString &text, const QString &encoding)
{
    QByteArray bytes;
    if (encoding == QLatin1String("utf8"))
        return text.toUtf8();
    if (encoding == QLatin1String("cp1251")) {
        // The letters used here: ASCII, А..я, Ё, ё, №.
        for (QChar c : text) {
            const ushort u = c.unicode();
            if (u < 0x80)
                bytes += char(u);
            else if (u >= 0x410 && u <= 0x44F)
                bytes += char(0xC0 + (u - 0x410));
            else if (u == 0x401)
                bytes += char(0xA8);
            else if (u == 0x451)
                bytes += char(0xB8);
            else if (u == 0x2116)
                bytes += char(0xB9);
            else
                qFatal("not in the test's Windows-1251 table");
        }
        return bytes;
    }
    const bool be = encoding == QLatin1String("utf16be");
    bytes = be ? QByteArray("\xFE\xFF") : QByteArray("\xFF\xFE");
    for (QChar c : text) {
        const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
        bytes.append(be ? hi : lo);
        bytes.append(be ? lo : hi);
    }
    return bytes;
}

// Waits until the file was written after `since` and holds `expected`.
bool waitForSave(const QString &path, const QDateTime &since, const QByteArray &expected, QByteArray *got)
{
    QDeadlineTimer deadline(e2e::FileTimeoutMs);
    for (;;) {
        const QDateTime modified = QFileInfo(path).lastModified();
        *got = readBytes(path);
        if (modified > since && *got == expected)
            return true;
        if (deadline.hasExpired())
            return false;
        QTest::qWait(50);
    }
}

} // namespace

class TestE2eSlips : public QObject {
    Q_OBJECT

private slots:
    void undoneSlipSavesTheFile_data();
    void undoneSlipSavesTheFile();
};

void TestE2eSlips::undoneSlipSavesTheFile_data()
{
    QTest::addColumn<QString>("encoding");
    QTest::newRow("utf8") << QStringLiteral("utf8");
    QTest::newRow("utf16le") << QStringLiteral("utf16le");
    QTest::newRow("utf16be") << QStringLiteral("utf16be");
    QTest::newRow("cp1251") << QStringLiteral("cp1251");
}

void TestE2eSlips::undoneSlipSavesTheFile()
{
    QFETCH(QString, encoding);
    // Positions: 3 inside a word, 13 before the CR LF, 21 before the emoji
    // (or "№" in Windows-1251).
    const QString wide = encoding == QLatin1String("cp1251") ? QStringLiteral("№")
                                                             : QString::fromUtf8("\xF0\x9F\x98\x80");
    const QString text = QStringLiteral("Первая строка\r\nвторая ") + wide + QStringLiteral(" line\nтретья\rконец\r\n");
    const QByteArray bytes = encoded(text, encoding);

    E2eSession s;
    E2E_VERIFY(s, s.isReady());
    const QString file = s.writeFile(QStringLiteral("slip.txt"), bytes);
    {
        // Written long ago, so that each save shows in the time.
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(QDateTime::currentDateTime().addDays(-10), QFileDevice::FileModificationTime));
    }
    E2E_VERIFY(s, s.start({file}));
    const WindowId main = s.waitForWindow(E2eSession::titleIs(caption(QStringLiteral("slip.txt"))));
    E2E_VERIFY(s, main);
    E2E_VERIFY(s, s.activate(main));

    for (int place : {3, 13, 21}) {
        const QDateTime before = QFileInfo(file).lastModified();
        QString keys = QStringLiteral("ctrl+Home");
        for (int i = 0; i < place; ++i)
            keys += QStringLiteral(" Right");
        E2E_VERIFY(s, s.pressKeys(keys));
        E2E_VERIFY(s, s.typeText(QStringLiteral("X")));
        // The neighbour deleted and brought back; then the letter erased
        // where it stands, wherever Undo left the caret.
        E2E_VERIFY(s, s.pressKeys(QStringLiteral("Delete ctrl+z")));
        E2E_VERIFY(s, s.pressKeys(keys + QStringLiteral(" Delete ctrl+s")));
        QByteArray got;
        const bool saved = waitForSave(file, before, bytes, &got);
        QVERIFY2(saved,
                    qPrintable(QStringLiteral("at %1: saved %2, want %3")
                                   .arg(place)
                                   .arg(QString::fromLatin1(got.toHex(' ')), QString::fromLatin1(bytes.toHex(' ')))));
    }
    E2E_VERIFY(s, s.exitWithEscape(main));
}

QTEST_MAIN(TestE2eSlips)
#include "tst_e2e_slips.moc"
