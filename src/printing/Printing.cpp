#include "printing/Printing.h"

#include "core/ErrorChannel.h"
#include "resources/Texts.h"

#include <QCoreApplication>
#include <QPageLayout>
#include <QPrinter>
#include <QPrinterInfo>

namespace {

// Marks a job as under way for as long as it runs.
class JobUnderWay {
public:
    explicit JobUnderWay(bool &flag) : m_flag(flag) { m_flag = true; }
    ~JobUnderWay() { m_flag = false; }

private:
    bool &m_flag;
};

// The printer a new printer object starts on: the system's default one; on a
// system that names no default (CUPS need not), the first one it has.
QPrinterInfo startingPrinter()
{
    QPrinterInfo info = QPrinterInfo::defaultPrinter();
    if (info.isNull()) {
        const QList<QPrinterInfo> all = QPrinterInfo::availablePrinters();
        if (!all.isEmpty())
            info = all.first();
    }
    return info;
}

bool isPdf(const QPrinter &printer)
{
    return printer.outputFormat() == QPrinter::PdfFormat;
}

} // namespace

Printing::Printing() : m_pause([] { QCoreApplication::processEvents(); }) {}

Printing::~Printing() = default;

QPrinter &Printing::currentPrinter()
{
    if (m_printer && isPdf(*m_printer))
        return *m_printer;
    // Printers can come and go while the program runs: ask every time.
    const QPrinterInfo starting = startingPrinter();
    if (starting.isNull())
        fail(Texts::NoDefaultPrinter);
    if (!m_printer) {
        m_printer = std::make_unique<QPrinter>(starting, QPrinter::HighResolution);
        m_initialMargins = m_printer->pageLayout().margins(QPageLayout::Point);
    }
    return *m_printer;
}

QPrinter &Printing::printerForDialog()
{
    QPrinter &printer = currentPrinter();
    if (m_printing)
        fail(Texts::PrintingInProgress);
    return printer;
}

QPrinter &Printing::printerForPageSetup()
{
    QPrinter &printer = printerForDialog();
    // Never below what the printer can print on its current paper: a margin
    // below that would not even be taken, leaving the last one entered.
    QPageLayout layout = printer.pageLayout();
    layout.setUnits(QPageLayout::Point);
    const QMarginsF least = layout.minimumMargins();
    const QMarginsF start(qMax(m_initialMargins.left(), least.left()), qMax(m_initialMargins.top(), least.top()),
                          qMax(m_initialMargins.right(), least.right()),
                          qMax(m_initialMargins.bottom(), least.bottom()));
    printer.setPageMargins(start, QPageLayout::Point);
    return printer;
}

void Printing::printDocument(const Document &document, const QString &title)
{
    // The printer the Print dialog has just set up, even when the system has
    // lost it since: that is for the checks below to say.
    QPrinter &printer = m_printer ? *m_printer : currentPrinter();
    if (m_printing)
        fail(Texts::PrintingInProgress);
    if (!isPdf(printer) && QPrinterInfo::printerInfo(printer.printerName()).isNull())
        fail(Texts::PrinterNotValid);
    // The copies are the printer's to make: the document goes out once.
    if (printer.copyCount() > 1 && !printer.supportsMultipleCopies())
        fail(Texts::PrintingNotSupported);

    JobUnderWay underWay(m_printing);
    PageLoop::Options options;
    options.pause = m_pause;
    options.recordLines = m_recordLines;
    if (!PageLoop::print(document, printer, title, options, &m_lastJob))
        fail(Texts::PrinterNotValid);
}

void Printing::usePdfPrinter(const QString &fileName)
{
    m_printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    m_printer->setOutputFormat(QPrinter::PdfFormat);
    m_printer->setOutputFileName(fileName);
    m_initialMargins = m_printer->pageLayout().margins(QPageLayout::Point);
}
