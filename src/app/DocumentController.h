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
    // copyFolder: where saves written in place keep a copy of the old content
    // (empty: the default, $XDG_CACHE_HOME/Quendal).
    DocumentController(RichEdit &edit, StatusBar &statusBar, QWidget &window, Prompts &prompts,
                       const QString &copyFolder = QString());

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
    // Save asks before it overwrites a file that another program changed
    // since it was read or written here; No (or Cancel) throws Abort.
    void save();
    void saveAs();

    // Asks whether to save unsaved changes; false when the user cancelled or
    // the save did not happen.
    bool querySaveChanges();

    // A load under way shows its progress and a Cancel button in the status
    // bar once it takes longer than half a second; meanwhile the window
    // repaints and takes no input but that button and Esc. A cancelled load
    // leaves the document exactly as it was before it (for the command line,
    // the empty untitled one).
    bool loading() const { return m_loading; }
    // Stops the load under way; with closeWindow the window is closed (as
    // usual, with the close question) once the load has stopped.
    void cancelLoad(bool closeWindow = false);

private:
    void load(const QString &name, quint32 textLimit, bool focus);
    void loadEnded();

    RichEdit &m_edit;
    StatusBar &m_statusBar;
    QWidget &m_window;
    Prompts &m_prompts;
    bool m_loading = false;
    bool m_cancel = false;
    bool m_closeAfterLoad = false;
    QString m_copyFolder;
};
