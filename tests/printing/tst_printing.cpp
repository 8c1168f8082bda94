// Printing into a PDF printer object: the page loop (pages filled, lines
// broken at the page's width, orientation), the job title, the document
// left as it was, and the print commands' messages.

#include "TestSupport.h"

#include "app/MainForm.h"
#include "editing/RichEdit.h"
#include "printing/PageLoop.h"
#include "printing/Printing.h"

#include <QPageLayout>
#include <QPrinter>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

namespace {

// The /Title of a PDF file as Qt writes it: a literal string holding UTF-16BE
// after a byte-order mark.
QString pdfTitle(const QByteArray &pdf)
{
    // Takes the first title in the file; the 8 added below is the length of this search text.
    const qsizetype start = pdf.indexOf("/Title (");
    if (start < 0)
        return QStringLiteral("<no title>");
    QByteArray raw;
    // Ends at the first bracket without a backslash. One that belongs to the title, as in "отчёт
    // (1).txt", is escaped and taken in the branch below.
    for (qsizetype i = start + 8; i < pdf.size() && pdf.at(i) != ')'; ++i) {
        if (pdf.at(i) == '\\' && i + 1 < pdf.size()) {
            ++i;
            const char c = pdf.at(i);
            if (c >= '0' && c <= '7') { // octal escape
                int value = 0;
                // Takes up to three octal digits: \376 gives 3*64 + 7*8 + 6 = 254, the 0xFE of the
                // byte-order mark.
                for (int n = 0; n < 3 && i < pdf.size() && pdf.at(i) >= '0' && pdf.at(i) <= '7'; ++n, ++i)
                    value = value * 8 + (pdf.at(i) - '0');
                // The digits' loop stops one past the last digit and the outer loop steps on
                // again; without this the next character would be lost.
                --i;
                raw.append(char(value));
                continue;
            }
            // A backslash before any other character just drops out, which is how escaped brackets
            // and backslashes come through.
            raw.append(c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c);
            continue;
        }
        raw.append(pdf.at(i));
    }
    // The mark is compared after the escapes are resolved, since its bytes may be written as octal
    // ones.
    if (raw.startsWith("\xFE\xFF")) {
        QString text;
        // Starts behind the two bytes of the mark and takes the high byte first: 0x04 and 0x3E
        // make U+043E, the letter "о". A single byte left at the end is dropped.
        for (qsizetype i = 2; i + 1 < raw.size(); i += 2)
            text.append(QChar(char16_t((uchar(raw.at(i)) << 8) | uchar(raw.at(i + 1)))));
        return text;
    }
    return QString::fromLatin1(raw);
}

int pdfPages(const QByteArray &pdf)
{
    // The lookahead keeps out "/Type /Pages", the nodes of the page tree, which would otherwise
    // raise the count.
    static const QRegularExpression page(QStringLiteral("/Type\\s*/Page(?![s\\w])"));
    int count = 0;
    // Latin-1 turns each byte into one character, so binary data between the objects cannot upset
    // the search.
    for (auto it = page.globalMatch(QString::fromLatin1(pdf)); it.hasNext(); it.next())
        ++count;
    return count;
}

// Numbered from 1 and joined without a line break at the end, so the document has exactly this
// many paragraphs.
QString lines(int count)
{
    QStringList text;
    for (int i = 0; i < count; ++i)
        text << QStringLiteral("Строка номер %1").arg(i + 1);
    return text.join(QLatin1Char('\n'));
}

// Prints with the page loop alone into a PDF printer; returns the layout.
PageLoop::Result printText(const QString &text, const QString &pdf, QPageLayout::Orientation orientation,
                           int *pauses = nullptr)
{
    // A document and a printer of its own for each call, with no window, so the results come from
    // the page loop alone.
    Document doc;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSize(10);
    doc.setDefaultFont(font);
    doc.setPlainText(text);
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageOrientation(orientation);
    PageLoop::Options options;
    // The tests check the recorded lines, their positions, pages and widths.
    options.recordLines = true;
    // The counter has to outlive the job, as the callback holds the pointer to it.
    if (pauses)
        options.pause = [pauses] { ++*pauses; };
    PageLoop::Result result;
    // Only warned of here; it is for the caller's checks on the result to fail.
    if (!PageLoop::print(doc, printer, QStringLiteral("job"), options, &result))
        qWarning("the printer did not start the job");
    return result;
}

} // namespace

