#pragma once
// Every modal question or dialog the program opens goes through this
// interface. The real one (QtPrompts) shows Qt's dialogs; tests hand the
// window a scripted one.

#include "core/DialogChoices.h"

#include <QString>
#include <functional>
#include <optional>

class QPrinter;

class Prompts {
public:
    enum class Answer { Yes, No, Cancel };

    virtual ~Prompts() = default;

    // The standard error box: caption "Quendal", error icon, OK.
    virtual void showError(const QString &text) = 0;

    // The platform's warning box: caption "Warning", warning icon, OK,
    // centred on the screen.
    virtual void showWarning(const QString &text) = 0;

    // The close question: caption "Confirm", question icon, "&Yes" "&No" "Cancel".
    virtual Answer confirm(const QString &question) = 0;

    // A plain yes/no question of the program's own, captioned with the title.
    virtual bool askYesNo(const QString &question) = 0;

    // The Open and Save As dialogs; nullopt when cancelled.
    virtual std::optional<QString> openFileName() = 0;
    virtual std::optional<QString> saveFileName() = 0;

    // The Print dialog over the current printer; true when confirmed.
    virtual bool runPrintDialog(QPrinter &printer) = 0;
    // The Printer Setup and Page Setup dialogs over the current printer; a
    // confirmed dialog leaves its choices in it. True when confirmed.
    virtual bool runPrinterSetupDialog(QPrinter &printer)
    {
        (void)printer;
        return false;
    }
    virtual bool runPageSetupDialog(QPrinter &printer)
    {
        (void)printer;
        return false;
    }

    // The plain message box: caption "Quendal", no icon, OK, centred on the screen.
    virtual void showMessage(const QString &text) { (void)text; }

    // The font dialog, opened at `start`, with effects and an Apply button;
    // each Apply hands the current choice to `apply`. The final choice on
    // OK, nullopt on Cancel.
    virtual std::optional<FontChoice> chooseFont(const FontChoice &start,
                                                 const std::function<void(const FontChoice &)> &apply)
    {
        (void)start;
        (void)apply;
        return std::nullopt;
    }

    // A colour dialog opened at the choice's colour and custom colours; on
    // OK the choice takes the chosen colour and the custom colours as they
    // stand. False (and the choice untouched) on Cancel.
    virtual bool chooseColor(ColorChoice &choice)
    {
        (void)choice;
        return false;
    }
};
