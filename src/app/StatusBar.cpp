#include "app/StatusBar.h"

#include "resources/Texts.h"

#include <QLabel>

StatusBar::StatusBar(QWidget *parent) : QStatusBar(parent)
{
    setSizeGripEnabled(true);
    setFixedHeight(19);
    setToolTip(Texts::StatusBarHint);
    setContentsMargins(0, 0, 0, 0);
    setStyleSheet(QStringLiteral("QStatusBar::item { border: none; }"));

    static const int widths[PanelCount] = {500, 65, 70};
    for (int i = 0; i < PanelCount; ++i) {
        auto *label = new QLabel(this);
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label->setContentsMargins(2, 0, 2, 0);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment((i == ModifiedPanel ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
        label->setMinimumWidth(0);
        if (i == CaretPanel) {
            label->setMinimumWidth(widths[i]);
            addWidget(label, 1);
        } else {
            label->setFixedWidth(widths[i]);
            addWidget(label);
        }
        m_panels[i] = label;
    }
    m_panels[NamePanel]->setText(Texts::UntitledName);
}

QString StatusBar::panelText(int panel) const
{
    return m_panels[panel]->text();
}

void StatusBar::setPanelText(int panel, const QString &text)
{
    m_panels[panel]->setText(text);
}
