// Big files through the real program: a file of one 5 MB line named on the
// command line opens within a generous deadline, takes typing at its end,
// and is saved with the typing and every byte before it.

#include "E2eHarness.h"

#include <QFile>
#include <QtTest/QtTest>

using e2e::caption;
using e2e::E2eSession;
using e2e::WindowId;

class TestE2eBigFiles : public QObject {
    Q_OBJECT

private slots:
    void longLineFromTheCommandLine();
};

void TestE2eBigFiles::longLineFromTheCommandLine()
{
    E2eSession s;
    E2E_VERIFY(s, s.isReady());
    // 5 MB of hex digits on one line: no break opportunity anywhere.
    QByteArray line(5 * 1000 * 1000, '0');
    unsigned seed = 1;
    for (char &c : line) {
        seed = seed * 1103515245u + 12345u;
        c = "0123456789abcdef"[(seed >> 16) & 15];
    }
    const QString file = s.writeFile(QStringLiteral("blob.txt"), line);
    E2E_VERIFY(s, s.start({file}));
    const WindowId w = s.waitForWindow(E2eSession::titleIs(caption(QStringLiteral("blob.txt"))), 60000);
    E2E_VERIFY(s, w);
    E2E_VERIFY(s, s.activate(w));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("ctrl+End")));
    E2E_VERIFY(s, s.typeText(QStringLiteral("END")));
    E2E_VERIFY(s, s.pressKeys(QStringLiteral("ctrl+s")));
    E2E_VERIFY(s, s.waitForFileContent(file, line + "END", 60000));
}

QTEST_MAIN(TestE2eBigFiles)
#include "tst_e2e_bigfiles.moc"
