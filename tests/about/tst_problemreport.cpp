// The problem report's address (a pure function) and its hand-off from the
// main window: what reaches the mail program, and the box when nothing does.

#include "TestSupport.h"

#include "about/AboutForm.h"
#include "about/ProblemReport.h"
#include "app/MainForm.h"
#include "editing/RichEdit.h"

#include <QLabel>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

namespace {

// The decoded texts that both the pure function and the main window's command have to produce. The
// line break in the body is CR LF, which appears in the address as %0D%0A.
const QString Subject = QStringLiteral("Ошибка приложения Quendal Версия - 1.0.2 (Сборка 29)");
const QString Body =
    QStringLiteral("Уважаемый автор программы Quendal\r\nМною была обнаружена ошибка. Адрес ошибки - ...");

struct Decoded {
    QString scheme, to, subject, body;
};

// Takes a mailto address apart the way a mail program would: the path is the recipient, the query
// items are the headers. Strict parsing leaves the URL empty when the address is malformed, so the
// comparisons in the tests then fail.
Decoded decode(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    const QUrlQuery query(url);
    return {url.scheme(), url.path(QUrl::FullyDecoded),
            query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
            query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded)};
}

} // namespace

// The first two tests call the address functions directly. The others go through TestWindow, whose
// scripted mail hand-off records addresses and can be told to fail.
class TestProblemReport : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void exampleAddress();
    void addressCannotAddHeaders();
    void reportReachesTheMailProgram();
    void failedHandOffShowsTheBox();
    void supportLinkFailureShowsNothing();
};

void TestProblemReport::exampleAddress()
{
    const QString address =
        ProblemReport::reportAddress(QStringLiteral("help@quendal.invalid"), QStringLiteral("Quendal"),
                                     QStringLiteral("Версия - 1.0.2 (Сборка 29)"));
    // The whole encoded string is compared, since decoding alone would accept other spellings. It
    // fixes, for example, that a space is %20 and the parentheses are %28 and %29.
    QCOMPARE(
        address,
        QStringLiteral(
            "mailto:help@quendal.invalid?subject="
            "%D0%9E%D1%88%D0%B8%D0%B1%D0%BA%D0%B0%20%D0%BF%D1%80%D0%B8%D0%BB%D0%BE%D0%B6%D0%B5%D0%BD%D0%B8%D1%8F"
            "%20Quendal%20%D0%92%D0%B5%D1%80%D1%81%D0%B8%D1%8F%20-%201.0.2%20%28%D0%A1%D0%B1%D0%BE%D1%80%D0%BA%D0%B0"
            "%2029%29&body=%D0%A3%D0%B2%D0%B0%D0%B6%D0%B0%D0%B5%D0%BC%D1%8B%D0%B9%20%D0%B0%D0%B2%D1%82%D0%BE%D1%80"
            "%20%D0%BF%D1%80%D0%BE%D0%B3%D1%80%D0%B0%D0%BC%D0%BC%D1%8B%20Quendal%0D%0A%D0%9C%D0%BD%D0%BE%D1%8E%20"
            "%D0%B1%D1%8B%D0%BB%D0%B0%20%D0%BE%D0%B1%D0%BD%D0%B0%D1%80%D1%83%D0%B6%D0%B5%D0%BD%D0%B0%20%D0%BE%D1%88"
            "%D0%B8%D0%B1%D0%BA%D0%B0.%20%D0%90%D0%B4%D1%80%D0%B5%D1%81%20%D0%BE%D1%88%D0%B8%D0%B1%D0%BA%D0%B8%20-%20.."
            "."));
    const Decoded back = decode(address);
    QCOMPARE(back.scheme, QStringLiteral("mailto"));
    QCOMPARE(back.to, QStringLiteral("help@quendal.invalid"));
    QCOMPARE(back.subject, Subject);
    QCOMPARE(back.body, Body);
    QCOMPARE(ProblemReport::linkAddress(QStringLiteral("help@quendal.invalid")),
             QStringLiteral("mailto:help@quendal.invalid"));
}

void TestProblemReport::addressCannotAddHeaders()
{
    // An address built with '?', '&' or '#' stays one address.
    const QString odd = QStringLiteral("a?cc=x@y.z&bcc=q#r@quendal.invalid");
    const Decoded back = decode(ProblemReport::reportAddress(odd, QStringLiteral("Quendal"), QStringLiteral("v")));
    // Were the '?' left bare, the path would end there and the recipient would read just "a", with
    // cc and bcc taken as headers.
    QCOMPARE(back.to, odd);
    QCOMPARE(back.subject, QStringLiteral("Ошибка приложения Quendal v"));
    QCOMPARE(decode(ProblemReport::linkAddress(odd)).to, odd);
}

void TestProblemReport::reportReachesTheMailProgram()
{
    TestWindow w;
    w.form->action(QStringLiteral("SendError1"))->trigger();
    QCOMPARE(w.mail.addresses.size(), 1);
    const Decoded back = decode(w.mail.addresses.first());
    QCOMPARE(back.to, SupportMailAddress);
    // Ties the subject to the version shown in the About box; the next comparison ties it to the
    // fixed text.
    QCOMPARE(back.subject, QStringLiteral("Ошибка приложения Quendal ") + AboutF->AboutText->text());
    QCOMPARE(back.subject, Subject);
    QCOMPARE(back.body, Body);
    QVERIFY(w.prompts.messages.isEmpty());
    QVERIFY(w.prompts.errors.isEmpty());
}

void TestProblemReport::failedHandOffShowsTheBox()
{
    TestWindow w;
    w.Memo1()->setSelText(QStringLiteral("текст"));
    // Cleared after the insertion, so that the last check can tell whether the failed report marks
    // the document as modified.
    w.Memo1()->setModified(false);
    w.mail.handsOver = false;
    w.form->action(QStringLiteral("SendError1"))->trigger();
    QCOMPARE(w.prompts.messages, QStringList{QStringLiteral("Авто метод потерпел неудачу.")});
    QVERIFY(w.prompts.errors.isEmpty());
    QCOMPARE(w.Memo1()->text(), QStringLiteral("текст"));
    QVERIFY(!w.Memo1()->modified());
}

void TestProblemReport::supportLinkFailureShowsNothing()
{
    TestWindow w;
    w.mail.handsOver = false;
    // The address is still recorded although the hand-off fails, which proves it was tried. Unlike
    // the menu command, the link shows no message afterwards.
    w.aboutBox().Label6Click();
    QCOMPARE(w.mail.addresses, QStringList{QStringLiteral("mailto:") + SupportMailAddress});
    QVERIFY(w.prompts.messages.isEmpty());
    QVERIFY(w.prompts.errors.isEmpty());
}

QTEST_MAIN(TestProblemReport)
#include "tst_problemreport.moc"
