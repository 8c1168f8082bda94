#pragma once
// A message box of the program: a dialog of the main window, so that the
// window manager keeps it above that window whether the window stays on top
// or not; modal to the whole program; centred on the screen. Ctrl+C copies
// its caption, text and buttons as plain text, the way desktop message boxes
// do.

#include <QMessageBox>

class ProgramBox : public QMessageBox {
    Q_OBJECT
public:
    // `window`: the program's main window (null or hidden: the box stands
    // alone).
    ProgramBox(Icon icon, const QString &title, const QString &text, StandardButtons buttons = NoButton,
               QWidget *window = nullptr);

    // What Ctrl+C puts on the clipboard: the caption, the text and the
    // buttons from left to right (without access-key marks), between lines
    // of dashes.
    QString copyText() const;

    void setVisible(bool visible) override;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void copy() const;
};