class TestPrinting : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void emptyDocumentGivesOnePage();
    void longDocumentFillsEachPage();
    void longLineIsBrokenAtPageWidth_data();
    void longLineIsBrokenAtPageWidth();
    void landscapeGivesLongerLines();
    void lineTallerThanPageStillMovesOn();
    void jobTitleAndUntouchedDocument_data();
    void jobTitleAndUntouchedDocument();
    void pageSetupMarginsAreKeptButUnused();
    void pageSetupStartsAtThePrintersLeastMargins();
    void cancelPrintsNothing();
    void copiesThePrinterCannotMake();
    void printingInProgress();
    void noPrinterOpensNoDialog();

private:
    // Shared by the tests that print without a window, and removed with its files at the end.
    QTemporaryDir m_dir;
};

void TestPrinting::initTestCase()
{
    // No print system for these tests: a server that is not there.
    qputenv("CUPS_SERVER", m_dir.filePath(QStringLiteral("no-cups.sock")).toLocal8Bit());
    QVERIFY(m_dir.isValid());
}

void TestPrinting::emptyDocumentGivesOnePage()
{
    const QString pdf = m_dir.filePath(QStringLiteral("empty.pdf"));
    const PageLoop::Result result = printText(QString(), pdf, QPageLayout::Portrait);
    QCOMPARE(result.pages, 1);
    // The pages are counted in the file too, so the loop's own number is not taken on its word.
    QCOMPARE(pdfPages(TestFiles::read(pdf)), 1);
}

void TestPrinting::longDocumentFillsEachPage()
{
    const QString pdf = m_dir.filePath(QStringLiteral("long.pdf"));
    int pauses = 0;
    // No pause follows the last page, hence the formula below: with a step of 4, nine pages would
    // give two pauses and eight pages one.
    const PageLoop::Result result = printText(lines(1000), pdf, QPageLayout::Portrait, &pauses);
    QVERIFY2(result.pages > 5, qPrintable(QString::number(result.pages)));
    QCOMPARE(pdfPages(TestFiles::read(pdf)), result.pages);
    // The job let the window's events through every few pages.
    QCOMPARE(pauses, (result.pages - 1) / PageLoop::PagesPerStep);

    // Lines follow each other without a gap; a page ends only when the next
    // line would cross its bottom; the last page holds the last line.
    int expectedPosition = 0;
    for (qsizetype i = 0; i < result.lines.size(); ++i) {
        const PageLoop::Line &line = result.lines.at(i);
        QCOMPARE(line.position, expectedPosition);
        // The added 1 is the paragraph break: "Строка номер 1" has 14 characters at position 0, so
        // the next line starts at 15.
        expectedPosition = line.position + line.length + 1;
        // The hundredth allows for rounding in the layout's fractions.
        QVERIFY(line.rect.bottom() <= result.area.height() + 0.01);
        QCOMPARE(line.rect.left(), 0.0);
        if (i + 1 < result.lines.size() && result.lines.at(i + 1).page != line.page) {
            QCOMPARE(result.lines.at(i + 1).page, line.page + 1);
            QCOMPARE(result.lines.at(i + 1).rect.top(), 0.0);
            // Together with the check of the bottom edge this fixes the place of the break: the
            // line fits, and the next one would not have.
            QVERIFY2(line.rect.bottom() + result.lines.at(i + 1).rect.height() > result.area.height(),
                     "a page ended before it was full");
        }
    }
    // As many as the paragraphs, so none was broken in two, which the step by one character above
    // relies on.
    QCOMPARE(result.lines.size(), 1000);
    // Lines number their pages from 0, while the result counts them from 1.
    QCOMPARE(result.lines.last().page, result.pages - 1);
}

