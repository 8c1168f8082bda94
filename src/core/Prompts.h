#pragma once
// Every modal question or dialog the program opens goes through this
// interface. The real one (QtPrompts) shows Qt's dialogs; tests hand the
// window a scripted one.

#include <QString>
#include <optional>

class QPrinter;

class Prompts {
public:
    enum class Answer { Yes, No, Cancel };

    virtual ~Prompts() = default;

    // The standard error box: caption "Quendal", error icon, OK.
    virtual void showError(const QString &text) = 0;

    // The close question: caption "Confirm", question icon, "&Yes" "&No" "Cancel".
    virtual Answer confirm(const QString &question) = 0;

    // A plain yes/no question of the program's own, captioned with the title.
    virtual bool askYesNo(const QString &question) = 0;

    // The Open and Save As dialogs; nullopt when cancelled.
    virtual std::optional<QString> openFileName() = 0;
    virtual std::optional<QString> saveFileName() = 0;

    // The Print dialog over the current printer; true when confirmed.
    virtual bool runPrintDialog(QPrinter &printer) = 0;
};
