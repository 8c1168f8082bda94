#pragma once
// The main window: its layout, its lifecycle handlers, the document state
// handlers and the commands. Each handler is a few lines over the classes
// that do the work.

#include "app/Environment.h"

#include <QMainWindow>
#include <functional>

class RichEdit;
class StatusBar;

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(const Environment &env, QWidget *parent = nullptr);
    ~TForm1() override;

    // --- document state --------------------------------------------------
    QString FileName;
    QString SettingsPath;

    void SetFileName(const QString &name);
    void ShowModifiedPanel(bool modified);
    void UpdateCaretPanel();
    void Memo1Change();
    void Memo1SelectionChange();

    // --- lifecycle -------------------------------------------------------
    void FormCreate();
    void FormShow();
    // Runs the close confirmation; false stops the close.
    bool FormCloseQuery();
    void FormDestroy();
    void exit1Click();

    // --- file commands ---------------------------------------------------
    void PerformFileOpen(const QString &name);
    void new1Click();
    void open1Click();
    void save1Click();
    void saveas1Click();

    // Runs a handler inside the error channel; true when it ran to its end.
    bool run(const std::function<void()> &handler);

    RichEdit *Memo1 = nullptr;
    StatusBar *StatusBar1 = nullptr;
    Prompts &prompts() const { return *m_env.prompts; }

Q_SIGNALS:
    // The close went on: the program should end its message loop.
    void closeAccepted();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // Asks whether to save unsaved changes; false when the user cancelled or
    // the save did not happen.
    bool QuerySaveChanges();

    Environment m_env;
    bool m_shown = false;
};
