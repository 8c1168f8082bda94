#pragma once
// The status bar: three panels (document name, modified mark, caret place).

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

private:
    QLabel *m_panels[PanelCount] = {};
};