void TestPrinting::longLineIsBrokenAtPageWidth_data()
{
    QTest::addColumn<QString>("text");
    // Trimming drops the blank at the end, which leaves 3599 characters.
    QTest::addRow("words") << QStringLiteral("слово ").repeated(600).trimmed();
    // There is no blank to break at, so the word itself has to be divided.
    QTest::addRow("one long word") << QStringLiteral("x").repeated(3000);
    // Far longer than a screen line: its breaks come from the page alone.
    QRandomGenerator random(20000);
    QString words;
    while (words.size() < 20000) {
        const int length = 1 + int(random.bounded(12));
        for (int i = 0; i < length; ++i)
            words += QChar(u'a' + char16_t(random.bounded(26)));
        words += QLatin1Char(' ');
    }
    // The loop may overshoot by a word and its blank; the cut brings the text to exactly 20,000
    // characters and may divide the last word.
    QTest::addRow("20,000 characters of words") << words.left(20000);
}

void TestPrinting::longLineIsBrokenAtPageWidth()
{
    QFETCH(QString, text);
    const PageLoop::Result result = printText(text, m_dir.filePath(QStringLiteral("line.pdf")), QPageLayout::Portrait);
    QVERIFY2(result.lines.size() > 3, qPrintable(QString::number(result.lines.size())));
    int position = 0;
    for (const PageLoop::Line &line : result.lines) {
        // The text is a single paragraph, so the pieces join without the extra character counted
        // between paragraphs.
        QCOMPARE(line.position, position);
        // A line of no length would mean the breaker had not moved on.
        QVERIFY(line.length > 0);
        QVERIFY2(line.naturalWidth <= result.area.width() + 0.01, "a line runs past the printable area");
        position += line.length;
    }
    // The lengths add up to the whole text, the blanks at the breaks included, so nothing is lost
    // at a line's end.
    QCOMPARE(position, int(text.size()));
    // Every line but the last is (nearly) as long as the page is wide.
    for (qsizetype i = 0; i + 1 < result.lines.size(); ++i)
        QVERIFY(result.lines.at(i).naturalWidth > result.area.width() * 0.8);
}

void TestPrinting::landscapeGivesLongerLines()
{
    const QString text = QStringLiteral("слово ").repeated(600).trimmed();
    const PageLoop::Result portrait = printText(text, m_dir.filePath(QStringLiteral("p.pdf")), QPageLayout::Portrait);
    const PageLoop::Result landscape = printText(text, m_dir.filePath(QStringLiteral("l.pdf")), QPageLayout::Landscape);
    // The sides of A4 stand as 297 to 210, about 1.41; 1.3 leaves room for the margins.
    QVERIFY(landscape.area.width() > portrait.area.width() * 1.3);
    QVERIFY(landscape.area.height() < portrait.area.height());
    // Multiplied before it is divided, as these are whole numbers: 87 characters ask for more than
    // 113.
    QVERIFY(landscape.lines.first().length > portrait.lines.first().length * 13 / 10);
    QVERIFY(landscape.lines.size() < portrait.lines.size());
}

