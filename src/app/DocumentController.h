#pragma once
// The file commands over the editor's document: New, Open, Save, Save As,
// the close question, and the one step that names the document (its file
// name, the name panel, the modified flag and mark, the caption).

#include <QString>

class Prompts;
class QWidget;
class RichEdit;
class StatusBar;

class DocumentController {
public:
    DocumentController(RichEdit &edit, StatusBar &statusBar, QWidget &window, Prompts &prompts);

    QString fileName() const;
    // The name and the caption only.
    void setFileName(const QString &name);
    // Names the document: file name, caption, name panel, modified flag and
    // mark cleared.
    void setCurrentFile(const QString &name);
    // The modified mark of the status bar.
    void showModified(bool modified);

    // A new window's untitled document (caption of a fresh start).
    void startUntitled();
    void newDocument();
    // Open asks for a name; openFile loads the one given (the command line).
    void open();
    void openFile(const QString &name);
    void save();
    void saveAs();

    // Asks whether to save unsaved changes; false when the user cancelled or
    // the save did not happen.
    bool querySaveChanges();

private:
    void load(const QString &name, quint32 textLimit, bool focus);

    RichEdit &m_edit;
    StatusBar &m_statusBar;
    QWidget &m_window;
    Prompts &m_prompts;
};
