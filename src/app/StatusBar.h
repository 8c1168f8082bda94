#pragma once
// The status bar: three panels (document name, modified mark, caret place).
// Panels 0 and 1 keep their widths and the last one runs to the bar's right
// end; on a narrow window they are cut at its edge, so they never hold the
// window wide.

#include <QStatusBar>

class QLabel;

class StatusBar : public QStatusBar {
    Q_OBJECT
public:
    enum { NamePanel = 0, ModifiedPanel = 1, CaretPanel = 2, PanelCount = 3 };

    explicit StatusBar(QWidget *parent = nullptr);

    QString panelText(int panel) const;
    void setPanelText(int panel, const QString &text);
    QLabel *panel(int panel) const { return m_panels[panel]; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QLabel *m_panels[PanelCount] = {};
};