void TestPrinting::lineTallerThanPageStillMovesOn()
{
    // Three lines in a font far taller than the page: each takes a page of
    // its own and the job ends.
    Document doc;
    QFont huge(QStringLiteral("DejaVu Sans"));
    huge.setPixelSize(3000);
    doc.setDefaultFont(huge);
    doc.setPlainText(QStringLiteral("A\nB\nC"));
    // The coarse resolution matters: at high resolution, 1200 dots an inch for PDF, an A4 sheet is
    // some 14,000 dots tall and 3000 would fit.
    QPrinter printer(QPrinter::ScreenResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(m_dir.filePath(QStringLiteral("tall.pdf")));
    PageLoop::Options options;
    options.recordLines = true;
    PageLoop::Result result;
    QVERIFY(PageLoop::print(doc, printer, QStringLiteral("tall"), options, &result));
    // A loop that went to a new page until the line fitted would not end; one that left such lines
    // out would give fewer pages.
    QCOMPARE(result.pages, 3);
    QCOMPARE(result.lines.size(), 3);
}

void TestPrinting::jobTitleAndUntouchedDocument_data()
{
    QTest::addColumn<bool>("saved");
    QTest::addColumn<bool>("wordWrap");
    QTest::addRow("saved, word wrap off") << true << false;
    QTest::addRow("untitled, word wrap on") << false << true;
}

void TestPrinting::jobTitleAndUntouchedDocument()
{
    QFETCH(bool, saved);
    QFETCH(bool, wordWrap);
    TestWindow w;
    // Two hundred short lines fill more than one page, and the last paragraph, 300 times 8
    // characters, is far wider than a sheet.
    const QString text = lines(200) + QStringLiteral("\n") + QStringLiteral("длинная ").repeated(300);
    QString title = QStringLiteral("Без имени.txt");
    if (saved) {
        // The name has brackets and Cyrillic letters, so the title read back passes through the
        // escapes and the UTF-16 branch of pdfTitle.
        title = w.open(QStringLiteral("отчёт (1).txt"), text.toUtf8());
    } else {
        typeText(w.Memo1()->view(), QStringLiteral("abc"));
        w.Memo1()->setSelText(text);
    }
    // setChecked moves the mark but does not emit triggered, so the command's handler is called by
    // hand on the next line.
    w.form->action(QStringLiteral("wordwrap1"))->setChecked(wordWrap);
    w.form->wordwrap1Click();
    // A selection away from the start shows whether printing moves the cursor or drops the
    // selection.
    w.Memo1()->setSelection(5, 7);
    // These copies are taken after the word wrap and the selection are set, so any difference
    // found at the end comes from the printing.
    const QString before = w.Memo1()->text();
    const bool modified = w.Memo1()->modified();
    const QString caption = w.form->windowTitle();
    const QString pdf = w.path(QStringLiteral("out.pdf"));
    w.printing().usePdfPrinter(pdf);
    w.printing().recordLines(true);
    // Answers the print dialog beforehand, as nobody is there to confirm it.
    w.prompts.printAnswer = true;

    QVERIFY(w.form->run([&] { w.form->print1Click(); }));
    QCOMPARE(w.prompts.printAsked, 1);
    QVERIFY(w.prompts.errors.isEmpty());

    const QByteArray bytes = TestFiles::read(pdf);
    QCOMPARE(pdfTitle(bytes), title);
    QVERIFY(pdfPages(bytes) > 1);
    // Ties the recorded job to the file, so the widths checked next belong to the pages that were
    // written.
    QCOMPARE(pdfPages(bytes), w.printing().lastJob().pages);
    // The long last line is broken whatever the editor's word wrap.
    for (const PageLoop::Line &line : w.printing().lastJob().lines)
        QVERIFY(line.naturalWidth <= w.printing().lastJob().area.width() + 0.01);

    QCOMPARE(w.Memo1()->text(), before);
    QCOMPARE(w.Memo1()->selStart(), 5);
    QCOMPARE(w.Memo1()->selLength(), 7);
    QCOMPARE(w.Memo1()->modified(), modified);
    QCOMPARE(w.form->windowTitle(), caption);
    QCOMPARE(w.Memo1()->wordWrap(), wordWrap);
}

void TestPrinting::pageSetupMarginsAreKeptButUnused()
{
    TestWindow w;
    w.Memo1()->setSelText(lines(10));
    w.printing().usePdfPrinter(w.path(QStringLiteral("margins.pdf")));
    w.printing().recordLines(true);
    // A reference, so what the commands below change in the printer shows here without fetching it
    // again.
    QPrinter &printer = w.form->currentPrinter();
    // Has to be read before the first Page Setup changes them, as the last check compares against
    // it.
    const QMarginsF initial = printer.pageLayout().margins(QPageLayout::Millimeter);

    // Page Setup: 50 mm all round and landscape, confirmed.
    w.prompts.pageSetupAnswer = true;
    // Stands in for the user: it gets the printer when a dialog would open and enters the settings
    // there.
    w.prompts.onPrintDialog = [](QPrinter &p) {
        p.setPageMargins(QMarginsF(50, 50, 50, 50), QPageLayout::Millimeter);
        p.setPageOrientation(QPageLayout::Landscape);
    };
    QVERIFY(w.form->run([&] { w.form->PageSetup1Click(); }));
    QCOMPARE(printer.pageLayout().margins(QPageLayout::Millimeter), QMarginsF(50, 50, 50, 50));
    QCOMPARE(printer.pageLayout().orientation(), QPageLayout::Landscape);

    // The next print runs from the printable area's edges, on landscape sheets.
    w.prompts.onPrintDialog = nullptr;
    w.prompts.printAnswer = true;
    QVERIFY(w.form->run([&] { w.form->print1Click(); }));
    const PageLoop::Result &job = w.printing().lastJob();
    // With 50 mm margins applied the first line would start further in; it starts at the very
    // corner of the area.
    QCOMPARE(job.lines.first().rect.topLeft(), QPointF(0, 0));
    QCOMPARE(job.area.toSize(), PageLoop::printableArea(printer).size());
    // The orientation from Page Setup does take effect, unlike the margins.
    QVERIFY(job.area.width() > job.area.height());

    // Page Setup starts again from the initial margins.
    QMarginsF offered;
    w.prompts.onPrintDialog = [&](QPrinter &p) { offered = p.pageLayout().margins(QPageLayout::Millimeter); };
    // Cancelled this time; the margins are noted as the dialog opens, before any answer counts.
    w.prompts.pageSetupAnswer = false;
    QVERIFY(w.form->run([&] { w.form->PageSetup1Click(); }));
    // The 50 mm confirmed the first time must not come back here.
    QCOMPARE(offered, initial);
}

// A printer that cannot print within a quarter of an inch (18 points) of the
// sheet's edges: Page Setup offers at least that much each time, whatever
// was entered the time before.
void TestPrinting::pageSetupStartsAtThePrintersLeastMargins()
{
    TestWindow w;
    w.printing().usePdfPrinter(w.path(QStringLiteral("least.pdf")));
    QPrinter &printer = w.form->currentPrinter();
    QPageLayout layout = printer.pageLayout();
    // Comes first, so that the 18 below is read as points.
    layout.setUnits(QPageLayout::Point);
    layout.setMinimumMargins(QMarginsF(18, 18, 18, 18));
    layout.setMargins(QMarginsF(18, 18, 18, 18));
    QVERIFY(printer.setPageLayout(layout));
    // Makes sure the printer took the layout; otherwise the test would say nothing about such a
    // printer.
    QCOMPARE(printer.pageLayout().minimumMargins(), QMarginsF(18, 18, 18, 18));

    QList<QMarginsF> offered;
    w.prompts.onPrintDialog = [&](QPrinter &p) {
        // Noted before the new margins are entered. 30 mm are about 85 points, so margins carried
        // over would show in the second entry.
        offered << p.pageLayout().margins(QPageLayout::Point);
        p.setPageMargins(QMarginsF(30, 30, 30, 30), QPageLayout::Millimeter);
    };
    w.prompts.pageSetupAnswer = true;
    QVERIFY(w.form->run([&] { w.form->PageSetup1Click(); }));
    QVERIFY(w.form->run([&] { w.form->PageSetup1Click(); }));
    QCOMPARE(offered, QList<QMarginsF>({QMarginsF(18, 18, 18, 18), QMarginsF(18, 18, 18, 18)}));
}

void TestPrinting::cancelPrintsNothing()
{
    TestWindow w;
    const QString pdf = w.path(QStringLiteral("cancelled.pdf"));
    w.printing().usePdfPrinter(pdf);
    w.prompts.printAnswer = false;
    // Cancelling counts as a command that went well: it returns true and leaves no message, unlike
    // the refusal in the next test.
    QVERIFY(w.form->run([&] { w.form->print1Click(); }));
    QCOMPARE(w.prompts.printAsked, 1);
    // The file must not even be created, so the job may not begin before the answer is known.
    QVERIFY(!QFile::exists(pdf));
    QVERIFY(w.prompts.errors.isEmpty());
}

void TestPrinting::copiesThePrinterCannotMake()
{
    // A PDF file makes no copies of its own: three copies are refused
    // rather than printed once.
    TestWindow w;
    const QString pdf = w.path(QStringLiteral("copies.pdf"));
    w.printing().usePdfPrinter(pdf);
    w.prompts.printAnswer = true;
    // The number is entered in the dialog, so the refusal can come no sooner than after the user
    // has confirmed.
    w.prompts.onPrintDialog = [](QPrinter &p) { p.setCopyCount(3); };
    QVERIFY(!w.form->run([&] { w.form->print1Click(); }));
    QCOMPARE(w.prompts.errors, QStringList{QStringLiteral("Operation not supported on selected printer.")});
    QVERIFY(!QFile::exists(pdf));
}

void TestPrinting::printingInProgress()
{
    // While a long job goes out the window answers; the print commands then
    // say the printer is busy, and the job still ends whole.
    TestWindow w;
    w.Memo1()->setSelText(lines(1500));
    const QString pdf = w.path(QStringLiteral("busy.pdf"));
    w.printing().usePdfPrinter(pdf);
    w.printing().recordLines(true);
    w.prompts.printAnswer = true;
    int pauses = 0;
    // Called from inside the running job, so the commands started here meet a printer that is
    // still busy.
    w.printing().setPause([&] {
        // The commands are tried at the first pause alone, which keeps the number of messages at
        // three; later pauses are just counted.
        if (pauses++ > 0)
            return;
        w.form->run([&] { w.form->print1Click(); });
        w.form->run([&] { w.form->PrintSetup1Click(); });
        w.form->run([&] { w.form->PageSetup1Click(); });
    });
    QVERIFY(w.form->run([&] { w.form->print1Click(); }));
    QVERIFY(pauses > 0);
    // One message for each of the three commands tried during the pause.
    QCOMPARE(w.prompts.errors, QStringList(3, QStringLiteral("Printing in progress.")));
    // The one dialog is that of the outer job; the refusal comes before a dialog would open.
    QCOMPARE(w.prompts.printAsked, 1);
    QCOMPARE(w.prompts.printerSetupAsked + w.prompts.pageSetupAsked, 0);
    // The refused commands took no line from the job and added none.
    QCOMPARE(w.printing().lastJob().lines.size(), 1500);
    QVERIFY(!w.printing().printing());
}

void TestPrinting::noPrinterOpensNoDialog()
{
    // No PDF printer is chosen here, unlike in the tests above, and initTestCase has pointed CUPS
    // at a server that is not there.
    TestWindow w;
    for (const char *command : {"print1", "PrintSetup1", "PageSetup1"})
        w.form->action(QString::fromLatin1(command))->trigger();
    QCOMPARE(w.prompts.errors, QStringList(3, QStringLiteral("There is no default printer currently selected.")));
    // The counts cannot be negative, so a sum of 0 means that none of the three dialogs was asked
    // for.
    QCOMPARE(w.prompts.printAsked + w.prompts.printerSetupAsked + w.prompts.pageSetupAsked, 0);
}

QTEST_MAIN(TestPrinting)
#include "tst_printing.moc"
