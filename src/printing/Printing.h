#pragma once
// The program's current printer and the print commands' rules: one printer
// object per process, made on first use on the system's default printer and
// shared by Print, Printer Setup and Page Setup; the checks before a dialog
// opens and before a job starts, with the print system's messages.

#include "printing/PageLoop.h"

#include <QMarginsF>
#include <QString>
#include <functional>
#include <memory>

class QPrinter;
class Document;

class Printing {
public:
    Printing();
    ~Printing();

    // The current printer, made on first use. Fails with NoDefaultPrinter
    // when the system has no printer.
    QPrinter &currentPrinter();

    // The printer for the Print or Printer Setup dialog that is about to open:
    // fails with NoDefaultPrinter when there is no printer, and with
    // InProgress while a job is still going to the printer.
    QPrinter &printerForDialog();
    // The same for Page Setup, whose margins start afresh every time: at the
    // printer's initial margins, or at the least it can print when those are
    // smaller.
    QPrinter &printerForPageSetup();

    // Prints the document as one job named `title` on the current printer as
    // the dialogs left it. The document is only read.
    void printDocument(const Document &document, const QString &title);

    bool printing() const { return m_printing; }

    // What runs between every few pages (by default: the window events that
    // are waiting). Tests put their own here.
    void setPause(std::function<void()> pause) { m_pause = std::move(pause); }
    // Prints into a PDF file instead of the print system: for tests.
    void usePdfPrinter(const QString &fileName);
    // The layout of the last job, when asked for before it.
    void recordLines(bool on) { m_recordLines = on; }
    const PageLoop::Result &lastJob() const { return m_lastJob; }

private:
    std::unique_ptr<QPrinter> m_printer;
    QMarginsF m_initialMargins; // in points
    bool m_printing = false;
    bool m_recordLines = false;
    std::function<void()> m_pause;
    PageLoop::Result m_lastJob;
};
