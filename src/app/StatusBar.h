#pragma once
// The status bar: three panels (document name, modified mark, caret place).
// Panels 0 and 1 keep their widths and the last one runs to the bar's right
// end; on a narrow window they are cut at its edge, so they never hold the
// window wide.
//
// A message (showMessage) has a row of its own above the panels while it
// shows, as high as its words need at the bar's width: it never covers the
// panels, and the panels keep their places and sizes.
//
// A panel's new text is drawn after what the window was about to paint: a
// typed key's text reaches the screen first, its caret place right after it
// in the same turn of the event loop. panelText() and panel() have the new
// text at once.

#include <QStatusBar>

class QLabel;

class StatusBar : public QStatusBar {
    Q_OBJECT
public:
    enum { NamePanel = 0, ModifiedPanel = 1, CaretPanel = 2, PanelCount = 3 };
    // The panels' height (the bar's, while no message shows).
    static constexpr int PanelHeight = 19;
    // The most lines of a message shown; the rest is in its tooltip.
    static constexpr int MessageLines = 4;

    explicit StatusBar(QWidget *parent = nullptr);

    QString panelText(int panel) const;
    void setPanelText(int panel, const QString &text);
    QLabel *panel(int panel) const;
    QLabel *messageArea() const { return m_message; }

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void showMessageRow(const QString &text);
    int messageRowHeight() const;
    void showPanelTexts() const;

    QLabel *m_panels[PanelCount] = {};
    QString m_texts[PanelCount];
    mutable bool m_textsPending = false;
    QLabel *m_message = nullptr;
};
