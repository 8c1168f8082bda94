#pragma once

#include "core/Prompts.h"

#include <QPointer>
#include <QString>

class QFileDialog;
class QWidget;

// The real prompts: Qt's message boxes and file dialogs configured as the
// program's dialogs are. Each file dialog lives as long as this object and
// offers its own last accepted name and file type again.
class QtPrompts : public Prompts {
public:
    QtPrompts();
    ~QtPrompts() override;

    // The window the dialogs and message boxes belong to (null: none).
    void setWindow(QWidget *window);

    void showError(const QString &text) override;
    void showWarning(const QString &text) override;
    Answer confirm(const QString &question) override;
    bool askYesNo(const QString &question) override;
    std::optional<QString> openFileName() override;
    std::optional<QString> saveFileName() override;
    bool runPrintDialog(QPrinter &printer) override;
    bool runPrinterSetupDialog(QPrinter &printer) override;
    bool runPageSetupDialog(QPrinter &printer) override;
    void showMessage(const QString &text) override;
    std::optional<FontChoice> chooseFont(const FontChoice &start,
                                         const std::function<void(const FontChoice &)> &apply) override;
    bool chooseColor(ColorChoice &choice) override;

    // The file dialogs as configured (made on first use), for inspection.
    QFileDialog *openDialog();
    QFileDialog *saveDialog();

private:
    struct Remembered {
        QString name;
        QString filter;
    };
    std::optional<QString> runFileDialog(QFileDialog *dialog, Remembered &last);

    QPointer<QWidget> m_window;
    // The dialogs belong to the window: when it goes first, they go with it.
    QPointer<QFileDialog> m_open;
    QPointer<QFileDialog> m_save;
    Remembered m_lastOpen;
    Remembered m_lastSave;
};
